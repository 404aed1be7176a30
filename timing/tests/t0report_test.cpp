// t0report as a lab meets it: the built program on a record of runs of
// every outcome, lab runs and rehearsals mixed, with lines that are no
// runs; what it counts, what it refuses, and its picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "timing_support.hpp"

namespace {

using timing_test::integer;
using timing_test::json_objects;
using timing_test::record_line;
using timing_test::record_run;
using timing_test::run_program;

// One second in nanoseconds, used to step runs apart.
constexpr std::int64_t s = 1'000'000'000;
// Every run is offset from this in whole seconds, so each keeps its fraction of a second. That is
// why the JSON time of the run at 10 s still ends in .226874113Z.
constexpr std::int64_t noon = record_run{}.time_ns; // 2026-12-11T12:00:00.226874113Z

// emulated left as nullopt writes a line without the key, and such a line counts among the lab's
// runs. With tx set to false, the latency is dated by the send time; the run at 4 s uses this, and
// its uncertainty is expected to be 17.103 µs against 3.276 µs for the others.
record_run at(int second, const std::string &outcome, int status, std::optional<std::int64_t> latency,
              std::optional<bool> emulated = std::nullopt, bool tx = true)
{
    record_run r;
    r.time_ns = noon + second * s;
    r.outcome = outcome;
    r.status = status;
    r.latency_ns = latency;
    r.emulated = emulated;
    r.tx = tx;
    return r;
}

// Every outcome among the lab's runs, two among the emulated board's; the
// lines written before the key (none) and with it (false) both the lab's.
// A line that is no run, and an empty line, which is no line at all.
std::string mixed_record()
{
    std::string text;
    for (const record_run &r : {at(1, "dated", 0, 250'000), at(2, "no_stamp", 2, std::nullopt, false),
                                at(3, "dated", 0, 240'000, true), at(4, "dated", 0, 300'000, false, false),
                                at(5, "board_unusable", 0, std::nullopt)})
        text += record_line(r);
    // This line has a string where a bool belongs, so it is counted once as "not runs". Its
    // time_ns of 1 does not stop it being counted under any --since. The blank line after it is
    // not counted at all.
    text += "{\"time_ns\": 1, \"status\": 0, \"outcome\": \"dated\", \"emulated\": \"yes\"}\n\n";
    // Altogether the lab has 8 runs: the ones at 1, 2, 4, 5, 6, 8, 9 and 10 s. The emulated board
    // has 3: at 3, 7 and 11 s. Dated lab latencies 250, 300 and 260 µs sort to a median of 260.
    // Emulated 240 and 250 µs give a median of 245, the mean of the middle two.
    for (const record_run &r : {at(6, "invalid", 2, std::nullopt), at(7, "error", 1, std::nullopt, true),
                                at(8, "error", 1, std::nullopt), at(9, "dated", 0, 260'000, false),
                                at(10, "no_stamp", 2, std::nullopt), at(11, "dated", 0, 250'000, true)})
        text += record_line(r);
    return text;
}

struct report_case {
    std::string name;
    std::vector<std::string> options;
    std::string out; // {record}: the record's path
};
void PrintTo(const report_case &c, std::ostream *os)
{
    *os << c.name;
}

class t0report_text : public testing::TestWithParam<report_case> {};

// The options come first and the record path last, as the only positional argument. Each case
// expects nothing on standard error and status 0.
TEST_P(t0report_text, counts_each_outcome_exactly)
{
    const report_case &c = GetParam();
    testsupport::temp_dir dir;
    const std::string record = dir / "t0.jsonl";
    testsupport::write_file(record, mixed_record());
    std::vector<std::string> args = c.options;
    args.push_back(record);
    const auto r = run_program("t0report", args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, testsupport::replace_all(c.out, "{record}", record));
    EXPECT_EQ(r.status, 0);
}

// A --since at whole second 6 still admits the run at 6 s, since that run's fraction puts it just
// after. When a group has no runs, its last, latency and uncertainty lines are left out, but the
// line that is no run is still reported. In the text the last run's time is cut to whole seconds.
INSTANTIATE_TEST_SUITE_P(
    records, t0report_text,
    testing::Values(
        // Lab latencies 250, 300 (by the send time: 17.103 us sure) and 260
        // us; the emulated board's 240 and 250 us.
        report_case{"all_runs",
                    {},
                    "record         {record}, all runs\n"
                    "lab runs       8: dated 3, no_stamp 2, board_unusable 1, invalid 1, error 1\n"
                    "  last         2026-12-11T12:00:10Z no_stamp, status 2\n"
                    "  latency      median 260.000 \u00b5s, p90 300.000 \u00b5s, max 300.000 \u00b5s (3 runs)\n"
                    "  uncertainty  median 3.276 \u00b5s, max 17.103 \u00b5s\n"
                    "emulated runs  3: dated 2, no_stamp 0, board_unusable 0, invalid 0, error 1\n"
                    "  last         2026-12-11T12:00:11Z dated, status 0, latency 250.000 \u00b5s \u00b1 3.276 \u00b5s\n"
                    "  latency      median 245.000 \u00b5s, p90 250.000 \u00b5s, max 250.000 \u00b5s (2 runs)\n"
                    "  uncertainty  median 3.276 \u00b5s, max 3.276 \u00b5s\n"
                    "not runs       1 line\n"},
        report_case{"since_a_time",
                    {"--since", "2026-12-11T12:00:06Z"},
                    "record         {record}, runs since 2026-12-11T12:00:06Z\n"
                    "lab runs       4: dated 1, no_stamp 1, board_unusable 0, invalid 1, error 1\n"
                    "  last         2026-12-11T12:00:10Z no_stamp, status 2\n"
                    "  latency      median 260.000 \u00b5s, p90 260.000 \u00b5s, max 260.000 \u00b5s (1 run)\n"
                    "  uncertainty  median 3.276 \u00b5s, max 3.276 \u00b5s\n"
                    "emulated runs  2: dated 1, no_stamp 0, board_unusable 0, invalid 0, error 1\n"
                    "  last         2026-12-11T12:00:11Z dated, status 0, latency 250.000 \u00b5s \u00b1 3.276 \u00b5s\n"
                    "  latency      median 250.000 \u00b5s, p90 250.000 \u00b5s, max 250.000 \u00b5s (1 run)\n"
                    "  uncertainty  median 3.276 \u00b5s, max 3.276 \u00b5s\n"
                    "not runs       1 line\n"},
        // The instant of a run itself is in; its fraction shown.
        report_case{"since_the_last_run",
                    {"--since=2026-12-11T12:00:11.226874113"},
                    "record         {record}, runs since 2026-12-11T12:00:11.226874113Z\n"
                    "lab runs       0: dated 0, no_stamp 0, board_unusable 0, invalid 0, error 0\n"
                    "emulated runs  1: dated 1, no_stamp 0, board_unusable 0, invalid 0, error 0\n"
                    "  last         2026-12-11T12:00:11Z dated, status 0, latency 250.000 \u00b5s \u00b1 3.276 \u00b5s\n"
                    "  latency      median 250.000 \u00b5s, p90 250.000 \u00b5s, max 250.000 \u00b5s (1 run)\n"
                    "  uncertainty  median 3.276 \u00b5s, max 3.276 \u00b5s\n"
                    "not runs       1 line\n"},
        report_case{"since_the_next_day",
                    {"--since", "2026-12-12"},
                    "record         {record}, runs since 2026-12-12T00:00:00Z\n"
                    "lab runs       0: dated 0, no_stamp 0, board_unusable 0, invalid 0, error 0\n"
                    "emulated runs  0: dated 0, no_stamp 0, board_unusable 0, invalid 0, error 0\n"
                    "not runs       1 line\n"}),
    [](const auto &p) { return p.param.name; });

// The same counts in JSON, each outcome under its word, with the last run
// and the latency's figures in integer nanoseconds.
TEST(t0report_json, counts_each_outcome_exactly)
{
    testsupport::temp_dir dir;
    const std::string record = dir / "t0.jsonl";
    testsupport::write_file(record, mixed_record());
    const auto r = run_program("t0report", {"--json", record});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const auto objects = json_objects(r.out);
    ASSERT_EQ(objects.size(), 1U) << r.out;
    // Keys are dotted paths into the nested object, so lab.last.time_ns is the time inside lab's
    // last run. Lab's p90 is 300000 because the nearest rank of 0.9 × 3 is the third of three.
    auto o = objects[0];
    EXPECT_EQ(o.at("record"), "\"" + record + "\"");
    EXPECT_EQ(o.at("since"), "null");
    EXPECT_EQ(o.at("not_runs"), "1");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"lab.runs", "8"},
        {"lab.outcomes.dated", "3"},
        {"lab.outcomes.no_stamp", "2"},
        {"lab.outcomes.board_unusable", "1"},
        {"lab.outcomes.invalid", "1"},
        {"lab.outcomes.error", "1"},
        {"lab.last.time_ns", std::to_string(noon + 10 * s)},
        {"lab.last.time", "\"2026-12-11T12:00:10.226874113Z\""},
        {"lab.last.outcome", "\"no_stamp\""},
        {"lab.last.status", "2"},
        {"lab.last.latency_ns", "null"},
        {"lab.last.latency_uncertainty_ns", "null"},
        {"lab.latency_ns.runs", "3"},
        {"lab.latency_ns.median", "260000"},
        {"lab.latency_ns.p90", "300000"},
        {"lab.latency_ns.max", "300000"},
        {"lab.uncertainty_ns.median", "3276"},
        {"lab.uncertainty_ns.max", "17103"},
        {"emulated.runs", "3"},
        {"emulated.outcomes.dated", "2"},
        {"emulated.outcomes.no_stamp", "0"},
        {"emulated.outcomes.board_unusable", "0"},
        {"emulated.outcomes.invalid", "0"},
        {"emulated.outcomes.error", "1"},
        {"emulated.last.outcome", "\"dated\""},
        {"emulated.last.latency_ns", "250000"},
        {"emulated.last.latency_uncertainty_ns", "3276"},
        {"emulated.latency_ns.median", "245000"},
        {"emulated.latency_ns.p90", "250000"},
    };
    // Each pair is checked on its own, and a mismatch is reported under its key name.
    for (const auto &[name, value] : expected)
        EXPECT_EQ(o[name], value) << name;
    EXPECT_EQ(timing_test::checked_instants(r.out), "since:null\n");
}

TEST(t0report_json, empty_record_has_no_figures)
{
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "t0.jsonl", "");
    // The record is empty but --since is given, so since_ns must still come out as an integer.
    const auto r = run_program("t0report", {"--json", "--since", "2026-12-11", dir / "t0.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto objects = json_objects(r.out);
    ASSERT_EQ(objects.size(), 1U) << r.out;
    EXPECT_EQ(integer(objects[0], "since_ns"), 1796947200LL * s);
    // A group with no runs reports 0 runs. Its last run and its figures come out as null rather
    // than zero, because there is nothing to take a median or maximum of.
    for (const std::string g : {"lab", "emulated"}) {
        EXPECT_EQ(objects[0].at(g + ".runs"), "0");
        EXPECT_EQ(objects[0].at(g + ".last"), "null");
        EXPECT_EQ(objects[0].at(g + ".latency_ns.median"), "null");
        EXPECT_EQ(objects[0].at(g + ".uncertainty_ns.max"), "null");
    }
}

// ---- which record ----------------------------------------------------------------

// Without RECORD, the record that zeromark keeps: ORVANE_T0_RECORD alone
// when set, else the configuration file's.
TEST(t0report_record, is_the_one_zeromark_keeps)
{
    // The two records can be told apart by their first lines: one dated lab run against two lab
    // errors. Which one t0report read shows up at once in its counts.
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "by-config.jsonl", record_line(at(1, "dated", 0, 250'000)));
    testsupport::write_file(dir / "by-variable.jsonl",
                            record_line(at(1, "error", 1, std::nullopt)) + record_line(at(2, "error", 1, std::nullopt)));
    // The configuration file holds a comment line before its record setting, so comments must be
    // skipped.
    testsupport::write_file(dir / "zeromark.conf", "# the lab's record\nrecord = " + dir / "by-config.jsonl" + "\n");
    const std::string config = "ORVANE_ZEROMARK_CONFIG=" + dir / "zeromark.conf";

    testsupport::command cmd;
    cmd.program = testsupport::bin("t0report");
    cmd.argv = {"t0report"};
    cmd.env_set = {config};
    // The record variable is removed from the inherited environment, so the configuration file is
    // the only thing naming a record.
    cmd.env_unset = {"ORVANE_T0_RECORD"};
    auto r = testsupport::run(cmd);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("record         " + dir / "by-config.jsonl" + ", all runs\n"
                                  "lab runs       1: dated 1, "))
        << r.out;

    // This is cleared so that the variable is set rather than also removed. Once set, it wins over
    // the configuration file that still names a record.
    cmd.env_unset.clear();
    cmd.env_set = {config, "ORVANE_T0_RECORD=" + dir / "by-variable.jsonl"};
    r = testsupport::run(cmd);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("record         " + dir / "by-variable.jsonl" + ", all runs\n"
                                  "lab runs       2: dated 0, no_stamp 0, board_unusable 0, invalid 0, error 2\n"))
        << r.out;
}

// What t0report cannot read it says, with status 1 and nothing on standard
// output. In a group directory another member may have put anything at the
// record's name: a link is not followed, a pipe does not hold it up.
struct refusal_case {
    std::string name;
    // setup may create files in the directory and returns the arguments to pass.
    std::function<std::vector<std::string>(const testsupport::temp_dir &)> setup; // the arguments
    std::vector<std::string> env;                                                 // {dir}: the directory
    std::string err;                                                              // {dir}: the directory
};
void PrintTo(const refusal_case &c, std::ostream *os)
{
    *os << c.name;
}

class t0report_refuses : public testing::TestWithParam<refusal_case> {};

TEST_P(t0report_refuses, what_it_cannot_read)
{
    const refusal_case &c = GetParam();
    testsupport::temp_dir dir;
    // A readable record is always present. It gives the link something valid to point at, and
    // gives plot_nowhere a record whose reading succeeds, so that only the plot's write fails.
    testsupport::write_file(dir / "real.jsonl", record_line(record_run{}));
    testsupport::command cmd;
    cmd.program = testsupport::bin("t0report");
    cmd.argv = {"t0report"};
    const auto args = c.setup(dir);
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    for (const auto &e : c.env)
        cmd.env_set.push_back(testsupport::replace_all(e, "{dir}", dir.path()));
    // The variable is removed unless the case sets it. This covers setting it to empty, which
    // switches the record off.
    cmd.env_unset = {"ORVANE_T0_RECORD"};
    for (const auto &e : cmd.env_set)
        if (e.starts_with("ORVANE_T0_RECORD="))
            cmd.env_unset.clear();
    const auto r = testsupport::run(cmd);
    // Opening a pipe for reading would wait for a writer. The case expects the program to refuse
    // it instead of blocking until the harness times it out.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, testsupport::replace_all(c.err, "{dir}", dir.path()));
    // Argument errors and read errors alike leave standard output empty and give status 1.
    EXPECT_EQ(r.status, 1);
}

const std::string no_record = "t0report: no T0 record to read: neither ORVANE_T0_RECORD nor zeromark.conf names one "
                              "(t0record(5)); give RECORD\n";

std::string usage(const std::string &why)
{
    // Argument errors carry this hint; the errors from reading and writing do not.
    return "t0report: " + why + "\nTry 't0report --help' for more information.\n";
}

// An empty variable wins even beside a misspelled configuration, which is then never read. Without
// the variable, the misspelling is reported with file and line. A link is refused even though its
// target is a valid record. February 29 of a non-leap year is refused with the same message as a
// word that is no date.
INSTANTIATE_TEST_SUITE_P(
    cases, t0report_refuses,
    testing::Values(
        refusal_case{"no_configuration",
                     [](const testsupport::temp_dir &) { return std::vector<std::string>{}; },
                     {"ORVANE_ZEROMARK_CONFIG={dir}/none.conf"},
                     no_record},
        refusal_case{"record_switched_off",
                     [](const testsupport::temp_dir &) { return std::vector<std::string>{}; },
                     {"ORVANE_T0_RECORD="},
                     no_record},
        refusal_case{"record_switched_off_beside_a_bad_configuration",
                     [](const testsupport::temp_dir &d) {
                         testsupport::write_file(d / "zeromark.conf", "recrod = /x\n");
                         return std::vector<std::string>{};
                     },
                     {"ORVANE_T0_RECORD=", "ORVANE_ZEROMARK_CONFIG={dir}/zeromark.conf"},
                     no_record},
        refusal_case{"bad_configuration",
                     [](const testsupport::temp_dir &d) {
                         testsupport::write_file(d / "zeromark.conf", "recrod = /x\n");
                         return std::vector<std::string>{};
                     },
                     {"ORVANE_ZEROMARK_CONFIG={dir}/zeromark.conf"},
                     "t0report: configuration {dir}/zeromark.conf:1: unknown setting 'recrod' (the settings are "
                     "'record', 'strict', 'time_code_accuracy'); no T0 record kept\n"},
        refusal_case{"missing",
                     [](const testsupport::temp_dir &d) { return std::vector<std::string>{d / "none.jsonl"}; },
                     {},
                     "t0report: cannot read T0 record {dir}/none.jsonl: No such file or directory\n"},
        refusal_case{"a_link",
                     [](const testsupport::temp_dir &d) {
                         std::filesystem::create_symlink(d / "real.jsonl", d / "t0.jsonl");
                         return std::vector<std::string>{d / "t0.jsonl"};
                     },
                     {},
                     "t0report: cannot read T0 record {dir}/t0.jsonl: a symbolic link, not followed\n"},
        refusal_case{"a_pipe",
                     [](const testsupport::temp_dir &d) {
                         mkfifo((d / "t0.jsonl").c_str(), 0600);
                         return std::vector<std::string>{d / "t0.jsonl"};
                     },
                     {},
                     "t0report: cannot read T0 record {dir}/t0.jsonl: not a regular file\n"},
        refusal_case{"a_directory",
                     [](const testsupport::temp_dir &d) { return std::vector<std::string>{d.path()}; },
                     {},
                     "t0report: cannot read T0 record {dir}: Is a directory\n"},
        refusal_case{"plot_nowhere",
                     [](const testsupport::temp_dir &d) {
                         return std::vector<std::string>{"--plot", d / "none/plot.svg", d / "real.jsonl"};
                     },
                     {},
                     "t0report: cannot write the plot {dir}/none/plot.svg: No such file or directory\n"},
        refusal_case{"since_no_date",
                     [](const testsupport::temp_dir &) { return std::vector<std::string>{"--since", "yesterday"}; },
                     {},
                     usage("invalid value 'yesterday' for --since: expected a date YYYY-MM-DD, or "
                           "YYYY-MM-DDTHH:MM:SS[.FRACTION][Z], in UTC")},
        refusal_case{"since_no_such_day",
                     [](const testsupport::temp_dir &) { return std::vector<std::string>{"--since=2026-02-29"}; },
                     {},
                     usage("invalid value '2026-02-29' for --since: expected a date YYYY-MM-DD, or "
                           "YYYY-MM-DDTHH:MM:SS[.FRACTION][Z], in UTC")},
        refusal_case{"two_records",
                     [](const testsupport::temp_dir &) { return std::vector<std::string>{"a", "b"}; },
                     {},
                     usage("unexpected argument 'b'")},
        refusal_case{"empty_record_name",
                     [](const testsupport::temp_dir &) { return std::vector<std::string>{""}; },
                     {},
                     usage("invalid value '' for RECORD: expected a file name")},
        refusal_case{"plot_empty",
                     [](const testsupport::temp_dir &) { return std::vector<std::string>{"--plot="}; },
                     {},
                     usage("invalid value '' for --plot: expected a file name")},
        refusal_case{"unknown_option",
                     [](const testsupport::temp_dir &) { return std::vector<std::string>{"--max", "1"}; },
                     {},
                     usage("unknown option '--max'")}),
    [](const auto &p) { return p.param.name; });

TEST(t0report_cli, help_and_version)
{
    // Only the usage line's start is checked, so the help text can change beneath it.
    const auto help = run_program("t0report", {"--help"});
    EXPECT_TRUE(help.out.starts_with("Usage: t0report [OPTION]... [RECORD]\n")) << help.out;
    EXPECT_EQ(help.status, 0);
    const auto version = run_program("t0report", {"--version"});
    EXPECT_EQ(version.out, "t0report (orvane-tsync) 1.1-0\n");
    EXPECT_EQ(version.status, 0);
}

// ---- the picture -------------------------------------------------------------------

// Each run in the picture: lab runs and emulated ones marked apart, those
// without a latency in the band below; a legend, and a title with the host
// and the lab's median.
TEST(t0report_plot, draws_each_run)
{
    testsupport::temp_dir dir;
    const std::string record = dir / "t0.jsonl", plot = dir / "runs.svg";
    testsupport::write_file(record, mixed_record());
    const auto r = run_program("t0report", {"--plot", plot, record});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("record ")) << "the text as without --plot";
    const auto svg = timing_test::read_svg(plot);
    // Lab runs with a latency give 3, emulated ones 2, and the 11 runs less those 5 give 6 without
    // a latency. Error bars go on each of the 5 runs with a latency.
    EXPECT_EQ(svg.count("circle.run"), 3);
    EXPECT_EQ(svg.count("circle.emulated"), 2);
    EXPECT_EQ(svg.count("path.no-latency"), 6);
    EXPECT_EQ(svg.count("line.error-bar"), 5);
    EXPECT_EQ(svg.legend, (std::vector<std::string>{"lab run: latency \u00b1 uncertainty", "emulated run",
                                                    "no latency"}));
    // The buffer starts zeroed and gethostname is given one byte less than its size. That last
    // byte stays zero, so a truncated name is still terminated.
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The title's median is the lab's alone, 260 µs, not one over all runs.
    EXPECT_EQ(svg.title, "T0 latency per run on " + std::string(host) + ": lab median 260.000 \u00b5s");
    EXPECT_EQ(svg.subtitle, record + ", all runs: 8 lab, 3 emulated");
    // Only the record and the picture may remain in the directory after writing the plot.
    for (const auto &file : testsupport::list_dir(dir.path()))
        EXPECT_TRUE(file == "t0.jsonl" || file == "runs.svg") << file << " left behind";
}

} // namespace
