// The PC clock's state through the kernel itself: the kernel's NTP state
// set with adjtimex (the status word, the maximum and estimated errors,
// never the time), the emulated board set to each failure a lab meets (a
// time code an hour off, a wrong year, a leap second, plain drift), and in
// each case zeromark's record and warning, brdoffset's verdict and status,
// and the metrics. The state belongs to the whole machine: these tests run
// alone, and the guard puts it back however they end (ntp_setting.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <sys/timex.h>

#include "board.hpp"
#include "clock.hpp"
#include "ntp_setting.hpp"
#include "pc_clock_pin.hpp"
#include "record_support.hpp"
#include "timing_support.hpp"

namespace {

using timing_test::integer;

constexpr std::int64_t ms = 1'000'000, s = 1'000'000'000, hour = 3600 * s, day = 24 * hour;

// The board's year set one too far, its day of the year kept: as many days
// ahead as this year has.
std::int64_t one_year_ns()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int year = utc.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return (leap ? 366 : 365) * day;
}

const zmtest::ntp_state synchronised_1ms{0, 1'000, 100};
const zmtest::ntp_state unsynchronised_100ms{STA_UNSYNC, 100'000, 10'000};
// An NTP daemon stopped long ago: the kernel has grown the maximum error to
// its limit and calls the clock unsynchronised.
const zmtest::ntp_state unsynchronised_16s{STA_UNSYNC, 16'000'000, 16'000'000};

const std::string unsynchronised_warning = "zeromark: warning: the kernel calls the PC clock unsynchronised "
                                           "\\(maximum error [0-9.]+ s\\): the PC date has no bound against "
                                           "true time\n";
std::string disagreement_warning(const std::string &why)
{
    return "zeromark: warning: the board and PC clocks disagree beyond their bounds \\(board minus PC \\+[0-9.]+ "
           "s\\): " +
           why + "\n";
}
const std::string tighter = "time_code_or_board: the PC clock is synchronised far tighter than the disagreement";

struct kernel_case {
    const char *name;
    zmtest::ntp_state pc;
    std::int64_t (*board_offset_ns)();
    std::string zeromark_err; // a regular expression
    std::string pc_bound_source;
    std::string disagree, verdict, hint; // as JSON writes them
    std::string explanation;             // brdoffset's verdict line
    int brdoffset_status;
};
void PrintTo(const kernel_case &c, std::ostream *os)
{
    *os << c.name;
}

class pc_clock_kernel : public testing::TestWithParam<kernel_case> {
  protected:
    void SetUp() override { testsupport::use_kernel_pc_clock_state(); }
};

// A board that stamps the T0 pulse, its clock offset from the system's.
void put_board(const std::string &dir, std::int64_t offset_ns)
{
    emu::board b;
    b.clock.offset_ns = offset_ns;
    b.hw_ts_enabled = true;
    b.inputs[0].ts_enabled = true;
    b.inputs[0].edge = emu::edge_rising;
    ASSERT_NO_THROW(emu::write_new_image(emu::image_path(dir, 0), b));
}

testsupport::result brdoffset(const std::string &dir, std::vector<std::string> args)
{
    testsupport::command cmd;
    cmd.program = testsupport::bin("brdoffset");
    cmd.argv = {"brdoffset"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir, "ORVANE_ZEROMARK_CONFIG=" + dir + "/no.conf", "ORVANE_T0_RECORD="};
    return testsupport::run(cmd);
}

void judge(const kernel_case &c, zmtest::ntp_setting &ntp);

TEST_P(pc_clock_kernel, zeromark_brdoffset_and_the_metrics_judge_the_clocks)
{
    const long start = zmtest::monotonic_s();
    zmtest::ntp_state before;
    {
        zmtest::ntp_setting ntp;
        TEST_NEEDS(ntp.lack());
        before = ntp.before();
        judge(GetParam(), ntp);
    }
    // Whoever takes the state next finds it as it was, the maximum error
    // grown no more than the kernel grows it meanwhile.
    const auto after = zmtest::ntp_state_at_rest();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, before.status);
    EXPECT_EQ(after->estimated_error_us, before.estimated_error_us);
    EXPECT_GE(after->maximum_error_us, before.maximum_error_us);
    EXPECT_LE(after->maximum_error_us, zmtest::aged(before, (orvane::monotonic_ns() - start) / s + 2).maximum_error_us);
}

void judge(const kernel_case &c, zmtest::ntp_setting &ntp)
{
    testsupport::temp_dir dir;
    put_board(dir.path(), c.board_offset_ns());
    const std::string address = testsupport::own_loopback_address();
    auto mbemu = zmrec::start_mbemu(dir.path(), address, 1);
    ASSERT_EQ(mbemu.port, 55555) << testsupport::read_file(mbemu.log_path);
    const std::string record = dir / "t0.jsonl";
    const std::string metrics = dir / "board.prom";

    // Set right before the runs: the kernel grows the maximum error by
    // 500 us a second, which no row comes near to turning.
    ntp.set(c.pc);
    const auto z = testsupport::run(zmrec::zeromark(dir.path(), {address, dir / "t0"}, {"ORVANE_T0_RECORD=" + record}));
    const auto j = brdoffset(dir.path(), {"--json", "0"});
    const auto t = brdoffset(dir.path(), {"--metrics", metrics, "0"});
    mbemu.done.wait();

    // zeromark: its status and T0 file as ever, its warning, its record.
    EXPECT_EQ(z.status, 0) << z.err;
    EXPECT_TRUE(std::regex_match(z.err, std::regex(c.zeromark_err))) << z.err;
    EXPECT_NE(z.out.find("Putting PC system clock T0  ("), std::string::npos) << z.out;
    const std::string t0 = testsupport::exists(dir / "t0") ? testsupport::read_file(dir / "t0") : "";
    EXPECT_EQ(std::count(t0.begin(), t0.end(), '\n'), 2) << t0;
    const auto lines = zmrec::records(record);
    ASSERT_EQ(lines.size(), 1U);
    const auto &r = lines[0];
    EXPECT_EQ(r.at("outcome"), "\"dated\"");
    EXPECT_EQ(r.at("pc_clock.sync"), c.pc.status & STA_UNSYNC ? "false" : "true");
    EXPECT_EQ(integer(r, "pc_clock.estimated_error_ns"), c.pc.estimated_error_us * 1000);
    EXPECT_GE(integer(r, "pc_clock.maximum_error_ns").value_or(0), c.pc.maximum_error_us * 1000);
    EXPECT_EQ(r.at("pc_bound_source"), "\"" + c.pc_bound_source + "\"");
    EXPECT_EQ(r.at("pc_bound_ns") == "null", c.pc_bound_source != "kernel");
    EXPECT_EQ(r.at("t0_bound_ns"), "10001") << "the default accuracy and the board's 1 ns";
    EXPECT_EQ(r.at("t0_bound_source"), "\"default\"");
    EXPECT_EQ(r.at("disagree"), c.disagree);
    EXPECT_EQ(r.at("verdict"), c.verdict);
    EXPECT_EQ(r.at("hint"), c.hint);

    // brdoffset: the same judgement, and status 2 on a disagreement.
    EXPECT_EQ(j.status, c.brdoffset_status) << j.out << j.err;
    EXPECT_EQ(j.err, "");
    const auto o = timing_test::json_objects(j.out);
    ASSERT_EQ(o.size(), 1U) << j.out;
    EXPECT_EQ(o[0].at("disagree"), c.disagree);
    EXPECT_EQ(o[0].at("verdict"), c.verdict);
    EXPECT_EQ(o[0].at("hint"), c.hint);
    EXPECT_EQ(o[0].at("pc_bound_source"), "\"" + c.pc_bound_source + "\"");
    EXPECT_EQ(o[0].at("problems"), c.disagree == "true" ? "[\"disagree\"]" : "[]");
    EXPECT_EQ(t.status, c.brdoffset_status) << t.out << t.err;
    EXPECT_NE(t.out.find("\nverdict      " + c.explanation + "\n"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.ends_with("\nproblem      disagree: the board and PC clocks disagree beyond their bounds\n"),
              c.disagree == "true")
        << t.out;

    // The metrics: the PC clock's state and the verdict.
    const auto m = timing_test::exposition_samples(testsupport::read_file(metrics));
    EXPECT_EQ(m.at("orvane_tsync_pc_clock_synchronized{board=\"0\"}"), c.pc.status & STA_UNSYNC ? "0" : "1");
    EXPECT_GE(timing_test::exact_ns(m.at("orvane_tsync_pc_clock_maximum_error_seconds{board=\"0\"}")),
              c.pc.maximum_error_us * 1000);
    const std::string disagree = "orvane_tsync_clocks_disagree{board=\"0\"}";
    if (c.disagree == "null")
        EXPECT_EQ(m.count(disagree), 0U);
    else
        EXPECT_EQ(m.at(disagree), c.disagree == "true" ? "1" : "0");
    std::string verdict = "orvane_tsync_clocks_verdict_info{board=\"0\",verdict=" + c.verdict;
    if (c.hint != "null")
        verdict += ",hint=" + c.hint;
    EXPECT_EQ(m.count(verdict + "}"), 1U) << testsupport::read_file(metrics);
}

std::int64_t none()
{
    return 0;
}

const kernel_case kernel_cases[] = {
    {"pc_unsynchronised", unsynchronised_100ms, none, unsynchronised_warning, "no_sync", "null", "\"pc\"", "null",
     "pc: the PC clock is not synchronised", 0},
    {"board_an_hour_ahead", synchronised_1ms, [] { return 1 * hour; },
     disagreement_warning(tighter + "; a whole number of hours: likely a zone error"), "kernel", "true",
     "\"time_code_or_board\"", "\"zone\"", tighter + "; a whole number of hours: likely a zone error", 2},
    {"board_a_year_ahead", synchronised_1ms, one_year_ns,
     disagreement_warning(tighter + "; a whole year: likely a wrong year setting"), "kernel", "true",
     "\"time_code_or_board\"", "\"year\"", tighter + "; a whole year: likely a wrong year setting", 2},
    {"board_a_second_ahead", synchronised_1ms, [] { return 1 * s; },
     disagreement_warning(tighter + "; whole seconds: likely a leap second handled differently"), "kernel", "true",
     "\"time_code_or_board\"", "\"leap second\"", tighter + "; whole seconds: likely a leap second handled differently",
     2},
    {"board_200us_ahead", synchronised_1ms, [] { return 200 * ms / 1000; }, "", "kernel", "false", "\"agree\"", "null",
     "agree: the offset lies within the two bounds", 0},
    // Plain drift: the PC's daemon stopped, its clock 2 s off the board's.
    {"pc_drifted_two_seconds", unsynchronised_16s, [] { return 2 * s; }, unsynchronised_warning, "no_sync", "null",
     "\"pc\"", "null", "pc: the PC clock is not synchronised", 0},
};

INSTANTIATE_TEST_SUITE_P(cases, pc_clock_kernel, testing::ValuesIn(kernel_cases),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
