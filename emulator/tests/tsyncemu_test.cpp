// tsyncemu as a program: arguments -> stdout, stderr, status, and the image.
#include "fixture.hpp"

#include <tsync_driver.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using testsupport::run;

// One row of the table. Each setup run must succeed before args runs. out and err are matched as
// substrings, and an empty one matches any output, so the stricter checks on an empty stream come
// from the status branch in Runs.
struct tool_case {
    std::string name;
    std::vector<std::vector<std::string>> setup; // earlier tsyncemu runs, each must succeed
    std::vector<std::string> args;               // after "tsyncemu --dir DIR"
    int status;
    std::string out; // expected in stdout ("" with status != 0: stdout must be empty)
    std::string err; // expected in stderr ("" with status 0: stderr must be empty)
};

// gtest finds this PrintTo for a tool_case, so a failing row prints as its name rather than as a
// dump of its fields.
void PrintTo(const tool_case &c, std::ostream *os) { *os << c.name; }

// Builds "tsyncemu [--dir DIR] args..." and runs the program as a child. with_dir set to false
// leaves out the --dir pair, so the directory can only come from elsewhere.
testsupport::result tsyncemu(const std::string &dir, const std::vector<std::string> &args, bool with_dir = true)
{
    testsupport::command c;
    c.program = testsupport::bin("tsyncemu");
    c.argv = {"tsyncemu"};
    if (with_dir) {
        c.argv.push_back("--dir");
        c.argv.push_back(dir);
    }
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    // Unsetting the variable means a directory from the environment of the test run cannot reach
    // the child. Without --dir the child then has no board directory at all.
    c.env_unset = {"TSYNC_EMULATOR_DIR"};
    return run(c);
}

// Freezes the board clock at one fixed instant with a .5 s fraction, so every later show or stamp
// reads the same time. The fraction appears as 500000000 nanoseconds in the show and stamp_taken
// rows.
const std::vector<std::string> create0 = {"create", "0", "--frozen", "2026-12-11T12:00:00.5Z"};
// A stamp on input 0 is taken only with both hw_on and in0_on applied. The rows stamp_hw_off and
// stamp_input_off each leave one of them out and get the matching "not taken" reason.
const std::vector<std::string> hw_on = {"set", "0", "hw-ts", "on"};
const std::vector<std::string> in0_on = {"set", "0", "input", "0", "ts", "on"};

class tsyncemu_table : public ::testing::TestWithParam<tool_case> {};

// Each row gets a fresh directory. The setup runs are ASSERTed, so a broken setup stops the row
// before its own run is judged.
TEST_P(tsyncemu_table, Runs)
{
    const auto &c = GetParam();
    testsupport::temp_dir dir;
    for (const auto &s : c.setup) {
        auto r = tsyncemu(dir.path(), s);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    auto r = tsyncemu(dir.path(), c.args);
    // On a status mismatch both streams are printed, since either may hold the reason.
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // std::string::find with an empty needle returns 0, so an empty expectation passes here. The
    // branch below makes the stream that should be silent really empty.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A success must write nothing to stderr. A failure must write nothing to stdout, and its
    // stderr must start with "tsyncemu: ".
    if (c.status == 0) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.out, "");
        // rfind starting at position 0 can only match at the very start, so this is a prefix test.
        // It equals 0 only when stderr begins with the program's tag.
        EXPECT_EQ(r.err.rfind("tsyncemu: ", 0), 0u) << r.err;
    }
}

// The rows pin the ranges of the numbers each command parses. A board index must fit a signed
// 32-bit int: 2147483647 passes and 2147483648 fails. A fault return code takes down to
// -2147483648. push takes the first field up to 4294967295 and rejects 4294967296. push copies
// each field as given, so out-of-range clock fields such as 25:61:61 are stored and echoed
// unchanged. Messages for usage errors must still start with "tsyncemu: ".
std::vector<tool_case> cases()
{
    return {
        {"help", {}, {"--help"}, 0, "Usage: tsyncemu [--dir DIR] COMMAND", ""},
        {"version", {}, {"--version"}, 0, "tsyncemu (orvane-tsync) 1.1-0\n", ""},
        {"no_command", {}, {}, 1, "", "tsyncemu: no command given"},
        {"unknown_command", {}, {"frobnicate", "0"}, 1, "", "unknown command \"frobnicate\""},
        {"unknown_global_option", {}, {"--verbose", "show", "0"}, 1, "", "unknown option '--verbose'"},
        {"dir_twice", {}, {"--dir=/elsewhere", "show", "0"}, 1, "", "option --dir given twice"},
        {"create", {}, {"create", "0"}, 0, "created board 0 at ", ""},
        {"create_frozen", {}, create0, 0, "created board 0", ""},
        {"create_offset", {}, {"create", "3", "--offset", "-1000000000", "--no-sync"}, 0, "created board 3", ""},
        {"create_both_clocks", {}, {"create", "0", "--frozen", "2026-01-01T00:00:00", "--offset", "0"}, 1, "",
         "not both"},
        {"create_bad_time", {}, {"create", "0", "--frozen", "2026-02-30T00:00:00"}, 1, "", "bad time"},
        {"create_time_junk", {}, {"create", "0", "--frozen", "2026-01-01T00:00:00Zjunk"}, 1, "", "bad time"},
        {"create_bad_offset", {}, {"create", "0", "--offset", "12abc"}, 1, "", "bad offset \"12abc\""},
        {"create_exists", {create0}, {"create", "0"}, 1, "", "already exists"},
        {"create_force", {create0}, {"create", "0", "--force"}, 0, "created board 0", ""},
        {"create_bad_index", {}, {"create", "-1"}, 1, "", "bad board index \"-1\""},
        {"create_index_junk", {}, {"create", "0x"}, 1, "", "bad board index"},
        {"create_extra_arg", {}, {"create", "0", "1"}, 1, "", "wrong number of arguments"},
        {"create_unknown_option", {}, {"create", "0", "--fast"}, 1, "", "unknown option '--fast'"},
        {"create_option_twice", {}, {"create", "0", "--force", "--force"}, 1, "", "given twice"},
        {"create_option_value_missing", {}, {"create", "0", "--frozen"}, 1, "", "needs a value"},
        {"create_option_value_joined", {}, {"create", "0", "--frozen="}, 1, "", "bad time \"\""},
        {"create_switch_with_value", {}, {"create", "0", "--force=yes"}, 1, "",
         "tsyncemu: option --force takes no value\nTry 'tsyncemu --help' for more information.\n"},
        {"create_largest_index", {}, {"create", "2147483647"}, 0, "created board 2147483647 at ", ""},
        {"create_index_beyond_32_bits", {}, {"create", "2147483648"}, 1, "", "bad board index \"2147483648\""},
        {"help_after_a_command", {create0}, {"show", "0", "--help"}, 0, "Usage: tsyncemu [--dir DIR] COMMAND", ""},
        {"show",
         {create0},
         {"show", "0"},
         0,
         "clock: frozen at 2026-12-11T12:00:00.500000000 UTC\nboard time: 2026 345 12:00:00.500000000 sync 1\n",
         ""},
        {"show_missing", {}, {"show", "0"}, 1, "", "no board image"},
        {"show_missing_index", {}, {"show"}, 1, "", "needs a board index"},
        {"show_option", {create0}, {"show", "0", "--force"}, 1, "", "does not go with show"},
        {"set_hw", {create0}, hw_on, 0, "board 0: hw-ts on\n", ""},
        {"set_hw_bad", {create0}, {"set", "0", "hw-ts", "yes"}, 1, "", "bad on/off \"yes\""},
        {"set_input_ts", {create0}, in0_on, 0, "board 0: input 0 ts on", ""},
        {"set_input_edge", {create0}, {"set", "0", "input", "3", "edge", "falling"}, 0, "input 3 edge falling", ""},
        {"set_input_out_of_range", {create0}, {"set", "0", "input", "4", "ts", "on"}, 1, "", "out of range 0..3"},
        {"set_input_bad_edge", {create0}, {"set", "0", "input", "1", "edge", "up"}, 1, "", "bad edge"},
        {"set_sync", {create0}, {"set", "0", "sync", "off"}, 0, "board 0: sync off", ""},
        {"set_offset_negative", {create0}, {"set", "0", "offset", "-1500"}, 0, "board 0: offset -1500\n", ""},
        {"set_unknown", {create0}, {"set", "0", "color", "red"}, 1, "", "unknown setting"},
        {"set_missing_board", {}, hw_on, 1, "", "no board image"},
        {"stamp_hw_off", {create0}, {"stamp", "0", "0"}, 0, "not taken: hardware time-stamping is off", ""},
        {"stamp_input_off", {create0, hw_on}, {"stamp", "0", "1"}, 0, "not taken: time-stamping of this input is off", ""},
        {"stamp_wrong_edge", {create0, hw_on, in0_on}, {"stamp", "0", "0", "--edge", "falling"}, 0,
         "not taken: not the input's active edge", ""},
        {"stamp_taken", {create0, hw_on, in0_on}, {"stamp", "0", "0"}, 0,
         "board 0 input 0 at 2026-12-11T12:00:00.500000000 UTC: stamp taken\n", ""},
        {"stamp_at", {create0, hw_on, in0_on}, {"stamp", "0", "0", "--at", "2027-01-01T00:00:00.000000001"}, 0,
         "at 2027-01-01T00:00:00.000000001 UTC: stamp taken", ""},
        {"stamp_bad_input", {create0}, {"stamp", "0", "4"}, 1, "", "out of range"},
        {"stamp_bad_at", {create0}, {"stamp", "0", "0", "--at", "now"}, 1, "", "bad time \"now\""},
        {"push", {create0}, {"push", "0", "4294967295", "0", "25", "61", "61", "1000000000"}, 0,
         "pushed 4294967295 000 25:61:61.1000000000 sync 1", ""},
        {"push_sync", {create0}, {"push", "0", "2026", "1", "0", "0", "0", "0", "0"}, 0, "sync 0", ""},
        {"push_too_big", {create0}, {"push", "0", "4294967296", "1", "0", "0", "0", "0"}, 1, "", "bad number"},
        {"push_too_few", {create0}, {"push", "0", "2026", "1"}, 1, "", "wrong number of arguments"},
        {"fault", {create0}, {"fault", "0", "HW_getTime", "9"}, 0, "HW_getTime answers 9, always", ""},
        {"fault_negative", {create0}, {"fault", "0", "CS_setYear", "-2147483648", "--after", "2", "--times", "3"}, 0,
         "CS_setYear answers -2147483648 after 2 more calls, 3 times", ""},
        {"fault_negative_code", {create0}, {"fault", "0", "open", "-3"}, 0, "open answers -3, always\n", ""},
        {"fault_bad_op", {create0}, {"fault", "0", "TSYNC_open", "1"}, 1, "", "bad operation"},
        {"fault_bad_rc", {create0}, {"fault", "0", "open", "2147483648"}, 1, "", "bad return code"},
        {"fault_zero_times", {create0}, {"fault", "0", "open", "1", "--times", "0"}, 1, "", "at least 1"},
        {"clear_faults", {create0, {"fault", "0", "open", "1"}, {"fault", "0", "close", "1"}}, {"clear-faults", "0"}, 0,
         "2 fault rules removed", ""},
        {"clear_faults_op", {create0, {"fault", "0", "open", "1"}, {"fault", "0", "close", "1"}},
         {"clear-faults", "0", "close"}, 0, "1 fault rule removed", ""},
        {"leds_empty", {create0}, {"leds", "0"}, 0, "", ""},
        {"calls_empty", {create0}, {"calls", "0"}, 0, "", ""},
        {"remove", {create0}, {"remove", "0"}, 0, "removed board 0", ""},
        {"remove_missing", {}, {"remove", "0"}, 1, "", "no board image"},
    };
}

// gtest uses the returned name as the test's suffix. Every row name must therefore be unique and
// made of letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<tool_case> &param) { return param.param.name; }

// cases() runs once, when the suite is registered, and each row becomes its own test.
INSTANTIATE_TEST_SUITE_P(tsyncemu, tsyncemu_table, ::testing::ValuesIn(cases()), case_name);

// Output that could not be written fails the run, also when it was more
// than one buffer and the failure came on the way.
TEST(tsyncemu, UnwritableOutputFails)
{
    // Two hundred pushes, well under the store's 512, make show print one line per stamp. That is
    // long enough for its output to pass through more than one buffer before the run ends.
    testsupport::temp_dir dir;
    ASSERT_EQ(tsyncemu(dir.path(), create0).status, 0);
    for (int k = 0; k < 200; ++k)
        ASSERT_EQ(tsyncemu(dir.path(), {"push", "0", "2026", "1", "0", "0", "0", std::to_string(k)}).status, 0);
    for (const auto &args : std::vector<std::vector<std::string>>{{"--version"}, {"show", "0"}}) {
        testsupport::command c;
        c.program = testsupport::bin("tsyncemu");
        c.argv = {"tsyncemu", "--dir", dir.path()};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        // Every write to /dev/full fails with ENOSPC, so output can never be delivered. --version
        // is short and fails at the final flush, where the reason is still known. show fails
        // partway through, so only the message prefix is checked.
        c.stdout_path = "/dev/full";
        const auto r = run(c);
        // args.back() labels the failure: "--version" for the first run and "0" for show.
        EXPECT_EQ(r.status, 1) << args.back();
        // The reason of a write that failed on the way, stdio may forget.
        if (args.back() == "0")
            EXPECT_TRUE(r.err.starts_with("tsyncemu: cannot write standard output: ")) << r.err;
        else
            EXPECT_EQ(r.err, "tsyncemu: cannot write standard output: No space left on device\n");
    }
}

// Checks where the directory comes from. With neither --dir nor the variable, the run fails with a
// usage message. The variable alone is enough. --dir given with the variable set takes precedence.
TEST(tsyncemu, DirectoryFromEnvironmentOrError)
{
    testsupport::temp_dir dir;
    testsupport::command c;
    c.program = testsupport::bin("tsyncemu");
    c.argv = {"tsyncemu", "create", "0"};
    c.env_unset = {"TSYNC_EMULATOR_DIR"};
    auto r = run(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tsyncemu: no board directory: give --dir DIR or set TSYNC_EMULATOR_DIR\n");
    c.env_set = {"TSYNC_EMULATOR_DIR=" + dir.path()};
    r = run(c);
    EXPECT_EQ(r.status, 0) << r.err;
    // The image is named tsyncpci followed by the board index, the same name the driver library
    // opens as /dev/tsyncpci0.
    EXPECT_TRUE(testsupport::exists(dir / "tsyncpci0"));
    // --dir wins over the environment.
    testsupport::temp_dir other;
    // The joined --dir=VALUE form is accepted as well as the separate-argument form.
    c.argv = {"tsyncemu", "--dir=" + other.path(), "create", "1"};
    r = run(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testsupport::exists(other / "tsyncpci1"));
    EXPECT_FALSE(testsupport::exists(dir / "tsyncpci1"));
}

// --offset with --no-sync gives a running clock, the given offset and sync 0. --force then
// replaces the same board with a frozen one, which reads sync 1 when --no-sync is not given.
TEST(tsyncemu, CreatesTheBoardItSays)
{
    testsupport::temp_dir dir;
    ASSERT_EQ(tsyncemu(dir.path(), {"create", "2", "--offset", "-5", "--no-sync"}).status, 0);
    emu::board b;
    ASSERT_NO_THROW(b = emu::read_image(dir / "tsyncpci2"));
    EXPECT_FALSE(b.clock.frozen);
    EXPECT_EQ(b.clock.offset_ns, -5);
    EXPECT_EQ(b.sync, 0u);
    EXPECT_FALSE(b.hw_ts_enabled);
    ASSERT_EQ(tsyncemu(dir.path(), {"create", "2", "--force", "--frozen", "2030-06-01T00:00:00"}).status, 0);
    ASSERT_NO_THROW(b = emu::read_image(dir / "tsyncpci2"));
    EXPECT_TRUE(b.clock.frozen);
    EXPECT_EQ(b.sync, 1u);
    // Every option takes its value after "=" too.
    ASSERT_EQ(tsyncemu(dir.path(), {"create", "3", "--offset=1500"}).status, 0);
    ASSERT_NO_THROW(b = emu::read_image(dir / "tsyncpci3"));
    EXPECT_EQ(b.clock.offset_ns, 1500);
}

TEST(tsyncemu, SettingsStampsFaultsAndRemoval)
{
    testsupport::temp_dir dir;
    // The runs go in order, and sync is turned off last so the earlier stamps still carry sync 1.
    // The falling stamp on input 2 is taken because that input was set to falling with ts on. The
    // rising stamp is refused for the wrong edge. That leaves exactly two stamps plus the pushed
    // one.
    for (const auto &a : std::vector<std::vector<std::string>>{
             create0, hw_on, in0_on, {"set", "0", "input", "2", "edge", "falling"}, {"set", "0", "input", "2", "ts", "on"},
             {"stamp", "0", "0"}, {"stamp", "0", "2", "--edge", "falling", "--at", "2026-01-02T03:04:05.6"},
             {"stamp", "0", "2", "--edge", "rising"}, {"push", "0", "1", "2", "3", "4", "5", "6", "7"},
             {"fault", "0", "HW_getTime", "9", "--times", "2"}, {"set", "0", "sync", "off"}})
        ASSERT_EQ(tsyncemu(dir.path(), a).status, 0);
    emu::board b;
    ASSERT_NO_THROW(b = emu::read_image(dir / "tsyncpci0"));
    EXPECT_TRUE(b.hw_ts_enabled);
    EXPECT_TRUE(b.inputs[0].ts_enabled);
    EXPECT_EQ(b.inputs[2].edge, emu::edge_falling);
    ASSERT_EQ(b.store.size(), 3u);
    // Stamps are stored as year, day of year, hours, minutes, seconds, nanoseconds and sync. The
    // frozen .5 s becomes 500000000, and the --at fraction .6 becomes 600000000.
    EXPECT_EQ(b.store[0], (emu::stamp{2026, 345, 12, 0, 0, 500000000, 1}));
    EXPECT_EQ(b.store[1], (emu::stamp{2026, 2, 3, 4, 5, 600000000, 1}));
    // The seven numbers given to push are stored exactly as given, in argument order.
    EXPECT_EQ(b.store[2], (emu::stamp{1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(b.faults.size(), 1u);
    // --times 2 becomes the rule's count, and show reports it as "2 times".
    EXPECT_EQ(b.faults[0].count, 2u);
    EXPECT_EQ(b.sync, 0u);
    auto show = tsyncemu(dir.path(), {"show", "0"});
    // show prints the filled count against the store capacity and then lists the stamps from index
    // 0.
    EXPECT_NE(show.out.find("store: 3 of 512 stamps\n  0: 2026 345 12:00:00.500000000 sync 1\n"), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("HW_getTime answers 9, 2 times"), std::string::npos);
    ASSERT_EQ(tsyncemu(dir.path(), {"remove", "0"}).status, 0);
    // After remove nothing is left in the directory. No image, log or lock file of board 0
    // remains.
    EXPECT_TRUE(testsupport::list_dir(dir.path()).empty());
}

// With the store already full, a stamp and a push are each accepted with status 0. Each reports
// "store full" and adds one to the lost count, so show reads 2.
TEST(tsyncemu, FullStoreCountsLost)
{
    testsupport::temp_dir dir;
    ASSERT_EQ(tsyncemu(dir.path(), create0).status, 0);
    // Fills the store through the image library in one step rather than by 512 separate pushes.
    ASSERT_NO_THROW(emu::update_image(dir / "tsyncpci0", [](emu::board &b) {
        b.store.assign(emu::store_capacity, emu::stamp{2026, 1, 0, 0, 0, 0, 1});
        return true;
    }));
    ASSERT_EQ(tsyncemu(dir.path(), hw_on).status, 0);
    ASSERT_EQ(tsyncemu(dir.path(), in0_on).status, 0);
    auto r = tsyncemu(dir.path(), {"stamp", "0", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("store full"), std::string::npos) << r.out;
    r = tsyncemu(dir.path(), {"push", "0", "1", "1", "1", "1", "1", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("store full"), std::string::npos) << r.out;
    EXPECT_NE(tsyncemu(dir.path(), {"show", "0"}).out.find("lost: 2\n"), std::string::npos);
}

// The driver calls below run in this process, against the board that tsyncemu created in dir. The
// two logs are then read back through tsyncemu.
TEST(tsyncemu, LedAndCallLogsShowDriverCalls)
{
    emutest::board_dir dir;
    ASSERT_EQ(tsyncemu(dir.path(), create0).status, 0);
    TSYNC_BoardHandle h = nullptr;
    ASSERT_EQ(TSYNC_open(&h, "/dev/tsyncpci0"), 0);
    EXPECT_EQ(TSYNC_EC_setMode(h, 1, 4), 0);
    EXPECT_EQ(TSYNC_EC_setState(h, 1, 1), 0);
    // State 9 is rejected with emu::rc_bad_arg. The rejected call is still written to both logs,
    // with its return code.
    EXPECT_EQ(TSYNC_EC_setState(h, 1, 9), emu::rc_bad_arg);
    std::uint32_t y = 4294967295u;
    // The largest 32-bit year is also rejected. As a CS call it appears only in the call log, not
    // in the LED log.
    EXPECT_EQ(TSYNC_CS_setYear(h, &y), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_close(h), 0);
    auto leds = tsyncemu(dir.path(), {"leds", "0"});
    EXPECT_EQ(leds.status, 0);
    // The LED log holds three lines: setMode, the accepted setState and the rejected setState.
    // open, close and CS_setYear do not appear in it.
    EXPECT_EQ(std::count(leds.out.begin(), leds.out.end(), '\n'), 3);
    EXPECT_NE(leds.out.find(" UTC ("), std::string::npos);
    EXPECT_NE(leds.out.find("EC_setMode led 1 mode 4 rc 0\n"), std::string::npos) << leds.out;
    EXPECT_NE(leds.out.find("EC_setState led 1 state 9 rc 6\n"), std::string::npos) << leds.out;
    auto calls = tsyncemu(dir.path(), {"calls", "0"});
    // The call log lists all six calls in the order they were made, starting with open and ending
    // with close.
    EXPECT_EQ(calls.out, "open /dev/tsyncpci0 -> rc 0\nEC_setMode 1 4 -> rc 0\nEC_setState 1 1 -> rc 0\n"
                         "EC_setState 1 9 -> rc 6\nCS_setYear 4294967295 -> rc 6\nclose -> rc 0\n");
    auto show = tsyncemu(dir.path(), {"show", "0"});
    // show reflects the last accepted state, 1. The rejected 9 did not change the LED.
    EXPECT_NE(show.out.find("led 1: mode 4 (host-controlled), state 1 (lit)"), std::string::npos) << show.out;
}

// Every prepared directory holds a board that tsyncemu must refuse. It exits with status 1, writes
// nothing to stdout, and its stderr starts with the tag and contains the case's text.
TEST(tsyncemu, UnusableBoardIsReported)
{
    struct unusable_case {
        const char *name;
        std::function<void(const testsupport::temp_dir &)> prepare;
        std::vector<std::string> args;
        std::string err; // in the message on stderr
    };
    // Returns a prepare step that writes the given text as board 0's image, so each case states
    // only the broken contents.
    auto image = [](const std::string &text) {
        return [text](const testsupport::temp_dir &dir) { testsupport::write_file(dir / "tsyncpci0", text); };
    };
    const unusable_case cases[] = {
        {"corrupt image", image("tsyncemu-board 1\n"), {"show", "0"}, "tsyncemu: corrupt board image"},
        {"unknown version", image("tsyncemu-board 9\n"), {"set", "0", "hw-ts", "on"}, "image version 9"},
        {"corrupt log",
         [](const testsupport::temp_dir &dir) {
             // A valid default image with a log whose second line is empty, so only the log is
             // corrupt.
             ASSERT_NO_THROW(emu::write_new_image(dir / "tsyncpci0", emu::board{}));
             testsupport::write_file(dir / "tsyncpci0.log", "call open 0\n\n");
         },
         {"calls", "0"},
         "tsyncemu: corrupt board log "},
        {"device node",
         [](const testsupport::temp_dir &dir) { ASSERT_EQ(::symlink("/dev/zero", (dir / "tsyncpci0").c_str()), 0); },
         {"show", "0"},
         "tsyncpci0 is a device node, not a board image"},
    };
    for (const auto &c : cases) {
        // The cases run in a plain loop, so the trace labels each failure with its case name.
        SCOPED_TRACE(c.name);
        testsupport::temp_dir dir;
        c.prepare(dir);
        auto r = tsyncemu(dir.path(), c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("tsyncemu: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// A device node at the image path is a real board's (a lab PC's /dev reached
// through the board directory): create refuses it as every other command
// does, with --force too, and leaves it as it was with nothing beside it.
struct device_case {
    const char *name;
    // With force set, --force is added to create. The refusal must still happen.
    bool node;  // a character device node itself, else a symbolic link to one
    bool force;
};

void PrintTo(const device_case &c, std::ostream *os) { *os << c.name; }

class tsyncemu_device : public ::testing::TestWithParam<device_case> {};

TEST_P(tsyncemu_device, CreateLeavesIt)
{
    const auto &c = GetParam();
    // /dev/null provides a real character device number to copy into the node made below.
    struct stat null_node{};
    ASSERT_EQ(::stat("/dev/null", &null_node), 0);
    ASSERT_TRUE(S_ISCHR(null_node.st_mode));
    testsupport::temp_dir dir;
    const std::string image = dir / "tsyncpci0";
    if (c.node) {
        // Making a node needs root. If mknod still fails, the test is skipped with the system's
        // reason instead of failing.
        TEST_NEEDS(testsupport::root("making a device node"));
        if (::mknod(image.c_str(), S_IFCHR | 0600, null_node.st_rdev) != 0)
            TEST_NEEDS((testsupport::missing{std::string("cannot make a device node here: ") + std::strerror(errno)}));
    } else {
        ASSERT_EQ(::symlink("/dev/null", image.c_str()), 0);
    }
    // lstat describes the node or link itself, not what a link points to. Comparing mode and inode
    // afterwards shows the entry was not replaced.
    struct stat before{};
    ASSERT_EQ(::lstat(image.c_str(), &before), 0);

    std::vector<std::string> args = {"create", "0"};
    if (c.force)
        args.push_back("--force");
    auto r = tsyncemu(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tsyncemu: " + image +
                         " is a device node, not a board image: a real board's, which the emulated board's library "
                         "cannot drive\n");

    struct stat after{};
    ASSERT_EQ(::lstat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (c.node) {
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(major(after.st_rdev), major(null_node.st_rdev));
        EXPECT_EQ(minor(after.st_rdev), minor(null_node.st_rdev));
    } else {
        char target[64] = {};
        // readlink does not write a terminating NUL. The zeroed buffer and the size minus one keep
        // target terminated. 9 is the length of "/dev/null".
        EXPECT_EQ(::readlink(image.c_str(), target, sizeof target - 1), 9);
        EXPECT_STREQ(target, "/dev/null");
    }
    // The refused create leaves nothing beside the node, not even a lock or temporary file.
    EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"tsyncpci0"});
}

// All four combinations of node or link, with and without --force.
INSTANTIATE_TEST_SUITE_P(Create, tsyncemu_device,
                         ::testing::Values(device_case{"node_force", true, true}, device_case{"node", true, false},
                                           device_case{"link_force", false, true},
                                           device_case{"link", false, false}),
                         [](const ::testing::TestParamInfo<device_case> &p) { return std::string(p.param.name); });

// remove takes every file of the board: image, log, lock and the temporary
// files a killed writer left; another board's files and foreign files stay.
TEST(tsyncemu, RemoveTakesEveryFileOfTheBoard)
{
    emutest::board_dir dir;
    ASSERT_EQ(tsyncemu(dir.path(), create0).status, 0);
    ASSERT_EQ(tsyncemu(dir.path(), {"create", "1"}).status, 0);
    TSYNC_BoardHandle h = nullptr;
    ASSERT_EQ(TSYNC_open(&h, "/dev/tsyncpci0"), 0); // the log file comes with the first call
    ASSERT_EQ(TSYNC_close(h), 0);
    // Only names of the form dot, a board 0 file name, dot and exactly six letters or digits count
    // as board 0's temporary files. A five-character suffix, a '-' inside the suffix, board 01,
    // board 1 and tsyncpci0.notes must all survive.
    for (const char *name : {".tsyncpci0.Ab12yZ", ".tsyncpci0.log.x9Y8w7", ".tsyncpci1.Ab12yZ", "tsyncpci0.notes",
                             ".tsyncpci01.Ab12yZ", ".tsyncpci0.Ab12y", ".tsyncpci0.Ab-2yZ"})
        testsupport::write_file(dir.path() + "/" + name, "x");
    auto r = tsyncemu(dir.path(), {"remove", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Board 1 keeps its image and lock and has no log, since only board 0 received a driver call.
    EXPECT_EQ(testsupport::list_dir(dir.path()),
              (std::vector<std::string>{".tsyncpci0.Ab-2yZ", ".tsyncpci0.Ab12y", ".tsyncpci01.Ab12yZ",
                                        ".tsyncpci1.Ab12yZ", "tsyncpci0.notes", "tsyncpci1", "tsyncpci1.lock"}));
}

// A board directory may be shared: a link that another user put at the
// board's log or lock name is not followed. The call that meets it fails
// as one that cannot open the board's files, and where the link leads
// stays as it was, a file untouched, a dangling link's target not made.
struct planted_link_case {
    const char *name;
    const char *at; // beside the image
    bool to_a_file; // else to nothing
};

void PrintTo(const planted_link_case &c, std::ostream *os)
{
    *os << c.name;
}

class tsyncemu_planted_link : public ::testing::TestWithParam<planted_link_case> {};

TEST_P(tsyncemu_planted_link, IsNotFollowed)
{
    const auto &c = GetParam();
    testsupport::temp_dir dir, elsewhere;
    ASSERT_EQ(tsyncemu(dir.path(), create0).status, 0);
    // The link takes the log's or the lock's name beside board 0's image, pointing into a
    // directory the board does not use.
    const std::string target = elsewhere / "private", link = dir / ("tsyncpci0" + std::string(c.at));
    if (c.to_a_file) {
        testsupport::write_file(target, "its owner's own\n");
        // Mode 0600 keeps the target its owner's, matching the file the links must not touch.
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    }
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    // brdclock runs as a separate process and finds the board only through TSYNC_EMULATOR_DIR.
    testsupport::command cmd;
    cmd.program = testsupport::bin("brdclock");
    cmd.argv = {"brdclock", "0"};
    cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir.path()};
    const auto r = run(cmd);
    // Meeting the link, open fails with emu::rc_access. brdclock reports this on stdout, leaves
    // stderr empty and exits with 1.
    EXPECT_EQ(r.out, "brdclock: !Could not open </dev/tsyncpci0> : rc <" + std::to_string(emu::rc_access) + ">\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    if (c.to_a_file) {
        EXPECT_EQ(testsupport::read_file(target), "its owner's own\n");
    }
    // elsewhere holds only what the test put there, so no file was made through a link that leads
    // nowhere.
    EXPECT_EQ(testsupport::list_dir(elsewhere.path()),
              c.to_a_file ? std::vector<std::string>{"private"} : std::vector<std::string>{});
    char where[4096] = {};
    // The link itself still exists and still points at the same target. The return value is the
    // length of the target path.
    EXPECT_EQ(::readlink(link.c_str(), where, sizeof where - 1), static_cast<ssize_t>(target.size()));
    EXPECT_EQ(where, target);
}

INSTANTIATE_TEST_SUITE_P(Board, tsyncemu_planted_link,
                         ::testing::Values(planted_link_case{"log_to_a_file", ".log", true},
                                           planted_link_case{"log_to_nothing", ".log", false},
                                           planted_link_case{"lock_to_a_file", ".lock", true},
                                           planted_link_case{"lock_to_nothing", ".lock", false}),
                         [](const ::testing::TestParamInfo<planted_link_case> &p) {
                             // Each case's name becomes its test suffix, which gtest requires to
                             // be a valid identifier.
                             return std::string(p.param.name);
                         });

} // namespace
