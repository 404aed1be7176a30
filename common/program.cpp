/*
 * Runs a program's body inside one handler, so that its returned status, a usage error or any
 * other exception each become an exit status and lines on standard error, with standard output
 * checked before a returned status stands.
 */
#include "program.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "errors.hpp"
#include "options.hpp"
#include "output.hpp"

namespace orvane {

int run_program(std::string_view name, const std::function<int()> &body)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::string program(name);
    try {
        const int status = body();
        check_stdout();
        return status;
    } catch (const usage_error &e) {
        return report_usage_error(program, e);
    } catch (const std::exception &e) {
        // Flushed first so that what the program printed comes before its error line.
        flush_stdout();
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        if (const auto *f = dynamic_cast<const failure *>(&e); f && !f->hint().empty())
            std::fprintf(stderr, "%s: %s\n", program.c_str(), f->hint().c_str());
        return 1;
    }
}

} // namespace orvane
