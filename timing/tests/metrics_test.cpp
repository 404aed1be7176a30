// brdoffset --metrics as the monitoring service runs it: the built program
// against an emulated board, writing the file that the node exporter's
// textfile collector serves, with the T0 record read back on from one
// check to the next.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "clock.hpp"
#include "timing_support.hpp"

namespace {

using timing_test::exact_ns;
using timing_test::fault;
using timing_test::exposition_samples;
using timing_test::offset_board;
using timing_test::record_line;
using timing_test::record_run;

constexpr std::int64_t board_offset_ns = 1'500'000;

const std::string up = "orvane_tsync_board_up{board=\"0\"}";
const std::string synchronized = "orvane_tsync_board_synchronized{board=\"0\"}";
const std::string offset = "orvane_tsync_board_offset_seconds{board=\"0\"}";
const std::string uncertainty = "orvane_tsync_board_offset_uncertainty_seconds{board=\"0\"}";
const std::string read = "orvane_tsync_board_read_seconds{board=\"0\"}";
const std::string checked = "orvane_tsync_last_check_timestamp_seconds{board=\"0\"}";
const std::string last_time = "orvane_tsync_t0_last_run_timestamp_seconds{board=\"0\",emulated=\"false\"}";
const std::string last_status = "orvane_tsync_t0_last_status{board=\"0\",emulated=\"false\"}";
const std::string last_dated = "orvane_tsync_t0_last_dated{board=\"0\",emulated=\"false\"}";
const std::string last_latency = "orvane_tsync_t0_last_latency_seconds{board=\"0\",emulated=\"false\"}";
const std::string last_uncertainty = "orvane_tsync_t0_last_uncertainty_seconds{board=\"0\",emulated=\"false\"}";
const std::string malformed = "orvane_tsync_t0_record_malformed_lines_total{board=\"0\"}";

// The lab's runs of an outcome, or the rehearsals' on the emulated board.
std::string runs(const std::string &outcome, bool emulated = false)
{
    return std::string("orvane_tsync_t0_runs_total{board=\"0\",emulated=\"") + (emulated ? "true" : "false") +
           "\",outcome=\"" + outcome + "\"}";
}

// The samples' names, without their values, in the file's order.
std::string names(const std::map<std::string, std::string> &samples)
{
    std::string all;
    for (const auto &[name, value] : samples)
        all += name.substr(0, name.find('{')) + " ";
    return all;
}

// brdoffset with the record given by ORVANE_T0_RECORD (empty: none), and
// a umask that would make any file private.
struct metrics_run {
    testsupport::result result;
    std::string text;
    std::map<std::string, std::string> samples;
    std::int64_t before_ns = 0, after_ns = 0;
};

metrics_run run_metrics(const std::string &file, std::vector<std::string> args = {"0"},
                        std::vector<std::string> env = {"ORVANE_T0_RECORD="}, std::vector<std::string> unset = {})
{
    testsupport::command cmd;
    cmd.program = "/bin/sh";
    cmd.argv = {"sh", "-c", "umask 077 && exec \"$0\" \"$@\"", testsupport::bin("brdoffset"), "--metrics", file};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env_set = std::move(env);
    cmd.env_unset = std::move(unset);
    cmd.timeout = std::chrono::milliseconds(60000);
    metrics_run m;
    m.before_ns = orvane::realtime_ns();
    m.result = testsupport::run(cmd);
    m.after_ns = orvane::realtime_ns();
    if (testsupport::exists(file)) {
        m.text = testsupport::read_file(file);
        m.samples = exposition_samples(m.text);
    }
    return m;
}

const std::string duration = "[0-9]+\\.[0-9]{3} (\u00b5s|ms)";
const std::regex table("offset       [-+]" + duration + " \\(board clock minus PC clock\\)\n"
                       "uncertainty  " + duration + "\n"
                       "bracket      " + duration + " \\(shortest of 16 samples\\)\n"
                       "spread       " + duration + " \\(offsets over all samples\\)\n"
                       "bounds       board " + duration + " \\(default\\), PC none \\(unreadable\\)\n"
                       "verdict      pc: the PC clock's state cannot be read\n"
                       "sync         yes\n");

// The board 1.5 ms ahead: the file says so within its uncertainty, the
// table goes to standard output as ever, and the file is 0644 whatever
// the umask, with no temporary file left beside it.
TEST(brdoffset_metrics, file_holds_the_measurement)
{
    testsupport::board_dir dir;
    dir.put(offset_board(board_offset_ns));
    testsupport::temp_dir out;
    const auto m = run_metrics(out / "board.prom");
    ASSERT_EQ(m.result.status, 0) << m.result.err;
    EXPECT_EQ(m.result.err, "");
    EXPECT_TRUE(std::regex_match(m.result.out, table)) << m.result.out;
    struct stat st{};
    ASSERT_EQ(::stat((out / "board.prom").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644U);
    EXPECT_EQ(testsupport::list_dir(out.path()), std::vector<std::string>{"board.prom"});

    EXPECT_EQ(names(m.samples), "orvane_tsync_board_bound_seconds "
                                "orvane_tsync_board_offset_seconds orvane_tsync_board_offset_uncertainty_seconds "
                                "orvane_tsync_board_read_seconds orvane_tsync_board_synchronized "
                                "orvane_tsync_board_up orvane_tsync_clocks_verdict_info "
                                "orvane_tsync_last_check_timestamp_seconds ")
        << "no T0 record: no T0 metrics";
    EXPECT_EQ(m.samples.at(up), "1");
    EXPECT_EQ(m.samples.at(synchronized), "1");
    const std::int64_t o = exact_ns(m.samples.at(offset));
    const std::int64_t u = exact_ns(m.samples.at(uncertainty));
    const std::int64_t bracket = exact_ns(m.samples.at(read));
    EXPECT_LE(o - u, board_offset_ns) << m.text;
    EXPECT_GE(o + u, board_offset_ns) << m.text;
    EXPECT_EQ(u, (bracket + 1) / 2 + 1) << "half the bracket, rounded up, and the board's 1 ns";
    const std::int64_t when = exact_ns(m.samples.at(checked));
    EXPECT_GE(when, m.before_ns);
    EXPECT_LE(when, m.after_ns);
}

// A board that cannot be measured still gets its file, board_up 0 and no
// figures, so that an alert fires; the run reports as without --metrics.
// A board not synchronised is measured: board_synchronized 0, status 2.
struct board_case {
    std::string name;
    std::function<void(emu::board &)> setup; // none: no board at all
    int status;
    std::string err;
    std::string up;
    std::string synchronized; // empty: no such sample
};
void PrintTo(const board_case &c, std::ostream *os)
{
    *os << c.name;
}

class brdoffset_metrics_board : public testing::TestWithParam<board_case> {};

TEST_P(brdoffset_metrics_board, file_says_what_became_of_the_board)
{
    const board_case &c = GetParam();
    testsupport::board_dir dir;
    timing_test::put_board(dir, c.setup);
    testsupport::temp_dir out;
    const auto m = run_metrics(out / "board.prom");
    EXPECT_EQ(m.result.status, c.status) << m.result.out;
    EXPECT_EQ(m.result.err, c.err);
    EXPECT_EQ(m.samples.at(up), c.up) << m.text;
    EXPECT_EQ(m.samples.count(synchronized) ? m.samples.at(synchronized) : "", c.synchronized);
    EXPECT_EQ(m.samples.count(offset), c.up == "1" ? 1U : 0U);
    EXPECT_EQ(m.samples.count(uncertainty), c.up == "1" ? 1U : 0U);
    EXPECT_EQ(m.samples.count(read), c.up == "1" ? 1U : 0U);
    EXPECT_EQ(m.samples.count(checked), 1U);
}

std::string driver_error(const std::string &call, std::int32_t rc)
{
    return "brdoffset: " + testsupport::driver_failure_text(call, rc) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    boards, brdoffset_metrics_board,
    testing::Values(
        board_case{"no_board", nullptr, 1, driver_error("TSYNC_open", emu::rc_no_device), "0", ""},
        board_case{"read_fails",
                   [](emu::board &b) { b.faults.push_back(fault(emu::op::HW_getTime, emu::rc_timeout)); }, 1,
                   driver_error("TSYNC_HW_getTime", emu::rc_timeout), "0", ""},
        board_case{"close_fails", [](emu::board &b) { b.faults.push_back(fault(emu::op::close, emu::rc_io)); }, 1,
                   driver_error("TSYNC_close", emu::rc_io), "0", ""},
        board_case{"not_synchronised", [](emu::board &b) { b.sync = 0; }, 2, "", "1", "0"}),
    [](const auto &p) { return p.param.name; });

// A file that cannot be written fails the run once the usual output is out;
// with a failed board as well, both are said, and no temporary file stays.
struct write_case {
    std::string name;
    bool board;
    std::string file; // under the test's directory
    std::string reason;
};
void PrintTo(const write_case &c, std::ostream *os)
{
    *os << c.name;
}

class brdoffset_metrics_write : public testing::TestWithParam<write_case> {};

TEST_P(brdoffset_metrics_write, failure_to_write_is_status_1)
{
    const write_case &c = GetParam();
    testsupport::board_dir dir;
    if (c.board)
        dir.put(emu::board{});
    testsupport::temp_dir out;
    ASSERT_EQ(::mkdir((out / "taken.prom").c_str(), 0755), 0);
    const std::string file = out / c.file;
    const auto m = run_metrics(file);
    EXPECT_EQ(m.result.status, 1);
    const std::string line = "brdoffset: cannot write metrics " + file + ": " + c.reason + "\n";
    if (c.board) {
        EXPECT_TRUE(std::regex_match(m.result.out, table)) << m.result.out;
        EXPECT_EQ(m.result.err, line);
    } else {
        EXPECT_EQ(m.result.out, "");
        EXPECT_EQ(m.result.err, line + driver_error("TSYNC_open", emu::rc_no_device));
    }
    EXPECT_EQ(testsupport::list_dir(out.path()), std::vector<std::string>{"taken.prom"});
}

INSTANTIATE_TEST_SUITE_P(files, brdoffset_metrics_write,
                         testing::Values(write_case{"no_directory", true, "none/board.prom", "No such file or directory"},
                                         write_case{"a_directory", true, "taken.prom", "Is a directory"},
                                         write_case{"and_no_board", false, "none/board.prom",
                                                    "No such file or directory"}),
                         [](const auto &p) { return p.param.name; });

// Any name the classic open writes, the longest last component included:
// the temporary name beside it is shortened to fit.
TEST(brdoffset_metrics, file_of_the_longest_name_is_written)
{
    testsupport::board_dir dir;
    dir.put(offset_board(board_offset_ns));
    testsupport::temp_dir out;
    for (const std::size_t length : {250, 255}) {
        const std::string name = std::string(length - 5, 'm') + ".prom";
        const auto m = run_metrics(out / name);
        EXPECT_EQ(m.result.err, "") << length;
        EXPECT_EQ(m.result.status, 0) << length;
        EXPECT_EQ(m.samples.at(up), "1") << length;
        EXPECT_EQ(testsupport::list_dir(out.path()), std::vector<std::string>{name});
        ASSERT_EQ(::unlink((out / name).c_str()), 0);
    }
}

// ---- the T0 record -------------------------------------------------------------

// A board 0 and a record file of the test's own.
class brdoffset_metrics_record : public testing::Test {
  protected:
    void SetUp() override { dir_.put(emu::board{}); }

    void append(const std::string &text)
    {
        std::ofstream f(record_, std::ios::app | std::ios::binary);
        f << text;
    }
    metrics_run check() { return run_metrics(out_ / "board.prom", {"0"}, {"ORVANE_T0_RECORD=" + record_}); }
    // The runs by outcome and the malformed lines, as "dated no_stamp
    // board_unusable invalid error / malformed".
    static std::string counts(const metrics_run &m)
    {
        std::string c;
        for (const char *o : {"dated", "no_stamp", "board_unusable", "invalid", "error"})
            c += m.samples.at(runs(o)) + " ";
        return c + "/ " + m.samples.at(malformed);
    }

    testsupport::board_dir dir_;
    testsupport::temp_dir out_;
    const std::string record_ = out_ / "t0.jsonl";
};

TEST_F(brdoffset_metrics_record, last_run_and_counts)
{
    append(record_line({}) + record_line({.status = 2, .outcome = "no_stamp", .latency_ns = std::nullopt}) +
           record_line({.status = 1, .outcome = "error", .latency_ns = std::nullopt}) +
           record_line({.status = 0, .outcome = "board_unusable", .latency_ns = std::nullopt}) +
           record_line({.time_ns = 1796990460000000007, .status = 2, .outcome = "invalid", .latency_ns = std::nullopt}));
    const auto m = check();
    ASSERT_EQ(m.result.status, 0) << m.result.err;
    EXPECT_EQ(m.result.err, "");
    EXPECT_EQ(counts(m), "1 1 1 1 1 / 0");
    EXPECT_EQ(m.samples.at(last_time), "1796990460.000000007");
    EXPECT_EQ(m.samples.at(last_status), "2");
    EXPECT_EQ(m.samples.at(last_dated), "0");
    EXPECT_EQ(m.samples.count(last_latency), 0U) << "the run has no latency";
    EXPECT_EQ(m.samples.count(last_uncertainty), 0U);
}

// The latency's uncertainty: the offset's and the stamp's, and the send
// time's where no transmit stamp dates the send.
TEST_F(brdoffset_metrics_record, last_latency_and_its_uncertainty)
{
    append(record_line({.latency_ns = 253968, .tx = true}));
    auto m = check();
    EXPECT_EQ(m.samples.at(last_dated), "1");
    EXPECT_EQ(m.samples.at(last_status), "0");
    EXPECT_EQ(m.samples.at(last_latency), "0.000253968");
    EXPECT_EQ(m.samples.at(last_uncertainty), "0.000003276");
    append(record_line({.latency_ns = 267795, .tx = false}));
    m = check();
    EXPECT_EQ(m.samples.at(last_latency), "0.000267795");
    EXPECT_EQ(m.samples.at(last_uncertainty), "0.000017103");
}

// Rehearsals on the emulated board are counted under emulated="true", and
// their last run is theirs alone: the lab's last run (a line written before
// the key, or one that says false) is the lab's last-run series.
TEST_F(brdoffset_metrics_record, rehearsals_are_counted_apart_with_a_last_run_of_their_own)
{
    append(record_line({.time_ns = 1, .emulated = false}) +
           record_line({.time_ns = 2, .status = 2, .outcome = "no_stamp", .emulated = true}) +
           record_line({.time_ns = 3, .status = 1, .outcome = "error", .latency_ns = std::nullopt}) +
           record_line({.time_ns = 4, .status = 0, .emulated = true}) +
           record_line({.time_ns = 5, .status = 3, .outcome = "board_unusable", .emulated = true}));
    const auto m = check();
    ASSERT_EQ(m.result.status, 0) << m.result.err;
    EXPECT_EQ(counts(m), "1 0 0 0 1 / 0");
    std::string emulated;
    for (const char *o : {"dated", "no_stamp", "board_unusable", "invalid", "error"})
        emulated += m.samples.at(runs(o, true)) + " ";
    EXPECT_EQ(emulated, "1 1 1 0 0 ");
    const auto rehearsal = [](const std::string &series) {
        return testsupport::replace_all(series, "emulated=\"false\"", "emulated=\"true\"");
    };
    EXPECT_EQ(m.samples.at(last_time), "0.000000003");
    EXPECT_EQ(m.samples.at(last_status), "1");
    EXPECT_EQ(m.samples.at(last_dated), "0");
    EXPECT_EQ(m.samples.count(last_latency), 0U);
    EXPECT_EQ(m.samples.at(rehearsal(last_time)), "0.000000005");
    EXPECT_EQ(m.samples.at(rehearsal(last_status)), "3");
    EXPECT_EQ(m.samples.at(rehearsal(last_dated)), "0");
}

// The lab's last run stays known however many rehearsals follow it, counted
// afresh or carried from check to check; a record begun anew without one
// has none.
TEST_F(brdoffset_metrics_record, last_run_of_the_lab_stays_behind_any_number_of_rehearsals)
{
    std::string rehearsals;
    for (int i = 0; i < 400; ++i)
        rehearsals += record_line({.time_ns = 1000 + i, .emulated = true});
    append(record_line({.time_ns = 7, .status = 2, .outcome = "no_stamp"}) + rehearsals);
    ASSERT_GT(rehearsals.size(), 256U * 1024) << "more than a look back from the end would reach";
    auto m = check();
    EXPECT_EQ(m.samples.at(last_time), "0.000000007");
    EXPECT_EQ(m.samples.at(last_dated), "0");
    append(rehearsals);
    m = check();
    EXPECT_EQ(m.samples.at(last_time), "0.000000007") << "carried from the check before";
    EXPECT_EQ(m.samples.at(runs("dated", true)), "800");
    ASSERT_EQ(::rename(record_.c_str(), (out_ / "t0.jsonl.1").c_str()), 0);
    append(record_line({.time_ns = 9, .emulated = true}));
    m = check();
    EXPECT_EQ(m.samples.count(last_time), 0U) << m.text;
    EXPECT_EQ(m.samples.count(last_dated), 0U) << "no lab run: no alert on it";
    EXPECT_EQ(counts(m), "0 0 0 0 0 / 0");
}

// A state whose last run does not lead to a run of its kind (doctored, or
// the record changed in place before its last lines) names no last run.
TEST_F(brdoffset_metrics_record, last_run_end_that_leads_nowhere_names_none)
{
    append(record_line({.time_ns = 7}) + record_line({.time_ns = 8, .emulated = true}));
    auto m = check();
    EXPECT_EQ(m.samples.at(last_time), "0.000000007");
    const std::string file = out_ / "board.prom";
    const std::regex last_end(" last_end=([0-9]+) ");
    std::smatch end;
    ASSERT_TRUE(std::regex_search(m.text, end, last_end)) << m.text;
    for (const std::string doctored : {"1", "5", "999999999"}) {
        testsupport::write_file(file, std::regex_replace(m.text, last_end, " last_end=" + doctored + " "));
        const auto d = check();
        EXPECT_EQ(d.result.status, 0) << doctored << d.result.err;
        EXPECT_EQ(d.samples.count(last_time), 0U) << doctored;
        EXPECT_EQ(counts(d), "1 0 0 0 0 / 0") << doctored;
    }
    // The rehearsal's end as the lab's: not a run of the lab's.
    const std::regex emulated_end(" emulated_last_end=([0-9]+)");
    std::smatch e;
    ASSERT_TRUE(std::regex_search(m.text, e, emulated_end)) << m.text;
    testsupport::write_file(file, std::regex_replace(m.text, last_end, " last_end=" + e[1].str() + " "));
    EXPECT_EQ(check().samples.count(last_time), 0U);
}

// Each check reads only the lines added since the one before: the counts
// come from the file's carried state, as a doctored state shows.
TEST_F(brdoffset_metrics_record, counts_go_on_from_the_last_check)
{
    append(record_line({}) + record_line({}) + "not a run\n");
    auto m = check();
    EXPECT_EQ(counts(m), "2 0 0 0 0 / 1");
    const std::string file = out_ / "board.prom";
    testsupport::write_file(file, testsupport::replace_all(m.text, " dated=2 ", " dated=1002 "));
    append(record_line({.status = 2, .outcome = "no_stamp", .latency_ns = std::nullopt}));
    m = check();
    EXPECT_EQ(counts(m), "1002 1 0 0 0 / 1");
    m = check();
    EXPECT_EQ(counts(m), "1002 1 0 0 0 / 1") << "nothing added, nothing counted";
    // A state that does not read is no state: everything counted afresh.
    testsupport::write_file(file, testsupport::replace_all(m.text, " dated=1002 ", " dated=x "));
    m = check();
    EXPECT_EQ(counts(m), "2 1 0 0 0 / 1");
}

// A record renamed away and a new one begun, or one cut short: counted
// afresh, once.
TEST_F(brdoffset_metrics_record, replaced_or_truncated_record_is_counted_afresh)
{
    append(record_line({}) + record_line({}) + record_line({}));
    EXPECT_EQ(counts(check()), "3 0 0 0 0 / 0");
    ASSERT_EQ(::rename(record_.c_str(), (out_ / "t0.jsonl.1").c_str()), 0);
    append(record_line({.status = 1, .outcome = "error", .latency_ns = std::nullopt}));
    EXPECT_EQ(counts(check()), "0 0 0 0 1 / 0");
    ASSERT_EQ(::truncate(record_.c_str(), 0), 0);
    append(record_line({}));
    EXPECT_EQ(counts(check()), "1 0 0 0 0 / 0");
    // Cut and grown again past where the last check stopped, but not at a
    // line end there.
    ASSERT_EQ(::truncate(record_.c_str(), 0), 0);
    append("x" + record_line({}) + record_line({}));
    EXPECT_EQ(counts(check()), "1 0 0 0 0 / 1");
}

// Cut in place and written again past where the last check stopped, with a
// line end just there: the bytes before that offset are no longer those
// counted, and the record is counted afresh.
TEST_F(brdoffset_metrics_record, truncated_and_regrown_past_the_offset_is_counted_afresh)
{
    const std::string dated = record_line({});
    const std::string error = record_line({.status = 1, .outcome = "error"});
    const std::string counted = dated + dated + dated;
    append(counted);
    EXPECT_EQ(counts(check()), "3 0 0 0 0 / 0");
    ASSERT_EQ(::truncate(record_.c_str(), 0), 0);
    // Two runs, then a line of garbage that ends where the counted lines did.
    const std::string regrown = error + error + std::string(counted.size() - 2 * error.size() - 1, 'x') + "\n";
    ASSERT_EQ(regrown.size(), counted.size());
    append(regrown + dated);
    EXPECT_EQ(counts(check()), "1 0 0 0 2 / 1");
}

// A link at the record's name is not read: zeromark writes no record
// through one either.
TEST_F(brdoffset_metrics_record, link_at_the_record_name_is_not_followed)
{
    const std::string real = out_ / "real.jsonl";
    testsupport::write_file(real, record_line({}));
    ASSERT_EQ(::symlink(real.c_str(), record_.c_str()), 0);
    const auto m = check();
    EXPECT_EQ(m.result.status, 0);
    EXPECT_EQ(m.result.err,
              "brdoffset: warning: cannot read T0 record " + record_ + ": a symbolic link, not followed\n");
    EXPECT_EQ(m.samples.count(runs("dated")), 0U);
    EXPECT_EQ(m.samples.at(up), "1");
}

// A line still being written is neither counted nor the last run until its
// line end comes.
TEST_F(brdoffset_metrics_record, unfinished_line_waits_for_its_end)
{
    append(record_line({}));
    const std::string next = record_line({.time_ns = 1796990520000000000, .status = 2, .outcome = "no_stamp"});
    append(next.substr(0, 300));
    auto m = check();
    EXPECT_EQ(counts(m), "1 0 0 0 0 / 0");
    EXPECT_EQ(m.samples.at(last_dated), "1");
    append(next.substr(300));
    m = check();
    EXPECT_EQ(counts(m), "1 1 0 0 0 / 0");
    EXPECT_EQ(m.samples.at(last_dated), "0");
    EXPECT_EQ(m.samples.at(last_time), "1796990520");
}

// Lines that are no runs are counted apart and never taken for the last
// run; an overlong line is one malformed line, however long; an empty line
// (after `dated`, which ends in its line end) is no line at all.
TEST_F(brdoffset_metrics_record, malformed_lines_are_counted_apart)
{
    std::string dated = record_line({});
    std::string unknown = testsupport::replace_all(record_line({}), "\"dated\"", "\"postponed\"");
    append(std::string(200000, '{') + "\n" + dated + "\n" + "{\"time_ns\": 1, \"status\": 0, \"outcome\": \"dated\"\n" +
           unknown + dated.substr(0, dated.size() - 2) + ", \"status\": 2}\n");
    const auto m = check();
    EXPECT_EQ(counts(m), "1 0 0 0 0 / 4");
    EXPECT_EQ(m.samples.at(last_dated), "1");
    EXPECT_EQ(m.samples.at(last_time), "1796990400.226874113");
}

// Without a record, and for any board but 0, no T0 metrics; a record that
// does not exist yet has no runs; one that cannot be read is warned of.
TEST_F(brdoffset_metrics_record, record_off_missing_or_unreadable)
{
    dir_.put(emu::board{}, 1);
    append(record_line({}));
    const std::string file = out_ / "board.prom";
    auto m = run_metrics(file, {"0"}, {"ORVANE_T0_RECORD="});
    EXPECT_EQ(m.samples.count(runs("dated")), 0U);
    m = run_metrics(file, {"1"}, {"ORVANE_T0_RECORD=" + record_});
    EXPECT_EQ(m.result.err, "");
    EXPECT_EQ(m.samples.count("orvane_tsync_t0_runs_total{board=\"1\",emulated=\"false\",outcome=\"dated\"}"), 0U)
        << m.text;
    EXPECT_EQ(m.samples.count("orvane_tsync_board_up{board=\"1\"}"), 1U) << m.text;

    m = run_metrics(file, {"0"}, {"ORVANE_T0_RECORD=" + (out_ / "none.jsonl")});
    EXPECT_EQ(m.result.err, "");
    EXPECT_EQ(counts(m), "0 0 0 0 0 / 0");
    EXPECT_EQ(m.samples.count(last_dated), 0U);

    m = run_metrics(file, {"0"}, {"ORVANE_T0_RECORD=" + out_.path()});
    EXPECT_EQ(m.result.status, 0);
    EXPECT_EQ(m.result.err, "brdoffset: warning: cannot read T0 record " + out_.path() + ": Is a directory\n");
    EXPECT_EQ(m.samples.count(runs("dated")), 0U);
    EXPECT_EQ(m.samples.at(up), "1");
}

// Where ORVANE_T0_RECORD is not set, the configuration file decides, as
// for zeromark; a malformed one is warned of.
TEST_F(brdoffset_metrics_record, record_from_the_configuration_file)
{
    append(record_line({}));
    const std::string config = out_ / "zeromark.conf";
    testsupport::write_file(config, "# the lab's record\nrecord = " + record_ + "\n");
    const std::string file = out_ / "board.prom";
    auto m = run_metrics(file, {"0"}, {"ORVANE_ZEROMARK_CONFIG=" + config}, {"ORVANE_T0_RECORD"});
    EXPECT_EQ(m.result.err, "");
    EXPECT_EQ(counts(m), "1 0 0 0 0 / 0");
    testsupport::write_file(config, "recrod = " + record_ + "\n");
    m = run_metrics(file, {"0"}, {"ORVANE_ZEROMARK_CONFIG=" + config}, {"ORVANE_T0_RECORD"});
    EXPECT_EQ(m.result.status, 0);
    EXPECT_EQ(m.result.err, "brdoffset: warning: configuration " + config +
                                ":1: unknown setting 'recrod' (the settings are 'record', 'strict', "
                                "'time_code_accuracy'); no T0 record kept\n");
    EXPECT_EQ(m.samples.count(runs("dated")), 0U);
}

} // namespace
