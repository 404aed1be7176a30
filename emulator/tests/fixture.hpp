// A board directory for in-process tests of libtsync.so.
#ifndef ORVANE_EMULATOR_TESTS_FIXTURE_HPP
#define ORVANE_EMULATOR_TESTS_FIXTURE_HPP

#include <gtest/gtest.h>

#include "board.hpp"
#include "emuboard.hpp"

namespace emutest {

using testsupport::board_dir;

// 2026-12-11T12:00:00.123456789 UTC.
inline constexpr std::int64_t frozen_ns = 1796990400LL * 1000000000LL + 123456789;

inline emu::board frozen_board()
{
    emu::board b;
    b.clock = {true, frozen_ns, 0};
    return b;
}

} // namespace emutest

#endif
