// brdoffset as a monitoring job meets it: the built program against an
// emulated board whose clock runs a known offset from the PC clock.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <regex>

#include "timing_support.hpp"

namespace {

using timing_test::cli_case;
using timing_test::fault;
using timing_test::integer;
using timing_test::json_objects;
using timing_test::offset_board;
using timing_test::run_program;

// 1.5 ms, used both ahead and, negated, behind the PC clock in the cases below.
constexpr std::int64_t board_offset_ns = 1'500'000;

// The board clock runs 1.5 ms ahead: the interval offset +- uncertainty
// holds it, whatever the board call costs.
TEST(brdoffset_measure, uncertainty_interval_holds_the_board_offset)
{
    testsupport::board_dir dir;
    dir.put(offset_board(board_offset_ns));
    // 32 samples of board index 0; the count is checked back in the JSON.
    const auto r = run_program("brdoffset", {"--json", "--samples", "32", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto objects = json_objects(r.out);
    ASSERT_EQ(objects.size(), 1U) << r.out;
    const auto &o = objects[0];
    const std::int64_t offset = integer(o, "offset_ns").value_or(0);
    const std::int64_t u = integer(o, "uncertainty_ns").value_or(0);
    const std::int64_t delay = integer(o, "delay_ns").value_or(0);
    EXPECT_LE(offset - u, board_offset_ns) << r.out;
    EXPECT_GE(offset + u, board_offset_ns) << r.out;
    // Integer division rounds odd delays up: a delay of 1001 ns gives 1002 / 2 + 1 = 502, and 1000
    // ns gives 501.
    EXPECT_EQ(u, (delay + 1) / 2 + 1) << "half the bracket, rounded up, and the board's 1 ns";
    EXPECT_EQ(integer(o, "samples"), 32);
    // at returns the field's raw JSON text, so a boolean compares as the string "true".
    EXPECT_EQ(o.at("sync"), "true");
    // The fallback of -1 makes a missing field fail the check.
    EXPECT_GE(integer(o, "spread_ns").value_or(-1), 0);
    // The offset is measured against the bracket's midpoint, pc_ns + delay / 2. With pc_ns 1000,
    // delay 200 and offset 50, board_ns is 1150, and 1150 - 50 - 1000 = 100.
    EXPECT_EQ(integer(o, "board_ns").value_or(0) - offset - integer(o, "pc_ns").value_or(0), delay / 2)
        << "board time minus the bracket's midpoint";
}

TEST(brdoffset_measure, table_names_each_figure)
{
    testsupport::board_dir dir;
    // Two seconds behind, far past any bracket, so the offset prints in ms while the other figures
    // stay small.
    emu::board b = offset_board(-2'000'000'000); // behind beyond any bracket
    // An unsynchronised board makes status 2 and adds the no_sync problem line at the end.
    b.sync = 0;
    dir.put(b);
    // No options, so the table is printed, and the bracket line fixes the default sample count at
    // 16.
    const auto r = run_program("brdoffset", {"0"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2) << "not synchronised";
    // 2 s behind: in milliseconds; the rest, a few microseconds each.
    const std::string duration = "[0-9]+\\.[0-9]{3} (\u00b5s|ms)";
    // regex_match must cover the whole output, so the line order and the absence of extra lines
    // are checked too.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("offset       -[0-9]+\\.[0-9]{3} ms \\(board clock minus PC clock\\)\n"
                                                   "uncertainty  " + duration + "\n"
                                                   "bracket      " + duration + " \\(shortest of 16 samples\\)\n"
                                                   "spread       " + duration + " \\(offsets over all samples\\)\n"
                                                   "bounds       board none \\(no_sync\\), PC none \\(unreadable\\)\n"
                                                   "verdict      undecided: neither clock has a bound\n"
                                                   "sync         no\n"
                                                   "problem      no sync: the board is not synchronised to its "
                                                   "time code\n")))
        << r.out;
}

// Both JSON instants, the board time and the PC clock, come as integers
// and as RFC 3339 text naming the same nanosecond.
TEST(brdoffset_measure, json_instants_have_their_exact_text)
{
    testsupport::board_dir dir;
    dir.put(offset_board(board_offset_ns));
    const auto r = run_program("brdoffset", {"--json", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both names in the result means both instants' texts matched their integers.
    EXPECT_EQ(timing_test::checked_instants(r.out), "board pc\n");
}

// --max looks at the size of the offset, either way.
struct max_case {
    std::string name;
    std::int64_t offset_ns;
    // As typed on the command line, with or without a unit.
    std::string max;
    int status;
    std::string verdict;
    std::int64_t max_ns; // what --max means
    std::string shown;   // as the table shows it
};
// GoogleTest prints the parameter with this, so a failing case is named rather than dumped as
// bytes.
void PrintTo(const max_case &c, std::ostream *os)
{
    *os << c.name;
}

class brdoffset_max : public testing::TestWithParam<max_case> {};

TEST_P(brdoffset_max, exit_status_tells_a_monitoring_job)
{
    const max_case &c = GetParam();
    testsupport::board_dir dir;
    dir.put(offset_board(c.offset_ns));
    const auto r = run_program("brdoffset", {"--max", c.max, "0"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status) << r.out;
    // The max line is expected last, since no problem line follows it when the board is
    // synchronised.
    EXPECT_TRUE(r.out.ends_with("\nmax          " + c.shown + ": " + c.verdict + "\n")) << r.out;
    const auto j = run_program("brdoffset", {"--json", "--max", c.max, "0"});
    EXPECT_EQ(j.status, c.status) << j.out;
    const auto objects = json_objects(j.out);
    ASSERT_EQ(objects.size(), 1U);
    // In these cases only the limit can make status 2, so "exceeded" tracks the status.
    EXPECT_EQ(objects[0].at("exceeded"), c.status == 2 ? "true" : "false");
    // The parsed limit: "0.5s" gives 500000000 and "250us" gives 250000.
    EXPECT_EQ(integer(objects[0], "max_ns"), c.max_ns);
}

// A bare number is nanoseconds: "1000" shows as 1.000 µs. "1000ms" and "1000000000" both mean one
// second.
INSTANTIATE_TEST_SUITE_P(offsets, brdoffset_max,
                         // 2 s against 1 us or 250 us, 1.5 ms against 1 s: no bracket of a
                         // working board comes near either.
                         testing::Values(
                             max_case{"ahead_beyond", 2'000'000'000, "1000", 2, "exceeded", 1000, "1.000 \u00b5s"},
                             max_case{"behind_beyond", -2'000'000'000, "1000", 2, "exceeded", 1000, "1.000 \u00b5s"},
                             max_case{"ahead_within", board_offset_ns, "1000000000", 0, "kept", 1'000'000'000,
                                      "1000.000 ms"},
                             max_case{"behind_within", -board_offset_ns, "1000000000", 0, "kept", 1'000'000'000,
                                      "1000.000 ms"},
                             max_case{"microseconds_beyond", 2'000'000'000, "250us", 2, "exceeded", 250'000,
                                      "250.000 \u00b5s"},
                             max_case{"micro_sign_beyond", -2'000'000'000, "250\u00b5s", 2, "exceeded", 250'000,
                                      "250.000 \u00b5s"},
                             max_case{"seconds_within", -board_offset_ns, "0.5s", 0, "kept", 500'000'000,
                                      "500.000 ms"},
                             max_case{"milliseconds_within", board_offset_ns, "1000ms", 0, "kept", 1'000'000'000,
                                      "1000.000 ms"}),
                         [](const auto &p) { return p.param.name; });

// A board that follows no time code is what a monitoring job must catch:
// status 2 with or without --max, and the output says why.
struct sync_case {
    std::string name;
    std::uint32_t sync;
    std::int64_t offset_ns;
    std::vector<std::string> options;
    int status;
    // Compared with ends_with, so only these closing lines must match.
    std::string text_end; // the table's last lines
    // Raw JSON text; with both problems, no_sync comes before exceeded.
    std::string problems; // the JSON list
};
void PrintTo(const sync_case &c, std::ostream *os)
{
    *os << c.name;
}

class brdoffset_sync : public testing::TestWithParam<sync_case> {};

TEST_P(brdoffset_sync, unsynchronised_board_is_status_2_and_said)
{
    const sync_case &c = GetParam();
    testsupport::board_dir dir;
    emu::board b = offset_board(c.offset_ns);
    b.sync = c.sync;
    dir.put(b);
    // The index goes last, and --json is inserted first for the second run.
    std::vector<std::string> args = c.options;
    args.push_back("0");
    const auto r = run_program("brdoffset", args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.text_end)) << r.out;
    args.insert(args.begin(), "--json");
    const auto j = run_program("brdoffset", args);
    EXPECT_EQ(j.err, "");
    EXPECT_EQ(j.status, c.status) << j.out;
    const auto objects = json_objects(j.out);
    ASSERT_EQ(objects.size(), 1U) << j.out;
    // sync follows the board's flag whatever the exit status.
    EXPECT_EQ(objects[0].at("sync"), c.sync ? "true" : "false");
    EXPECT_EQ(objects[0].at("problems"), c.problems);
}

// The problem line comes after any max line, as the sync cases show. A limit that is kept still
// leaves status 2.
const std::string no_sync_line = "problem      no sync: the board is not synchronised to its time code\n";

// 2 s against 1 us, 1.5 ms against 1 s, as for --max alone.
INSTANTIATE_TEST_SUITE_P(
    flags, brdoffset_sync,
    testing::Values(
        sync_case{"synchronised", 1, board_offset_ns, {}, 0, "\nsync         yes\n", "[]"},
        sync_case{"unsynchronised", 0, board_offset_ns, {}, 2, "\nsync         no\n" + no_sync_line, "[\"no_sync\"]"},
        sync_case{"unsynchronised_within_max",
                  0,
                  board_offset_ns,
                  {"--max", "1000000000"},
                  2,
                  "\nsync         no\nmax          1000.000 ms: kept\n" + no_sync_line,
                  "[\"no_sync\"]"},
        sync_case{"unsynchronised_beyond_max",
                  0,
                  2'000'000'000,
                  {"--max", "1000"},
                  2,
                  "\nsync         no\nmax          1.000 \u00b5s: exceeded\n" + no_sync_line,
                  "[\"no_sync\", \"exceeded\"]"},
        sync_case{"synchronised_beyond_max",
                  1,
                  2'000'000'000,
                  {"--max", "1000"},
                  2,
                  "\nsync         yes\nmax          1.000 \u00b5s: exceeded\n",
                  "[\"exceeded\"]"}),
    [](const auto &p) { return p.param.name; });

// The board's fields read as the local civil time of the zone: a frozen
// board time gives board_ns exactly the zone's distance from UTC apart.
struct zone_case {
    std::string name, tz;
    std::int64_t frozen_utc_s;
    // POSIX TZ signs are inverted: "UTC-5" is five hours east, hence +5 * 3600.
    std::int64_t local_minus_utc_s; // the zone's offset from UTC at that time
};
void PrintTo(const zone_case &c, std::ostream *os)
{
    *os << c.name;
}

class brdoffset_local : public testing::TestWithParam<zone_case> {};

TEST_P(brdoffset_local, reads_the_fields_as_local_time)
{
    const zone_case &c = GetParam();
    testsupport::board_dir dir;
    emu::board b;
    b.clock.frozen = true;
    // Frozen at a whole second plus 123456789 ns, so the fraction must survive the round trip
    // exactly.
    b.clock.frozen_utc_ns = c.frozen_utc_s * 1'000'000'000 + 123'456'789;
    dir.put(b);
    // The third argument adds TZ to the program's environment.
    const auto utc = run_program("brdoffset", {"--json", "0"}, {"TZ=" + c.tz});
    const auto local = run_program("brdoffset", {"--json", "--local", "0"}, {"TZ=" + c.tz});
    ASSERT_EQ(utc.status, 0) << utc.err;
    ASSERT_EQ(local.status, 0) << local.err;
    const auto u = json_objects(utc.out), l = json_objects(local.out);
    ASSERT_EQ(u.size(), 1U);
    ASSERT_EQ(l.size(), 1U);
    EXPECT_EQ(integer(u[0], "board_ns"), b.clock.frozen_utc_ns) << "UTC whatever the zone";
    // The board's fields read as local civil time name an earlier instant in zones east of UTC.
    // Paris in winter shows 12:00 for 11:00 UTC, so board_ns drops by 3600 s.
    EXPECT_EQ(integer(l[0], "board_ns"), b.clock.frozen_utc_ns - c.local_minus_utc_s * 1'000'000'000);
    EXPECT_EQ(u[0].at("fields"), "\"utc\"");
    EXPECT_EQ(l[0].at("fields"), "\"local\"");
}

// The two instants give Paris its two offsets, 3600 and 7200 s.
constexpr std::int64_t winter = 1796990400; // 2026-12-11 12:00:00 UTC
constexpr std::int64_t summer = 1782907200; // 2026-07-01 12:00:00 UTC

INSTANTIATE_TEST_SUITE_P(zones, brdoffset_local,
                         testing::Values(zone_case{"utc", "UTC0", winter, 0},
                                         zone_case{"fixed_east", "UTC-5", winter, 5 * 3600},
                                         zone_case{"paris_winter", "Europe/Paris", winter, 3600},
                                         zone_case{"paris_summer", "Europe/Paris", summer, 7200},
                                         zone_case{"new_york_winter", "America/New_York", winter, -5 * 3600}),
                         [](const auto &p) { return p.param.name; });

// ---- failures ----------------------------------------------------------------

struct failure_case {
    std::string name;
    // With a null setup, no board exists and opening reports no device.
    std::function<void(emu::board &)> setup; // none: no board at all
    std::string err;
};
void PrintTo(const failure_case &c, std::ostream *os)
{
    *os << c.name;
}

class brdoffset_failure : public testing::TestWithParam<failure_case> {};

TEST_P(brdoffset_failure, says_which_call_and_why)
{
    const failure_case &c = GetParam();
    testsupport::board_dir dir;
    timing_test::put_board(dir, c.setup);
    const auto r = run_program("brdoffset", {"--json", "0"});
    // On a failure stdout stays empty even with --json, and the single line on stderr names the
    // call and its code.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
}

// Expected stderr: the program's name, then the driver's text for the call and return code.
std::string failed(const std::string &call, std::int32_t rc)
{
    return "brdoffset: " + testsupport::driver_failure_text(call, rc) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    boards, brdoffset_failure,
    testing::Values(
        failure_case{"no_board", nullptr, failed("TSYNC_open", emu::rc_no_device)},
        // An access refused: what to do about it follows.
        failure_case{"open_fails", [](emu::board &b) { b.faults.push_back(fault(emu::op::open, emu::rc_access)); },
                     failed("TSYNC_open", emu::rc_access) + testsupport::access_hint_line("brdoffset")},
        // The fifth sample fails: nothing is reported from the four before.
        failure_case{"read_fails",
                     [](emu::board &b) { b.faults.push_back(fault(emu::op::HW_getTime, emu::rc_timeout, 4)); },
                     failed("TSYNC_HW_getTime", emu::rc_timeout)},
        failure_case{"close_fails", [](emu::board &b) { b.faults.push_back(fault(emu::op::close, emu::rc_io)); },
                     failed("TSYNC_close", emu::rc_io)}),
    [](const auto &p) { return p.param.name; });

// A board clock 200 years behind: its year is refused, not turned into a
// wrong instant.
TEST(brdoffset_failure_range, board_time_out_of_range_is_a_failure)
{
    testsupport::board_dir dir;
    // 200 * 365 * 86400 * 10^9 is about 6.3 * 10^18, within int64, and the LL suffix keeps the
    // product in 64 bits.
    dir.put(offset_board(-200LL * 365 * 86400 * 1'000'000'000));
    const auto r = run_program("brdoffset", {"0"});
    EXPECT_EQ(r.out, "");
    // Only the century is fixed in the pattern, since the exact year depends on when the test
    // runs.
    EXPECT_TRUE(std::regex_match(r.err, std::regex("brdoffset: board time out of range: year 18[0-9][0-9] is "
                                                   "outside 1901 to 2399\n")))
        << r.err;
    EXPECT_EQ(r.status, 1);
}

// ---- the command line --------------------------------------------------------

class brdoffset_cli : public testing::TestWithParam<timing_test::cli_case> {};

TEST_P(brdoffset_cli, reads_its_command_line_strictly)
{
    timing_test::expect_cli("brdoffset", GetParam());
}

std::string refused(const std::string &why)
{
    // Every usage error ends with the hint to try --help.
    return "brdoffset: " + why + "\nTry 'brdoffset --help' for more information.\n";
}
// 9223372036854775807 is the int64 maximum. "9223372036854775808" is one past it, and 9223372037 s
// is 9223372037000000000 ns, also past it.
const std::string max_expected =
    "expected nanoseconds from 0 to 9223372036854775807, or a duration with a unit (ns, us, ms, s)";

// A prefix is accepted only when it is unique: "--m" matches both --max and --metrics and is
// refused. "+0" and "" are refused as indexes, and "0.5ns" and "250 us" are refused as limits.
INSTANTIATE_TEST_SUITE_P(
    lines, brdoffset_cli,
    testing::Values(
        cli_case{"help", {"--help"}, "", "Usage: brdoffset [OPTION]... INDEX\n"},
        cli_case{"version", {"--version"}, "", "brdoffset (orvane-tsync) 1.1-0\n"},
        cli_case{"no_index", {"--json"}, refused("missing board INDEX")},
        cli_case{"two_indexes", {"0", "1"}, refused("unexpected argument '1'")},
        cli_case{"unknown", {"--bogus", "0"}, refused("unknown option '--bogus'")},
        cli_case{"flag_with_value", {"--json=yes", "0"}, refused("option --json takes no value")},
        cli_case{"missing_value", {"0", "--samples"}, refused("option --samples needs a value")},
        cli_case{"metrics_missing_file", {"0", "--metrics"}, refused("option --metrics needs a value")},
        cli_case{"metrics_empty_file",
                 {"--metrics=", "0"},
                 refused("invalid value '' for --metrics: expected a file name")},
        cli_case{"samples_zero",
                 {"--samples", "0", "0"},
                 refused("invalid value '0' for --samples: expected an integer from 1 to 100000")},
        cli_case{"samples_junk",
                 {"--samples=8x", "0"},
                 refused("invalid value '8x' for --samples: expected an integer from 1 to 100000")},
        cli_case{"max_negative", {"--max", "-1", "0"}, refused("invalid value '-1' for --max: " + max_expected)},
        cli_case{"max_huge",
                 {"--max", "9223372036854775808", "0"},
                 refused("invalid value '9223372036854775808' for --max: " + max_expected)},
        cli_case{"max_huge_in_seconds",
                 {"--max", "9223372037s", "0"},
                 refused("invalid value '9223372037s' for --max: " + max_expected)},
        cli_case{"max_below_a_nanosecond",
                 {"--max", "0.5ns", "0"},
                 refused("invalid value '0.5ns' for --max: " + max_expected)},
        cli_case{"max_unknown_unit", {"--max", "1min", "0"}, refused("invalid value '1min' for --max: " + max_expected)},
        cli_case{"max_blank_before_unit",
                 {"--max", "250 us", "0"},
                 refused("invalid value '250 us' for --max: " + max_expected)},
        cli_case{"ambiguous", {"--m", "5", "0"}, refused("ambiguous option '--m' (--max, --metrics)")},
        cli_case{
            "index_signed", {"+0"}, refused("invalid value '+0' for INDEX: expected an integer from 0 to 2147483647")},
        cli_case{"index_empty", {""}, refused("invalid value '' for INDEX: expected an integer from 0 to 2147483647")}),
    [](const auto &p) { return p.param.name; });

} // namespace
