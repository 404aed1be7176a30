#include "tools_common.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "numbers.hpp"
#include "output.hpp"
#include "standard_descriptors.hpp"

namespace tools {
namespace {

int usage(const char *synopsis)
{
    std::printf(" Usage: %s\n", synopsis);
    return 1;
}

// Whether a value argument is a number; when not, says so on standard
// error, naming the argument (what, "<edge>" say) and its text. A value
// that is not would otherwise reach the board as 0.
bool value_argument(const char *name, const char *what, const char *text)
{
    if (orvane::is_classic_number(text))
        return true;
    std::fprintf(stderr, "%s: %s is not a number: \"%s\"\n", name, what, text);
    return false;
}

// Opens the board of the index text, with descriptors 0 to 2 held open
// first; false, the message printed, when that fails.
bool open_board(orvane::t0::board &board, const char *name, const char *index_text)
{
    // Else the driver could get a closed one for the board.
    if (!orvane::hold_standard_descriptors()) {
        std::printf("%s: cannot hold the standard descriptors: %s\n", name, std::strerror(errno));
        return false;
    }
    const TSYNC_ERROR rc = board.open(orvane::classic_number(index_text));
    if (rc == TSYNC_SUCCESS)
        return true;
    orvane::t0::print_open_failure(name, board.path(), rc);
    return false;
}

int status_of(int argc, char **argv, const command_line &line,
              const std::function<int(orvane::t0::board &, const values &)> &body)
{
    const int arguments = argc - 1;
    if (arguments < line.least || arguments > line.most)
        return usage(line.synopsis);
    for (std::size_t i = 0; i < line.values.size(); ++i)
        if (!value_argument(argv[0], line.values[i], argv[2 + i]))
            return usage(line.synopsis);
    orvane::t0::board board;
    if (!open_board(board, argv[0], argv[1]))
        return 1;
    // Read once the board is open, as the tools always have.
    values read;
    for (std::size_t i = 0; i < line.values.size(); ++i)
        read.push_back(orvane::classic_number(argv[2 + i]));
    return body(board, read);
}

} // namespace

int run(int argc, char **argv, const command_line &line,
        const std::function<int(orvane::t0::board &, const values &)> &body)
{
    // Output that never arrived must not pass for success. A reader that
    // went away kills us with SIGPIPE first, like any filter; with SIGPIPE
    // ignored, the EPIPE lands here.
    return orvane::checked_exit(status_of(argc, argv, line, body));
}

const char *report(TSYNC_ERROR rc)
{
    // The driver promises a text for every code; a replacement library
    // that gives none must not crash the tool.
    const char *text = orvane::t0::driver_text(rc, "");
    orvane::t0::print_driver_error(text);
    return text;
}

int end_at_once(orvane::t0::board &board, TSYNC_ERROR rc)
{
    report(rc);
    board.abandon();
    return 1;
}

int close_board(orvane::t0::board &board, const char *name)
{
    const TSYNC_ERROR rc = board.close();
    if (rc == TSYNC_SUCCESS)
        return 0;
    orvane::t0::print_close_failure(name, board.path(), rc);
    return 1;
}

int after_setting(orvane::t0::board &board, TSYNC_ERROR rc, const char *name)
{
    if (rc != TSYNC_SUCCESS)
        return end_at_once(board, rc);
    return close_board(board, name);
}

} // namespace tools
