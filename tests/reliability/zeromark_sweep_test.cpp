// Every driver call of a zeromark run made to fail in turn: the documented
// outcome for each, the board closed on every path after an open, the old
// T0 file untouched unless the run dates the T0 pulse.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "motherboard.hpp"
#include "reliability.hpp"

namespace {

using emu::op;
using rel::fault_row;
using rel::sweep_case;

// A stand-in motherboard on a loopback address of the test's own makes the
// board take this stamp when the command arrives.
constexpr emu::stamp pulse{2026, 345, 12, 0, 0, 123456789, 1};
const std::string pulse_line = "  345, 2026 12:00:00.123456789, Sync\n";
const std::string address = testsupport::own_loopback_address();
const std::string announce = "Sending T0 signal to " + address + "\n";
const std::string drained = "open HW_getTsData close";
const std::string old_t0 = "2020-01-01_00:00:00.000000_UTC  # Irig_b clock\n2020-01-01_00:00:00.000000 # System clock\n";
const std::string pc_report = "Putting PC system clock T0  (";

// What zeromark says when the drain fails: the command went out, no date.
std::string unusable(const std::string &call, std::int32_t rc)
{
    return "zeromark: board not usable: " + testsupport::driver_failure_text(call, rc) +
           "\nzeromark: the T0 command was sent, but no T0 date was taken\nzeromark: T0 file {dir}/t0 left as it "
           "was\n";
}

sweep_case zeromark_case(std::int32_t rc)
{
    return {"zeromark_rc" + (rc < 0 ? "minus" + std::to_string(-rc) : std::to_string(rc)),
            {"zeromark", address, "{dir}/t0"},
            rc,
            announce + pulse_line + "Putting IRIG_B date T0  (2026-12-11_12:00:00.123456_UTC)  to {dir}/t0\n" +
                pc_report + "{pc})  to {dir}/t0\n",
            drained + " open HW_getTsSingle close",
            {
                // The drain failing in any way leaves the board unusable:
                // sent, status 0, and standard error says no date was taken.
                {op::open, 0, announce, 0, "open={rc}", 0, unusable("TSYNC_open", rc)},
                {op::HW_getTsData, 0, announce, 0, "open HW_getTsData={rc} close", 0,
                 unusable("TSYNC_HW_getTsData", rc)},
                {op::close, 0, announce, 0, "open HW_getTsData close={rc}", 1, unusable("TSYNC_close", rc)},
                // The read after the send: no valid T0, status 2.
                {op::open, 1, announce + "HW_GetTsSingle: !Could not open </dev/tsyncpci0> : rc <{rc}>\n", 2,
                 drained + " open={rc}", 0},
                {op::HW_getTsSingle, 0, announce + "{err}", 2, drained + " open HW_getTsSingle={rc} close", 0},
                {op::close, 1, announce + pulse_line + "HW_GetTsSingle: error closing </dev/tsyncpci0> rc: <{rc}>\n",
                 2, drained + " open HW_getTsSingle close={rc}", 1},
            }};
}

std::string case_name(const testing::TestParamInfo<sweep_case> &p) { return p.param.name; }

class zeromark_fault_sweep : public testing::TestWithParam<sweep_case> {};

TEST_P(zeromark_fault_sweep, each_call_failing_in_turn)
{
    // The board directory of the run under way, for the motherboard's thread,
    // and the commands it has acted on: a run's checks wait for its pulse,
    // which every run sends, so that a pulse late on a loaded machine never
    // lands in the checks or in the next run's board.
    std::mutex current_mutex;
    std::condition_variable pulse_done;
    std::string current;
    int runs = 0, pulses = 0;
    testsupport::motherboard mb(
        [&](const testsupport::received &) {
            const std::lock_guard lock(current_mutex);
            (void)testsupport::board_failure_of([&] {
                emu::update_image(emu::image_path(current, 0), [](emu::board &b) {
                    b.store.push_back(pulse);
                    return true;
                });
            });
            ++pulses;
            pulse_done.notify_all();
        },
        address);
    rel::sweep_hooks hooks;
    hooks.prepare = [](const std::string &dir, emu::board &) { testsupport::write_file(dir + "/t0", old_t0); };
    hooks.command = [&](const std::string &dir, const std::vector<std::string> &argv) {
        {
            const std::lock_guard lock(current_mutex);
            current = dir;
            ++runs;
        }
        testsupport::command cmd;
        cmd.program = testsupport::bin("zeromark");
        cmd.argv = argv;
        cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir, "TZ=UTC", "ORVANE_ZEROMARK_CONFIG=" + dir + "/no.conf"};
        cmd.env_unset = {"ORVANE_T0_RECORD", "ORVANE_ZEROMARK_STRICT"};
        cmd.timeout = std::chrono::milliseconds(10000);
        return cmd;
    };
    hooks.after = [&](const std::string &dir, const fault_row *row, testsupport::result &r) {
        {
            // The command is in the socket's queue once zeromark has ended:
            // the wait is for the thread alone, bounded only against a hang.
            std::unique_lock lock(current_mutex);
            ASSERT_TRUE(pulse_done.wait_for(lock, std::chrono::seconds(30), [&] { return pulses == runs; }))
                << pulses << " pulses for " << runs << " runs";
        }
        const std::string file = testsupport::read_file(dir + "/t0");
        if (row) {
            EXPECT_EQ(file, old_t0);
        } else {
            // The PC image is the clock's; the file must carry the report's.
            const auto p = r.out.find(pc_report);
            ASSERT_NE(p, std::string::npos);
            const std::string pc = r.out.substr(p + pc_report.size(), 26);
            r.out.replace(p + pc_report.size(), 26, "{pc}");
            EXPECT_EQ(file, "2026-12-11_12:00:00.123456_UTC  # Irig_b clock\n" + pc + " # System clock\n");
        }
        EXPECT_EQ(testsupport::list_dir(dir),
                  (std::vector<std::string>{"t0", "tsyncpci0", "tsyncpci0.lock", "tsyncpci0.log"}));
    };
    rel::sweep(GetParam(), hooks);
    mb.finish();
}

INSTANTIATE_TEST_SUITE_P(zeromark, zeromark_fault_sweep,
                         testing::Values(zeromark_case(emu::rc_io), zeromark_case(emu::rc_timeout),
                                         zeromark_case(-5)),
                         case_name);

} // namespace
