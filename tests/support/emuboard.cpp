/*
 * Implements the helpers for tests against the emulated board. board_dir points TSYNC_EMULATOR_DIR
 * at its own temporary directory for as long as it lives, and put/get write and read the image at
 * that directory's path for an index. The remaining functions build the exact texts that tests
 * compare program output against. They also turn a board's recorded calls into one short string,
 * and its LED log into a step-by-step check against the expected walk.
 */
#include "emuboard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// setenv with overwrite 1 replaces any value already set; the destructor removes the variable
// outright rather than restoring one.
board_dir::board_dir() { ::setenv("TSYNC_EMULATOR_DIR", dir_.path().c_str(), 1); }

board_dir::~board_dir() { ::unsetenv("TSYNC_EMULATOR_DIR"); }

std::string board_dir::image(int index) const { return emu::image_path(dir_.path(), index); }

void board_dir::put(const emu::board &b, int index) const
{
    emu::write_new_image(image(index), b);
}

emu::board board_dir::get(int index) const
{
    return emu::read_image(image(index));
}

std::string driver_failure_text(const std::string &call, std::int32_t rc, int index)
{
    return call + " on /dev/tsyncpci" + std::to_string(index) + " failed with code " + std::to_string(rc) + ": " +
           emu::rc_text(rc);
}

std::string access_hint_line(const std::string &program)
{
    // getpwuid gives null when the uid has no passwd entry; the bare number is used then, as in
    // "add 1000 to group tsync".
    const passwd *p = ::getpwuid(::getuid());
    const std::string user = p ? p->pw_name : std::to_string(::getuid());
    return program + ": add " + user + " to group tsync (adduser " + user + " tsync) and log in again\n";
}

// Calls that returned rc_ok appear as the name alone, others as name=rc, so a failed HW_getTime
// returning 6 reads "HW_getTime=6".
std::string calls_of(const emu::board &b)
{
    std::string s;
    for (const auto &c : b.calls) {
        if (!s.empty())
            s += ' ';
        s += emu::op_name(c.operation);
        if (c.rc != emu::rc_ok)
            s += "=" + std::to_string(c.rc);
    }
    return s;
}

void expect_led_walk(const emu::board &b, std::int32_t rc)
{
    struct led_call {
        emu::op operation;
        std::int32_t led, value;
    };
    std::vector<led_call> walk;
    // The walk has 6 × led_count entries: one mode call per LED, four state calls per LED over the
    // two passes, and one final mode call per LED.
    for (std::int32_t led = 0; led < emu::led_count; ++led)
        walk.push_back({emu::op::EC_setMode, led, static_cast<std::int32_t>(emu::led_mode_host)});
    for (int pass = 0; pass < 2; ++pass)
        for (std::int32_t led = 0; led < emu::led_count; ++led) {
            walk.push_back({emu::op::EC_setState, led, 1});
            walk.push_back({emu::op::EC_setState, led, 0});
        }
    for (std::int32_t led = 0; led < emu::led_count; ++led)
        walk.push_back({emu::op::EC_setMode, led, led});

    // In this order each LED is darkened before the next is lit: never
    // two at once.
    const auto &log = b.led_log;
    ASSERT_EQ(log.size(), walk.size());
    // Holds the time each LED was last lit, -1 until then; the order check above ensures a
    // lighting precedes each darkening.
    std::vector<std::int64_t> lit_since(emu::led_count, -1);
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE("LED call " + std::to_string(i));
        const auto &e = log[i];
        ASSERT_EQ(emu::op_name(e.operation), emu::op_name(walk[i].operation));
        ASSERT_EQ(e.led, walk[i].led);
        ASSERT_EQ(e.value, walk[i].value);
        EXPECT_EQ(e.rc, rc);
        if (i > 0) {
            EXPECT_GE(e.realtime_ns, log[i - 1].realtime_ns) << "the log is in the order of time";
        }
        if (e.operation != emu::op::EC_setState)
            continue;
        auto &since = lit_since[static_cast<std::size_t>(e.led)];
        if (e.value == 1) {
            since = e.realtime_ns;
        } else {
            // Only a lower bound is checked, so a slow run that pauses longer still passes.
            EXPECT_GE(e.realtime_ns - since, 1'000'000'000) << "LED " << e.led << " lit for less than a second";
        }
    }
}

} // namespace testsupport
