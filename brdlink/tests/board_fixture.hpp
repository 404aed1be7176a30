// An emulated board 0 in a temporary directory, and stdout capture for
// in-process calls of the library.
#ifndef ORVANE_BRDLINK_TESTS_BOARD_FIXTURE_HPP
#define ORVANE_BRDLINK_TESTS_BOARD_FIXTURE_HPP

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "board.hpp"
#include "emuboard.hpp"

namespace brdlink_test {

using testsupport::board_dir;

// What fn wrote to file descriptor 1 through stdio.
template <typename Fn>
std::string capture_stdout(Fn &&fn)
{
    std::fflush(stdout);
    FILE *sink = std::tmpfile();
    if (!sink)
        throw std::runtime_error("tmpfile failed");
    const int saved = ::dup(1);
    ::dup2(::fileno(sink), 1);
    struct restore {
        int saved;
        ~restore()
        {
            std::fflush(stdout);
            ::dup2(saved, 1);
            ::close(saved);
        }
    };
    {
        restore guard{saved};
        fn();
    }
    std::string out;
    std::rewind(sink);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;)
        out.append(buf, n);
    std::fclose(sink);
    return out;
}

inline emu::fault_rule fail_always(emu::op o, std::int32_t rc) { return {o, rc, 0, std::nullopt}; }
inline emu::fault_rule fail_once(emu::op o, std::int32_t rc) { return {o, rc, 0, 1u}; }

} // namespace brdlink_test

#endif
