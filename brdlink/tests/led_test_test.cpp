// Led_Test against the emulated board, with its real one-second pauses.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <dlfcn.h>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.hpp"
#include "brdlink.h"
#include "emuboard.hpp"

namespace {
// Counts the calls of the interposed sleep; each test resets it to 0 before calling Led_Test.
std::atomic<int> pauses{0};
} // namespace

// Every sleep() of the library passes through here, counted, and then
// sleeps as asked: the number of pauses is known exactly, whatever the load.
// (Exported, or the library would not find it ahead of the C library's.)
extern "C" __attribute__((visibility("default"))) unsigned int sleep(unsigned int seconds)
{
    ++pauses;
    // The C library's sleep, found with RTLD_NEXT past this definition; the static makes that
    // lookup happen once.
    static const auto real = reinterpret_cast<unsigned int (*)(unsigned int)>(dlsym(RTLD_NEXT, "sleep"));
    return real(seconds);
}

namespace {

using brdlink_test::board_dir;
using brdlink_test::capture_stdout;
using brdlink_test::fail_always;
using brdlink_test::fail_once;

// faults are injected into the emulated board; led_rc is the return code expected of every LED
// call.
struct sequence_case {
    const char *name;
    std::vector<emu::fault_rule> faults;
    std::int32_t led_rc;
};

void PrintTo(const sequence_case &c, std::ostream *os) { *os << c.name; }

// In the second case every setMode and setState fails with rc_io, yet the sequence and its pauses
// must be unchanged.
const sequence_case sequence_cases[] = {
    {"Board", {}, emu::rc_ok},
    {"EveryLedOperationFails",
     {fail_always(emu::op::EC_setMode, emu::rc_io), fail_always(emu::op::EC_setState, emu::rc_io)}, emu::rc_io},
};

class LedSequence : public testing::TestWithParam<sequence_case> {
protected:
    board_dir dir;
};

TEST_P(LedSequence, WalksTwiceOneSecondEachThenOwnModes)
{
    emu::board b;
    b.faults = GetParam().faults;
    dir.put(b);

    pauses = 0;
    EXPECT_EQ(capture_stdout([] { Led_Test(); }), "");
    // Six pauses: two passes over three LEDs, one sleep each.
    EXPECT_EQ(pauses, 6);

    const emu::board after = dir.get();
    testsupport::expect_led_walk(after, GetParam().led_rc);
    ASSERT_FALSE(after.calls.empty());
    EXPECT_EQ(after.calls.back().operation, emu::op::close);
    EXPECT_EQ(after.open_handles, 0u);
    // Final modes are checked only when the LED calls succeed: LED n ends in mode n, and all LEDs
    // are off.
    if (GetParam().led_rc == emu::rc_ok) {
        for (std::uint32_t led = 0; led < 3; ++led) {
            EXPECT_EQ(after.leds[led].mode, led);
            EXPECT_EQ(after.leds[led].state, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LedSequence, testing::ValuesIn(sequence_cases),
                         [](const testing::TestParamInfo<sequence_case> &i) { return std::string(i.param.name); });

TEST(LedTestNoBoard, ReturnsAtOnceSilently)
{
    // No board image is put here, so Led_Test must return before any pause.
    board_dir dir;
    pauses = 0;
    EXPECT_EQ(capture_stdout([] { Led_Test(); }), "");
    EXPECT_EQ(pauses, 0);
}

TEST(LedTestOpenFails, CallsNothingAfterTheOpen)
{
    board_dir dir;
    emu::board b;
    // Only the first open fails, with rc_access; the board's call log must then hold that single
    // open and no LED call.
    b.faults = {fail_once(emu::op::open, emu::rc_access)};
    dir.put(b);
    pauses = 0;
    EXPECT_EQ(capture_stdout([] { Led_Test(); }), "");
    EXPECT_EQ(pauses, 0);
    const emu::board after = dir.get();
    EXPECT_TRUE(after.led_log.empty());
    ASSERT_EQ(after.calls.size(), 1u);
    EXPECT_EQ(after.calls.front().operation, emu::op::open);
}

} // namespace
