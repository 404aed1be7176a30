// zeromark as a user runs it: the built program against an emulated board in
// a fresh directory and a listening motherboard on port 55555 of a loopback
// address of the test's own; stdout, stderr, status, the T0 file, the
// board's call log and what went on the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "board.hpp"
#include "classic_open.hpp"
#include "clock.hpp"
#include "emuboard.hpp"
#include "lab_users.hpp"
#include "motherboard.hpp"
#include "orvane_core.hpp"
#include "small_tmpfs.hpp"
#include "testsupport.hpp"
#include "timing_support.hpp"
#include "tsync.hpp"

namespace {

using testsupport::bin;
using testsupport::calls_of;
using testsupport::replace_all;
using timing_test::integer;

const std::string usage = "\n"
                          " usage :\n"
                          "         orvane_t0   motherboard_ip   [t0_filename]\n"
                          "\n"
                          "         ex1 : orvane_t0  192.168.1.101\n"
                          "         ex2 : orvane_t0  192.168.1.101  ~/.orvane_t0\n"
                          "\n";
// {addr} is the motherboard's address, the test's own.
const std::string announce = "Sending T0 signal to {addr}\n";
const std::string sent_trace = "initialize\nset_connection {addr} 0 55555\nsend 8 bytes\nfinalize\n";
const std::string silent_trace = "initialize\nfinalize\n";
const std::string old_t0 = "2020-01-01_00:00:00.000000_UTC  # Irig_b clock\n2020-01-01_00:00:00.000000 # System clock\n";
const std::string pc_report = "Putting PC system clock T0  (";

// 2026-12-11 12:00:00.123456789 UTC, day 345.
constexpr emu::stamp noon{2026, 345, 12, 0, 0, 123456789, 1};

emu::fault_rule fault(emu::op o, std::uint32_t skip = 0, std::int32_t rc = emu::rc_io)
{
    return emu::fault_rule{o, rc, skip, 1};
}

// A board ready for the T0 run: time-stamping on for input 0.
void make_board(const std::string &dir, const std::vector<emu::fault_rule> &faults = {})
{
    emu::board b;
    b.hw_ts_enabled = true;
    b.inputs[0].ts_enabled = true;
    b.faults = faults;
    ASSERT_NO_THROW(emu::write_new_image(emu::image_path(dir, 0), b));
}

// Puts a stamp into the board's store, where there is a board (a run
// without one has none to take it).
void push(const std::string &dir, const emu::stamp &s)
{
    (void)testsupport::board_failure_of([&] {
        emu::update_image(emu::image_path(dir, 0), [&](emu::board &b) {
            b.store.push_back(s);
            return true;
        });
    });
}

// Local civil time "YYYY-MM-DD_HH:MM:SS.ffffff" in zone tz to ns since 1970.
std::int64_t local_ns(const std::string &image, const std::string &tz)
{
    std::tm tm{};
    long micros = 0;
    if (std::sscanf(image.c_str(), "%d-%d-%d_%d:%d:%d.%ld", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &micros) != 7)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", tz.c_str(), 1);
    tzset();
    const std::time_t t = std::mktime(&tm);
    old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    tzset();
    return static_cast<std::int64_t>(t) * 1'000'000'000 + micros * 1000;
}

// What one run left behind.
struct outcome {
    testsupport::result r;
    std::vector<testsupport::received> datagrams;
    std::string trace;
    std::vector<std::string> pc_images; // every PC image found, replaced by {pc}
    std::string address;                // the motherboard's, replaced by {addr}
    std::int64_t started_ns = 0;        // CLOCK_REALTIME when zeromark was started
};

struct run_options {
    std::vector<std::string> args; // after the program name; "{addr}" the motherboard's address
    std::optional<emu::stamp> stamp; // pushed when the datagram arrives
    std::string tz = "UTC";
    std::string cwd;
    std::string stdout_path;
    bool close_stdout = false;
    bool no_stdout = false;
    bool permissions_bind = false; // also for root
    std::vector<std::string> as;   // runs zeromark through this (setpriv ...)
    std::vector<std::string> env;  // "NAME=value" besides the run's own
};

// The PC image is the clock: kept aside in seen and checked apart.
void mask_pc(std::string &out, std::vector<std::string> &seen)
{
    for (auto p = out.find(pc_report); p != std::string::npos; p = out.find(pc_report, p)) {
        p += pc_report.size();
        seen.push_back(out.substr(p, 26));
        out.replace(p, 26, "{pc}");
    }
}

// The motherboard's address in the output and the trace is replaced by {addr}.
outcome run_zeromark(const testsupport::temp_dir &dir, const run_options &o)
{
    outcome res;
    testsupport::motherboard mb([&](const testsupport::received &) {
        if (o.stamp)
            push(dir.path(), *o.stamp);
    });
    testsupport::command cmd;
    cmd.program = bin("zeromark");
    cmd.argv = {"zeromark"};
    if (!o.as.empty()) {
        cmd.program = o.as.front();
        cmd.argv = o.as;
        cmd.argv.push_back(bin("zeromark"));
    }
    for (const auto &a : o.args)
        cmd.argv.push_back(replace_all(a, "{addr}", mb.address()));
    // No T0 record unless the test asks for one, whatever this machine's
    // configuration says.
    cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir.path(), "ORVANE_CORE_TRACE=" + dir / "trace", "TZ=" + o.tz,
                   "ORVANE_ZEROMARK_CONFIG=" + dir / "no-such.conf"};
    cmd.env_unset = {"ORVANE_T0_RECORD", "ORVANE_ZEROMARK_STRICT"};
    cmd.env_set.insert(cmd.env_set.end(), o.env.begin(), o.env.end());
    cmd.cwd = o.cwd;
    cmd.stdout_path = o.stdout_path;
    cmd.close_stdout = o.close_stdout;
    cmd.no_stdout = o.no_stdout;
    cmd.other_user = !o.as.empty();
    cmd.timeout = std::chrono::milliseconds(10000);
    res.started_ns = orvane::realtime_ns();
    res.r = testsupport::run(o.permissions_bind ? testsupport::with_permissions(cmd) : cmd);
    res.datagrams = mb.finish();
    res.address = mb.address();
    if (testsupport::exists(dir / "trace"))
        res.trace = replace_all(testsupport::read_file(dir / "trace"), mb.address(), "{addr}");
    res.r.out = replace_all(res.r.out, mb.address(), "{addr}");
    res.r.err = replace_all(res.r.err, mb.address(), "{addr}");
    mask_pc(res.r.out, res.pc_images);
    return res;
}

// The PC image (local time in zone tz) was read while the run lasted and
// before the datagram arrived: bounded by the run's start (to the
// microsecond the image keeps) and the kernel's receive time, with no
// margin that a loaded machine could exhaust.
void expect_read_before_the_send(const outcome &res, const std::string &pc, const std::string &tz)
{
    ASSERT_EQ(res.datagrams.size(), 1U);
    const std::int64_t sent = local_ns(pc, tz);
    EXPECT_GE(sent, res.started_ns / 1000 * 1000) << pc;
    EXPECT_LE(sent, res.datagrams[0].realtime_ns) << pc;
}

// The T0 file with its PC image replaced by {pc}, after checking it is the
// report's.
std::string masked_file(const std::string &content, const outcome &res)
{
    const auto nl = content.find('\n');
    if (res.pc_images.empty() || nl == std::string::npos || content.size() < nl + 27)
        return content;
    const std::string pc = content.substr(nl + 1, 26);
    EXPECT_EQ(pc, res.pc_images.front());
    return content.substr(0, nl + 1) + "{pc}" + content.substr(nl + 27);
}

// ---- the outcome rows ----------------------------------------------------

struct run_case {
    std::string name;
    std::vector<std::string> args;     // "{dir}" is the test's directory, "{addr}" the motherboard's address
    std::optional<emu::stamp> stamp;   // taken by the board when the command arrives
    std::vector<emu::fault_rule> faults;
    bool board = true;                 // a board image exists
    std::string out;                   // "{dir}" the directory, "{pc}" the PC image
    std::string err;
    int status = 0;
    std::string trace = sent_trace;
    std::string calls;                 // the board's call log afterwards
    std::optional<std::string> file;   // {dir}/t0 afterwards; none: the old content
    std::string outcome;               // the T0 record's word for it; empty: no record
    int strict = 1;                    // the status with the strict status on
};

void PrintTo(const run_case &c, std::ostream *os) { *os << c.name; }
std::string case_name(const testing::TestParamInfo<run_case> &p) { return p.param.name; }

const std::string drained = "open HW_getTsData close";
const std::string full_calls = drained + " open HW_getTsSingle close";
const std::string noon_line = "  345, 2026 12:00:00.123456789, Sync\n";
const std::string noon_report = "Putting IRIG_B date T0  (2026-12-11_12:00:00.123456_UTC)  to {dir}/t0\n"
                                "Putting PC system clock T0  ({pc})  to {dir}/t0\n";
const std::string noon_file = "2026-12-11_12:00:00.123456_UTC  # Irig_b clock\n{pc} # System clock\n";
std::string open_failed(int rc) { return "HW_GetTsSingle: !Could not open </dev/tsyncpci0> : rc <" + std::to_string(rc) + ">\n"; }

// What zeromark says on standard error when a run took no date, or one to
// be wary of.
const std::string no_stamp_err =
    "zeromark: no time stamp arrived within 0.1 s of the T0 command (a wrong address, the motherboard off, the T0 "
    "cable out, or time-stamping off on the board?); no T0 date was taken\n";
const std::string no_sync_err = "zeromark: warning: the board was not synchronised to IRIG-B when it took the T0 "
                                "stamp; the date is its free-running clock's\n";
std::string unusable_err(const std::string &call, int rc, bool with_file, const std::string &hint = "")
{
    return "zeromark: board not usable: " + testsupport::driver_failure_text(call, rc) + "\n" + hint +
           "zeromark: the T0 command was sent, but no T0 date was taken\n" +
           (with_file ? "zeromark: T0 file {dir}/t0 left as it was\n" : "");
}
const std::string access_hint = testsupport::access_hint_line("zeromark");
const std::string no_data_line = "TSYNC_BoardHandle :  No data\n";

const std::vector<run_case> run_cases = {
    {"no_argument", {}, noon, {}, true, usage, "", 1, silent_trace, "", std::nullopt, "", 1},
    {"board_missing", {"{addr}", "{dir}/t0"}, noon, {}, false, announce,
     unusable_err("TSYNC_open", emu::rc_no_device, true), 0, sent_trace, "", std::nullopt, "board_unusable", 3},
    {"board_missing_one_argument", {"{addr}"}, noon, {}, false, announce,
     unusable_err("TSYNC_open", emu::rc_no_device, false), 0, sent_trace, "", std::nullopt, "board_unusable", 3},
    {"drain_open_fails", {"{addr}", "{dir}/t0"}, noon, {fault(emu::op::open)}, true, announce,
     unusable_err("TSYNC_open", emu::rc_io, true), 0, sent_trace, "open=10", std::nullopt, "board_unusable", 3},
    {"drain_fails", {"{addr}", "{dir}/t0"}, noon, {fault(emu::op::HW_getTsData)}, true, announce,
     unusable_err("TSYNC_HW_getTsData", emu::rc_io, true), 0, sent_trace, "open HW_getTsData=10 close", std::nullopt,
     "board_unusable", 3},
    {"drain_close_fails", {"{addr}", "{dir}/t0"}, noon, {fault(emu::op::close)}, true, announce,
     unusable_err("TSYNC_close", emu::rc_io, true), 0, sent_trace, "open HW_getTsData close=10", std::nullopt,
     "board_unusable", 3},
    // An access refused: what to do about it follows the failure.
    {"drain_access_refused", {"{addr}", "{dir}/t0"}, noon, {fault(emu::op::open, 0, emu::rc_access)}, true, announce,
     unusable_err("TSYNC_open", emu::rc_access, true, access_hint), 0, sent_trace, "open=2", std::nullopt,
     "board_unusable", 3},
    {"read_access_refused", {"{addr}", "{dir}/t0"}, noon, {fault(emu::op::open, 1, emu::rc_access)}, true,
     announce + open_failed(emu::rc_access), access_hint, 2, sent_trace, drained + " open=2", std::nullopt, "invalid",
     2},
    {"open_fails_after_send", {"{addr}", "{dir}/t0"}, noon, {fault(emu::op::open, 1)}, true,
     announce + open_failed(emu::rc_io), "", 2, sent_trace, drained + " open=10", std::nullopt, "invalid", 2},
    {"read_fails", {"{addr}", "{dir}/t0"}, noon, {fault(emu::op::HW_getTsSingle)}, true,
     announce + "  Error: " + emu::rc_text(emu::rc_io) + ".\n", "", 2, sent_trace,
     drained + " open HW_getTsSingle=10 close", std::nullopt, "invalid", 2},
    {"close_fails", {"{addr}", "{dir}/t0"}, noon, {fault(emu::op::close, 1)}, true,
     announce + noon_line + "HW_GetTsSingle: error closing </dev/tsyncpci0> rc: <10>\n", "", 2, sent_trace,
     drained + " open HW_getTsSingle close=10", std::nullopt, "invalid", 2},
    // The failed close decides: not valid, as before, whatever the store held.
    {"close_fails_after_no_data", {"{addr}", "{dir}/t0"}, std::nullopt, {fault(emu::op::close, 1)}, true,
     announce + no_data_line + "HW_GetTsSingle: error closing </dev/tsyncpci0> rc: <10>\n", "", 2, sent_trace,
     drained + " open HW_getTsSingle close=10", std::nullopt, "invalid", 2},
    {"one_argument", {"{addr}"}, noon, {}, true, announce + noon_line, "", 0, sent_trace, full_calls,
     std::nullopt, "dated", 0},
    {"two_arguments", {"{addr}", "{dir}/t0"}, noon, {}, true, announce + noon_line + noon_report, "", 0,
     sent_trace, full_calls, noon_file, "dated", 0},
    {"more_arguments", {"{addr}", "{dir}/t0", "{dir}/other", "x"}, noon, {}, true,
     announce + noon_line + noon_report, "", 0, sent_trace, full_calls, noon_file, "dated", 0},
    // No stamp: nothing dated, the old T0 file stays.
    {"no_data", {"{addr}", "{dir}/t0"}, std::nullopt, {}, true, announce + no_data_line, no_stamp_err, 2,
     sent_trace, full_calls, std::nullopt, "no_stamp", 2},
    {"no_data_one_argument", {"{addr}"}, std::nullopt, {}, true, announce + no_data_line, no_stamp_err, 2,
     sent_trace, full_calls, std::nullopt, "no_stamp", 2},
    // 999999967 ns comes out as 999999881: six nines, no carry. Without
    // sync the stamp is written, with a warning.
    {"just_below_a_second_no_sync", {"{addr}", "{dir}/t0"}, emu::stamp{2026, 345, 12, 0, 59, 999999967, 0}, {},
     true,
     announce + "  345, 2026 12:00:59.999999967, No Sync\n"
                "Putting IRIG_B date T0  (2026-12-11_12:00:59.999999_UTC)  to {dir}/t0\n"
                "Putting PC system clock T0  ({pc})  to {dir}/t0\n",
     no_sync_err, 0, sent_trace, full_calls, "2026-12-11_12:00:59.999999_UTC  # Irig_b clock\n{pc} # System clock\n",
     "dated", 4},
    {"no_sync_one_argument", {"{addr}"}, emu::stamp{2026, 345, 12, 0, 0, 123456789, 0}, {}, true,
     announce + "  345, 2026 12:00:00.123456789, No Sync\n", no_sync_err, 0, sent_trace, full_calls, std::nullopt,
     "dated", 4},
    // 999999968 ns is a whole second: the last second of the year carries.
    {"carry_into_next_year", {"{addr}", "{dir}/t0"}, emu::stamp{2026, 365, 23, 59, 59, 999999968, 1}, {}, true,
     announce + "  365, 2026 23:59:59.999999968, Sync\n"
                "Putting IRIG_B date T0  (2027-01-01_00:00:00.000000_UTC)  to {dir}/t0\n"
                "Putting PC system clock T0  ({pc})  to {dir}/t0\n",
     "", 0, sent_trace, full_calls, "2027-01-01_00:00:00.000000_UTC  # Irig_b clock\n{pc} # System clock\n",
     "dated", 0},
    {"range_error", {"{addr}", "{dir}/t0"}, emu::stamp{2026, 345, 12, 0, 60, 0, 1}, {}, true,
     announce + "  345, 2026 12:00:60.000000000, Sync\n", "zeromark: tsync:48: second 60 is outside 0 to 59\n", 1,
     sent_trace, full_calls, std::nullopt, "error", 1},
    {"address_not_dotted", {"192.168.1", "{dir}/t0"}, noon, {}, true, "",
     "zeromark: not a dotted IPv4 address: '192.168.1'\n", 1, silent_trace, drained, std::nullopt, "error", 1},
    {"address_empty", {"", "{dir}/t0"}, noon, {}, true, "", "zeromark: not a dotted IPv4 address: ''\n", 1,
     silent_trace, drained, std::nullopt, "error", 1},
    {"t0_directory_missing", {"{addr}", "{dir}/none/t0"}, noon, {}, true,
     announce + noon_line + replace_all(noon_report, "{dir}/t0", "{dir}/none/t0"),
     "zeromark: cannot write T0 file {dir}/none/t0: No such file or directory\n", 1, sent_trace, full_calls,
     std::nullopt, "error", 1},
};

class zeromark_run : public testing::TestWithParam<run_case> {};

// The board's calls of the offset measurement that a run with the record on
// makes right after the T0 read: as brdoffset, 16 samples.
std::string offset_calls()
{
    std::string calls = " open";
    for (int i = 0; i < 16; ++i)
        calls += " HW_getTime";
    return calls + " close";
}

// A row run with the record off, or on (to dir/record.jsonl): the same
// output, status, T0 file and wire either way; with the strict status on,
// the same but for the status.
outcome run_row(const run_case &c, const testsupport::temp_dir &dir, bool record, bool strict = false)
{
    if (c.board)
        make_board(dir.path(), c.faults);
    testsupport::write_file(dir / "t0", old_t0);
    run_options o;
    for (const auto &a : c.args)
        o.args.push_back(replace_all(a, "{dir}", dir.path()));
    o.stamp = c.stamp;
    if (record)
        o.env = {"ORVANE_T0_RECORD=" + dir / "record.jsonl"};
    if (strict)
        o.env.push_back("ORVANE_ZEROMARK_STRICT=1");
    const outcome res = run_zeromark(dir, o);

    EXPECT_EQ(res.r.out, replace_all(c.out, "{dir}", dir.path()));
    EXPECT_EQ(res.r.err, replace_all(c.err, "{dir}", dir.path()));
    EXPECT_EQ(res.r.status, strict ? c.strict : c.status);
    EXPECT_EQ(res.trace, c.trace);
    const bool sends = c.trace == sent_trace;
    EXPECT_EQ(res.datagrams.size(), sends ? 1U : 0U);
    if (sends && res.datagrams.size() == 1) {
        const auto msg = core::syst::commands::t0_cal::new_msg(1);
        EXPECT_EQ(res.datagrams[0].bytes, std::string(msg.bytes.begin(), msg.bytes.end()));
    }
    if (c.board) {
        emu::board after;
        EXPECT_NO_THROW(after = emu::read_image(emu::image_path(dir.path(), 0)));
        // The offset is measured right after the T0 read, when there was one.
        const bool read = c.calls.starts_with(drained + " open");
        EXPECT_EQ(calls_of(after), c.calls + (record && read ? offset_calls() : ""));
    }
    const std::string t0 = testsupport::read_file(dir / "t0");
    EXPECT_EQ(c.file ? masked_file(t0, res) : t0, c.file.value_or(old_t0));
    for (const auto &pc : res.pc_images)
        expect_read_before_the_send(res, pc, "UTC");
    // Nothing but the T0 file (and the run's own files) in the directory.
    for (const auto &name : testsupport::list_dir(dir.path()))
        EXPECT_TRUE(name == "t0" || name == "trace" || name.starts_with("tsyncpci0") ||
                    (record && name == "record.jsonl"))
            << name;
    return res;
}

TEST_P(zeromark_run, behaves_as_the_outcome_row_says)
{
    testsupport::temp_dir dir;
    run_row(GetParam(), dir, false);
}

// The board's fields read as UTC, in ns since 1970.
std::int64_t utc_ns(const emu::stamp &s)
{
    std::tm tm{};
    tm.tm_year = static_cast<int>(s.year) - 1900;
    tm.tm_mday = static_cast<int>(s.doy); // timegm normalises day N of January
    tm.tm_hour = static_cast<int>(s.hour);
    tm.tm_min = static_cast<int>(s.minute);
    tm.tm_sec = static_cast<int>(s.second);
    return static_cast<std::int64_t>(timegm(&tm)) * 1'000'000'000 + s.ns;
}

TEST_P(zeromark_run, with_the_record_on_behaves_the_same_and_records_the_outcome)
{
    const run_case &c = GetParam();
    testsupport::temp_dir dir;
    const outcome res = run_row(c, dir, true);
    const std::string path = dir / "record.jsonl";
    if (c.outcome.empty()) {
        EXPECT_FALSE(testsupport::exists(path)) << "no record of the usage run";
        return;
    }
    const auto records = timing_test::json_objects(testsupport::read_file(path));
    ASSERT_EQ(records.size(), 1U);
    const auto &rec = records[0];
    const std::string typed = c.args.at(0) == "{addr}" ? res.address : c.args.at(0);
    EXPECT_EQ(rec.at("address"), "\"" + typed + "\"");
    EXPECT_EQ(rec.at("file"), c.args.size() > 1 ? "\"" + replace_all(c.args[1], "{dir}", dir.path()) + "\"" : "null");
    EXPECT_EQ(integer(rec, "status"), c.status);
    EXPECT_EQ(rec.at("outcome"), "\"" + c.outcome + "\"");
    EXPECT_EQ(rec.at("error") == "null", c.outcome == "dated") << rec.at("error");
    const bool sends = c.trace == sent_trace;
    EXPECT_EQ(integer(rec, "pc_ns").has_value(), sends);
    EXPECT_EQ(integer(rec, "tx_ns").has_value(), sends);
    EXPECT_EQ(integer(rec, "stale"), c.board && c.calls.starts_with(drained) ? std::optional<std::int64_t>(0)
                                                                               : std::nullopt);
    const bool read = c.board && c.calls.starts_with(drained + " open");
    EXPECT_EQ(integer(rec, "offset_ns").has_value(), read);
    // The stamp as read is recorded whatever became of the run, where its
    // fields name an instant.
    const bool stamp_read =
        c.stamp && (c.out.find(", Sync\n") != std::string::npos || c.out.find(", No Sync\n") != std::string::npos);
    if (stamp_read && c.stamp->second < 60) {
        EXPECT_EQ(integer(rec, "t0_ns"), utc_ns(*c.stamp));
        EXPECT_EQ(rec.at("sync"), c.stamp->sync ? "true" : "false");
        EXPECT_EQ(integer(rec, "board.nanoseconds"), c.stamp->ns);
        EXPECT_EQ(integer(rec, "t0_uncertainty_ns"), 1);
        EXPECT_TRUE(integer(rec, "latency_ns").has_value());
    } else {
        EXPECT_EQ(integer(rec, "t0_ns"), std::nullopt);
        EXPECT_EQ(integer(rec, "latency_ns"), std::nullopt);
    }
    EXPECT_EQ(rec.count("board.year") == 0, !read || c.out.find("Error: ") != std::string::npos ||
                                              c.out.find("Could not open") != std::string::npos);
    EXPECT_EQ(rec.at("emulated"), "true") << "a run under tsyncemu exec";
}

// The strict status: the status alone says whether the run dated T0 with
// the board synchronised (3 board not usable, 2 no stamp or an invalid one,
// 4 dated without sync, 0 dated); everything else is as without it, and the
// record keeps the status the run ended with.
TEST_P(zeromark_run, with_the_strict_status_ends_with_it)
{
    const run_case &c = GetParam();
    testsupport::temp_dir dir;
    run_row(c, dir, true, true);
    if (c.outcome.empty())
        return;
    const auto records = timing_test::json_objects(testsupport::read_file(dir / "record.jsonl"));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(integer(records[0], "status"), c.strict);
    EXPECT_EQ(records[0].at("outcome"), "\"" + c.outcome + "\"");
}

INSTANTIATE_TEST_SUITE_P(rows, zeromark_run, testing::ValuesIn(run_cases), case_name);

// ---- no T0 fired by mistake ------------------------------------------------

// -h, --help or --version anywhere answers at once; any other argument
// beginning with '-' is refused. Either way nothing is touched: no UDP
// object (no trace), no board call, no datagram, no record line, no file.
struct screen_case {
    std::string name;
    std::vector<std::string> args; // "{addr}": the motherboard's, "{dir}": the test's directory
    std::string out;
    std::string err;
    int status;
};
void PrintTo(const screen_case &c, std::ostream *os) { *os << c.name; }
std::string screen_name(const testing::TestParamInfo<screen_case> &p) { return p.param.name; }

const std::string version = "zeromark (orvane-tsync) 1.1-0\n";
std::string unknown_option(const std::string &arg)
{
    return "zeromark: unknown option '" + arg + "': an address or a T0 file name never begins with '-'\n";
}

const std::vector<screen_case> screen_cases = {
    {"help", {"--help"}, usage, "", 0},
    {"h", {"-h"}, usage, "", 0},
    {"help_after_the_address", {"{addr}", "--help"}, usage, "", 0},
    {"help_after_both", {"{addr}", "{dir}/t0", "--help"}, usage, "", 0},
    {"version", {"--version"}, version, "", 0},
    {"version_after_the_address", {"{addr}", "{dir}/t0", "--version"}, version, "", 0},
    // The first of them answers, whatever else stands there.
    {"help_then_version", {"--help", "--version"}, usage, "", 0},
    {"version_after_an_unknown_option", {"-x", "--version"}, version, "", 0},
    {"unknown_option_as_the_file", {"{addr}", "-x"}, usage, unknown_option("-x"), 1},
    {"unknown_option_as_the_address", {"-x"}, usage, unknown_option("-x"), 1},
    {"dash_as_the_file", {"{addr}", "-"}, usage, unknown_option("-"), 1},
    {"double_dash", {"--", "{addr}"}, usage, unknown_option("--"), 1},
    {"abbreviated_help", {"{addr}", "--he"}, usage, unknown_option("--he"), 1},
    {"among_the_ignored", {"{addr}", "{dir}/t0", "x", "-v"}, usage, unknown_option("-v"), 1},
};

class zeromark_screen : public testing::TestWithParam<screen_case> {};

TEST_P(zeromark_screen, answers_without_touching_anything)
{
    const screen_case &c = GetParam();
    testsupport::temp_dir dir, cwd;
    make_board(dir.path());
    testsupport::write_file(dir / "t0", old_t0);
    run_options o;
    for (const auto &a : c.args)
        o.args.push_back(replace_all(a, "{dir}", dir.path()));
    o.stamp = noon;
    o.cwd = cwd.path();
    o.env = {"ORVANE_T0_RECORD=" + dir / "record.jsonl", "ORVANE_ZEROMARK_STRICT=1"};
    const outcome res = run_zeromark(dir, o);
    EXPECT_EQ(res.r.out, c.out);
    EXPECT_EQ(res.r.err, c.err);
    EXPECT_EQ(res.r.status, c.status);
    EXPECT_EQ(res.trace, "") << "no UDP object";
    EXPECT_EQ(res.datagrams.size(), 0U);
    EXPECT_EQ(calls_of(emu::read_image(emu::image_path(dir.path(), 0))), "");
    EXPECT_FALSE(testsupport::exists(dir / "record.jsonl"));
    EXPECT_EQ(testsupport::read_file(dir / "t0"), old_t0);
    EXPECT_EQ(testsupport::list_dir(cwd.path()), std::vector<std::string>{}) << "no file named after an argument";
}

INSTANTIATE_TEST_SUITE_P(arguments, zeromark_screen, testing::ValuesIn(screen_cases), screen_name);

// ---- the strict status's settings --------------------------------------------

// The configuration file's "strict = yes" makes the status strict, and
// ORVANE_ZEROMARK_STRICT decides alone where set; a value it does not take
// is warned of and leaves the classic status. Each run has no board.
struct strict_setting_case {
    std::string name;
    std::string config; // the file's text
    std::vector<std::string> env;
    int status;
    std::string warning; // the line before the run's own, if any
};
void PrintTo(const strict_setting_case &c, std::ostream *os) { *os << c.name; }

class zeromark_strict_setting : public testing::TestWithParam<strict_setting_case> {};

TEST_P(zeromark_strict_setting, decides_the_status)
{
    const strict_setting_case &c = GetParam();
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "zeromark.conf", c.config);
    run_options o;
    o.args = {"{addr}"};
    o.env = c.env;
    o.env.push_back("ORVANE_ZEROMARK_CONFIG=" + dir / "zeromark.conf");
    const outcome res = run_zeromark(dir, o);
    EXPECT_EQ(res.r.out, announce);
    EXPECT_EQ(res.r.err, c.warning + unusable_err("TSYNC_open", emu::rc_no_device, false));
    EXPECT_EQ(res.r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    settings, zeromark_strict_setting,
    testing::Values(
        strict_setting_case{"file_yes", "strict = yes\n", {}, 3, ""},
        strict_setting_case{"file_no", "strict = no\n", {}, 0, ""},
        strict_setting_case{"variable_over_file", "strict = yes\n", {"ORVANE_ZEROMARK_STRICT=0"}, 0, ""},
        strict_setting_case{"variable_yes", "", {"ORVANE_ZEROMARK_STRICT=yes"}, 3, ""},
        strict_setting_case{"variable_empty_leaves_it_to_the_file", "strict = yes\n", {"ORVANE_ZEROMARK_STRICT="}, 3,
                            ""},
        strict_setting_case{"variable_unknown", "strict = yes\n", {"ORVANE_ZEROMARK_STRICT=on"}, 0,
                            "zeromark: warning: ORVANE_ZEROMARK_STRICT is 'on', not 1, yes, 0 or no; strict status off\n"}),
    [](const auto &p) { return p.param.name; });

// ---- time zones ----------------------------------------------------------

struct zone_case {
    std::string name;
    std::string tz;
};
void PrintTo(const zone_case &c, std::ostream *os) { *os << c.tz; }
std::string zone_name(const testing::TestParamInfo<zone_case> &p) { return p.param.name; }

class zeromark_zone : public testing::TestWithParam<zone_case> {};

TEST_P(zeromark_zone, board_image_is_the_same_and_pc_image_follows_the_zone)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    run_options o;
    o.args = {"{addr}", dir / "t0"};
    o.stamp = noon;
    o.tz = GetParam().tz;
    const outcome res = run_zeromark(dir, o);
    const std::string report = replace_all(noon_report, "{dir}", dir.path());
    EXPECT_EQ(res.r.out, announce + noon_line + report);
    EXPECT_EQ(res.r.err, "");
    EXPECT_EQ(res.r.status, 0);
    EXPECT_EQ(masked_file(testsupport::read_file(dir / "t0"), res), noon_file);
    ASSERT_EQ(res.pc_images.size(), 1U);
    expect_read_before_the_send(res, res.pc_images[0], o.tz);
}

// POSIX zone rules, so that no time-zone database is needed.
INSTANTIATE_TEST_SUITE_P(zones, zeromark_zone,
                         testing::Values(zone_case{"utc", "UTC0"}, zone_case{"new_york", "EST5EDT,M3.2.0,M11.1.0"},
                                         zone_case{"india", "IST-5:30"}, zone_case{"chatham", "<+1345>-13:45"}),
                         zone_name);

// The board's fields are read as local civil time, so a board time in the
// hour that the local clock skips (02:30 on 29 March 2026 in central Europe)
// comes out one hour later. A machine in UTC skips nothing.
TEST(zeromark_zone, board_time_in_a_skipped_local_hour_comes_out_an_hour_later)
{
    const emu::stamp spring{2026, 88, 2, 30, 0, 0, 1};
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-03-29_03:30:00.000000_UTC"},
        {"UTC0", "2026-03-29_02:30:00.000000_UTC"}};
    for (const auto &[tz, image] : rows) {
        testsupport::temp_dir dir;
        make_board(dir.path());
        run_options o;
        o.args = {"{addr}", dir / "t0"};
        o.stamp = spring;
        o.tz = tz;
        const outcome res = run_zeromark(dir, o);
        EXPECT_EQ(res.r.out, announce + "  088, 2026 02:30:00.000000000, Sync\n" +
                                 "Putting IRIG_B date T0  (" + image + ")  to " + dir / "t0\n" +
                                 "Putting PC system clock T0  ({pc})  to " + dir / "t0\n")
            << tz;
        EXPECT_EQ(res.r.status, 0) << tz;
    }
}

// ---- the wait --------------------------------------------------------------

// When each board open and read started, from the call clock preloaded into
// zeromark: "open" or "read" and CLOCK_REALTIME in ns.
std::vector<std::pair<std::string, std::int64_t>> call_clock(const std::string &path)
{
    std::vector<std::pair<std::string, std::int64_t>> calls;
    std::istringstream in(testsupport::exists(path) ? testsupport::read_file(path) : "");
    std::string what;
    for (std::int64_t ns = 0; in >> what >> ns;)
        calls.emplace_back(what, ns);
    return calls;
}

// On loopback the kernel takes the datagram's receive time before send
// returns, so the wait that follows the send ends at least 0.1 s after it;
// the board is opened for the read only then.
TEST(zeromark_wait, board_is_read_no_earlier_than_a_tenth_after_the_datagram_left)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    testsupport::motherboard mb([&](const testsupport::received &) { push(dir.path(), noon); });
    testsupport::command cmd;
    cmd.program = bin("zeromark");
    cmd.argv = {"zeromark", mb.address()};
    const char *asan = std::getenv("ASAN_OPTIONS");
    cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir.path(), "LD_PRELOAD=" ORVANE_CALL_CLOCK,
                   "ORVANE_CALL_CLOCK=" + dir / "clock", "ORVANE_ZEROMARK_CONFIG=" + dir / "no-such.conf",
                   // the call clock is preloaded ahead of the sanitizer's runtime
                   std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    cmd.env_unset = {"ORVANE_T0_RECORD", "ORVANE_ZEROMARK_STRICT"};
    const auto r = testsupport::run(cmd);
    const auto got = mb.finish();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(r.out, "Sending T0 signal to " + mb.address() + "\n" + noon_line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const auto calls = call_clock(dir / "clock");
    ASSERT_EQ(calls.size(), 3U) << "the drain's open, the read's open and the read";
    EXPECT_EQ(calls[0].first + " " + calls[1].first + " " + calls[2].first, "open open read");
    EXPECT_LT(calls[0].second, got[0].realtime_ns) << "drained before the send";
    EXPECT_GE(calls[1].second - got[0].realtime_ns, 100'000'000) << "opened for the read too early";
}

// ---- with the motherboard emulator -------------------------------------------

// The whole chain: mbemu stamps the board at the datagram's receive time,
// which comes back as the T0 instant, its nanoseconds through the
// single-precision sub-second of the tsync unit.
TEST(zeromark_with_mbemu, t0_instant_is_the_pulse_on_the_board)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    const std::string address = testsupport::own_loopback_address();
    const std::string ready =
        "listening on " + address + ":55555, board image " + emu::image_path(dir.path(), 0) + ", input 0\n";
    testsupport::command mb;
    mb.program = bin("mbemu");
    mb.argv = {"mbemu", "--address", address, "--dir", dir.path(), "--count", "1", "--timeout", "10"};
    auto mbemu = testsupport::start_in_background(mb, dir / "mbemu.log");
    ASSERT_EQ(mbemu.first_line + "\n", ready) << "mbemu could not listen";
    testsupport::command cmd;
    cmd.program = bin("zeromark");
    cmd.argv = {"zeromark", address, dir / "t0"};
    cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir.path(), "TZ=UTC0"};
    const auto r = testsupport::run(cmd);
    const auto m = mbemu.done.get();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(m.status, 0);
    long long s = 0, ns = 0;
    const std::string log = testsupport::read_file(mbemu.log_path);
    ASSERT_TRUE(log.starts_with(ready)) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + ready.size(), "%lld.%9lld from", &s, &ns), 2) << log;
    // The sub-second may round up to a whole second, which carries.
    const std::int64_t instant = s * 1'000'000'000 + tsync::sub_second(static_cast<std::uint32_t>(ns));
    const std::time_t t = static_cast<std::time_t>(instant / 1'000'000'000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char line[160];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d_%02d:%02d:%02d.%06lld_UTC  # Irig_b clock\n", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(instant % 1'000'000'000 / 1000));
    const std::string t0 = testsupport::read_file(dir / "t0");
    EXPECT_EQ(t0.substr(0, t0.find('\n') + 1), line);
}

// ---- the T0 file ----------------------------------------------------------

TEST(zeromark_file, empty_name_leaves_no_file)
{
    testsupport::temp_dir dir, cwd;
    make_board(dir.path());
    run_options o;
    o.args = {"{addr}", ""};
    o.stamp = noon;
    o.cwd = cwd.path();
    const outcome res = run_zeromark(dir, o);
    EXPECT_EQ(res.r.out, announce + noon_line + replace_all(noon_report, "{dir}/t0", ""));
    EXPECT_EQ(res.r.status, 0);
    EXPECT_EQ(testsupport::list_dir(cwd.path()), std::vector<std::string>{});
}

// Standard output as a pipe and as a file: the report lines, then the T0
// file's lines, nothing lost or overwritten.
TEST(zeromark_file, dev_stdout_gets_the_report_lines_first)
{
    for (const bool to_file : {false, true}) {
        testsupport::temp_dir dir;
        make_board(dir.path());
        run_options o;
        o.args = {"{addr}", "/dev/stdout"};
        o.stamp = noon;
        if (to_file)
            o.stdout_path = dir / "out";
        outcome res = run_zeromark(dir, o);
        std::string out = res.r.out;
        if (to_file) {
            out = replace_all(testsupport::read_file(dir / "out"), res.address, "{addr}");
            mask_pc(out, res.pc_images);
        }
        // The file's PC image is the report's reading.
        ASSERT_EQ(res.pc_images.size(), 1U);
        EXPECT_EQ(replace_all(out, res.pc_images[0], "{pc}"),
                  announce + noon_line + replace_all(noon_report, "{dir}/t0", "/dev/stdout") + noon_file)
            << (to_file ? "to a file" : "to a pipe");
        EXPECT_EQ(res.r.err, "");
        EXPECT_EQ(res.r.status, 0);
    }
}

// Any name of the file standard output goes to is appended to as
// /dev/stdout is: the same file, told by its device and inode.
TEST(zeromark_file, other_names_of_the_standard_output_file_are_appended_to)
{
    for (const std::string name : {"/dev/fd/1", "{dir}/out"}) {
        testsupport::temp_dir dir;
        make_board(dir.path());
        run_options o;
        o.args = {"{addr}", replace_all(name, "{dir}", dir.path())};
        o.stamp = noon;
        o.stdout_path = dir / "out";
        outcome res = run_zeromark(dir, o);
        std::string out = replace_all(testsupport::read_file(dir / "out"), res.address, "{addr}");
        mask_pc(out, res.pc_images);
        ASSERT_EQ(res.pc_images.size(), 1U) << name;
        EXPECT_EQ(replace_all(out, res.pc_images[0], "{pc}"),
                  announce + noon_line + replace_all(noon_report, "{dir}/t0", o.args[1]) + noon_file)
            << name;
        EXPECT_EQ(res.r.err, "") << name;
        EXPECT_EQ(res.r.status, 0) << name;
    }
}

TEST(zeromark_file, existing_file_keeps_its_mode)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    testsupport::write_file(dir / "t0", old_t0);
    ASSERT_EQ(chmod((dir / "t0").c_str(), 0604), 0);
    run_options o;
    o.args = {"{addr}", dir / "t0"};
    o.stamp = noon;
    const outcome res = run_zeromark(dir, o);
    EXPECT_EQ(res.r.status, 0);
    EXPECT_EQ(masked_file(testsupport::read_file(dir / "t0"), res), noon_file);
    struct stat st{};
    ASSERT_EQ(stat((dir / "t0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604U);
}

TEST(zeromark_file, new_file_gets_the_mode_of_the_umask)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    const mode_t old_mask = umask(027);
    run_options o;
    o.args = {"{addr}", dir / "t0new"};
    o.stamp = noon;
    const outcome res = run_zeromark(dir, o);
    umask(old_mask);
    EXPECT_EQ(res.r.status, 0);
    struct stat st{};
    ASSERT_EQ(stat((dir / "t0new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
}

TEST(zeromark_file, links_stay_and_their_target_is_replaced)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
    testsupport::write_file(dir / "real/t0", old_t0);
    // t0 -> hop -> real/t0, both relative; dangling -> real/fresh (not there yet).
    ASSERT_EQ(symlink("hop", (dir / "t0").c_str()), 0);
    ASSERT_EQ(symlink("real/t0", (dir / "hop").c_str()), 0);
    ASSERT_EQ(symlink("real/fresh", (dir / "dangling").c_str()), 0);
    for (const std::string name : {"t0", "dangling"}) {
        run_options o;
        o.args = {"{addr}", dir / name};
        o.stamp = noon;
        const outcome res = run_zeromark(dir, o);
        EXPECT_EQ(res.r.status, 0) << name << res.r.err;
    }
    struct stat st{};
    for (const std::string name : {"t0", "hop", "dangling"}) {
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    for (const std::string name : {"real/t0", "real/fresh"}) {
        const std::string content = testsupport::read_file(dir / name);
        EXPECT_EQ(content.substr(0, content.find('\n') + 1), "2026-12-11_12:00:00.123456_UTC  # Irig_b clock\n");
    }
    EXPECT_EQ(testsupport::list_dir(dir / "real"), (std::vector<std::string>{"fresh", "t0"}));
}

TEST(zeromark_file, long_name_is_no_problem_for_the_temporary_file)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    const std::string name = std::string(250, 'n');
    testsupport::write_file(dir / name, old_t0);
    run_options o;
    o.args = {"{addr}", dir / name};
    o.stamp = noon;
    const outcome res = run_zeromark(dir, o);
    EXPECT_EQ(res.r.err, "");
    EXPECT_EQ(res.r.status, 0);
    EXPECT_EQ(masked_file(testsupport::read_file(dir / name), res), noon_file);
}

struct permission_case {
    std::string name;
    mode_t dir_mode;
    std::optional<mode_t> file_mode; // none: no old file
    int status;
    std::string err;
    std::string file; // empty: none
};
void PrintTo(const permission_case &c, std::ostream *os) { *os << c.name; }

class zeromark_permissions : public testing::TestWithParam<permission_case> {};

TEST_P(zeromark_permissions, decide_as_for_a_file_rewritten_in_place)
{
    const permission_case &c = GetParam();
    TEST_NEEDS(testsupport::permission_bits());
    testsupport::temp_dir dir;
    make_board(dir.path());
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    if (c.file_mode) {
        testsupport::write_file(out + "/t0", old_t0);
        ASSERT_EQ(chmod((out + "/t0").c_str(), *c.file_mode), 0);
    }
    ASSERT_EQ(chmod(out.c_str(), c.dir_mode), 0);
    run_options o;
    o.args = {"{addr}", out + "/t0"};
    o.stamp = noon;
    o.permissions_bind = true;
    const outcome res = run_zeromark(dir, o);
    ASSERT_EQ(chmod(out.c_str(), 0755), 0);
    EXPECT_EQ(res.r.err, replace_all(c.err, "{dir}", dir.path()));
    EXPECT_EQ(res.r.status, c.status);
    EXPECT_EQ(testsupport::list_dir(out), c.file.empty() ? std::vector<std::string>{} : std::vector<std::string>{"t0"});
    if (!c.file.empty()) {
        const std::string content = testsupport::read_file(out + "/t0");
        EXPECT_EQ(c.status == 0 ? masked_file(content, res) : content, c.file);
        struct stat st{};
        ASSERT_EQ(stat((out + "/t0").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, *c.file_mode);
    }
}

const std::string denied = "zeromark: cannot write T0 file {dir}/out/t0: Permission denied\n";

INSTANTIATE_TEST_SUITE_P(
    modes, zeromark_permissions,
    testing::Values(
        // No temporary file can go beside it: the file is rewritten in place.
        permission_case{"locked_directory_writable_file", 0555, 0644, 0, "", noon_file},
        permission_case{"locked_file", 0755, 0444, 1, denied, old_t0},
        permission_case{"locked_directory_no_file", 0555, std::nullopt, 1, denied, ""}),
    [](const auto &p) { return p.param.name; });

struct failing_write_case {
    std::string name;
    bool lock_directory; // else the old file itself: the rename over it fails
};
void PrintTo(const failing_write_case &c, std::ostream *os) { *os << c.name; }

class zeromark_failing_write : public testing::TestWithParam<failing_write_case> {};

TEST_P(zeromark_failing_write, leaves_the_old_file_whole_and_no_stray_file)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    testsupport::write_file(dir / "out/t0", old_t0);
    TEST_NEEDS(testsupport::root("chattr +i"));
    TEST_NEEDS(testsupport::tool("chattr"));
    testsupport::immutable lock(GetParam().lock_directory ? dir / "out" : dir / "out/t0");
    if (!lock.ok())
        GTEST_SKIP() << "the file system here refuses chattr +i";
    run_options o;
    o.args = {"{addr}", dir / "out/t0"};
    o.stamp = noon;
    const outcome res = run_zeromark(dir, o);
    EXPECT_EQ(res.r.out, announce + noon_line + replace_all(noon_report, "{dir}/t0", dir / "out/t0"));
    EXPECT_EQ(res.r.err, "zeromark: cannot write T0 file " + dir / "out/t0" + ": Operation not permitted\n");
    EXPECT_EQ(res.r.status, 1);
    EXPECT_EQ(res.trace, sent_trace);
    EXPECT_EQ(testsupport::read_file(dir / "out/t0"), old_t0);
    EXPECT_EQ(testsupport::list_dir(dir / "out"), std::vector<std::string>{"t0"});
}

INSTANTIATE_TEST_SUITE_P(steps, zeromark_failing_write,
                         testing::Values(failing_write_case{"creation", true}, failing_write_case{"rename", false}),
                         [](const auto &p) { return p.param.name; });

TEST(zeromark_file, device_is_written_through_and_its_failure_reported)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    run_options o;
    o.args = {"{addr}", "/dev/full"};
    o.stamp = noon;
    const outcome res = run_zeromark(dir, o);
    EXPECT_EQ(res.r.out, announce + noon_line + replace_all(noon_report, "{dir}/t0", "/dev/full"));
    EXPECT_EQ(res.r.err, "zeromark: cannot write T0 file /dev/full: No space left on device\n");
    EXPECT_EQ(res.r.status, 1);
}

// ---- the T0 file on a full file system ---------------------------------------

struct full_case {
    std::string name;
    bool old_file;
    bool no_inode; // else no block left
    int status;    // the classic open's
};
void PrintTo(const full_case &c, std::ostream *os)
{
    *os << c.name;
}

class zeromark_full_file_system : public testing::TestWithParam<full_case> {};

// zeromark and the classic open on twin small file systems that are full:
// the same status and reason, and the same files left. An old file is
// rewritten in place where no temporary file fits beside it.
TEST_P(zeromark_full_file_system, gives_what_the_classic_open_gives)
{
    TEST_NEEDS(zmtest::small_tmpfs::requirements());
    const full_case &c = GetParam();
    testsupport::temp_dir dir;
    make_board(dir.path());
    // nr_inodes counts the root directory.
    const std::string options = "size=64k,nr_inodes=" + std::to_string(c.no_inode ? 1 + c.old_file : 16);
    const zmtest::small_tmpfs classic(dir / "classic", options), ours(dir / "ours", options);
    for (const zmtest::small_tmpfs *fs : {&classic, &ours}) {
        if (c.old_file)
            testsupport::write_file(fs->path() + "/t0", old_t0);
        if (!c.no_inode)
            fs->fill_blocks("filler");
    }
    run_options o;
    o.args = {"{addr}", ours.path() + "/t0"};
    o.stamp = noon;
    const outcome res = run_zeromark(dir, o);
    ASSERT_EQ(res.pc_images.size(), 1U) << res.r.out;
    const auto cl = zmtest::run_classic(classic.path() + "/t0", replace_all(noon_file, "{pc}", res.pc_images[0]));
    EXPECT_EQ(cl.status, c.status) << cl.err;
    EXPECT_EQ(res.r.out, announce + noon_line + replace_all(noon_report, "{dir}/t0", ours.path() + "/t0"));
    EXPECT_EQ(res.r.status, cl.status);
    EXPECT_EQ(res.r.err, cl.status == 0 ? "" : "zeromark: cannot write T0 file " + ours.path() + "/t0: " + cl.err);
    EXPECT_EQ(zmtest::tree_image(ours.path()), zmtest::tree_image(classic.path()));
}

INSTANTIATE_TEST_SUITE_P(rows, zeromark_full_file_system,
                         testing::Values(full_case{"old_file_no_block_left", true, false, 0},
                                         full_case{"old_file_no_inode_left", true, true, 0},
                                         // The classic open makes the file, and then cannot write it.
                                         full_case{"new_file_no_block_left", false, false, 1},
                                         full_case{"new_file_no_inode_left", false, true, 1}),
                         [](const auto &p) { return p.param.name; });

// ---- the T0 file among the users of a lab -----------------------------------

// What the old T0 file has beside its owner, group and mode.
enum class extra { none, hard_link, user_attribute, access_list };
// What another user planted at the name: a symbolic link of bob's to a file
// of alice's in her own directory, or to a name there that does not exist.
enum class planted { none, link_to_file, link_to_nothing };
// A kernel protection setting no case reaches.
constexpr int never = 9;

struct lab_case {
    std::string name;
    std::string runner;               // who runs zeromark, the file being alice's
    std::string dir_owner, dir_group; // users and groups by role
    mode_t dir_mode;
    std::string file_group;
    mode_t file_mode;
    extra beside;
    bool replaced; // by a new file; else rewritten in place
    std::string file_owner = "alice";
    planted link = planted::none; // at the name; the file (or nothing) is then the link's target
    // The classic open is refused from these values of fs.protected_symlinks
    // and fs.protected_regular on.
    int symlinks_refuse = never;
    int regular_refuse = never;
};
void PrintTo(const lab_case &c, std::ostream *os) { *os << c.name; }

// An access ACL (system.posix_acl_access, version 2, little-endian) that
// gives user uid read and write beside the mode's rw-rw-r--.
std::string access_list_for(uid_t uid)
{
    std::string acl;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    const auto entry = [&](std::uint32_t tag, std::uint32_t perm, std::uint32_t id) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    };
    constexpr std::uint32_t none = ~0U;
    put(2, 4);
    entry(0x01, 6, none); // owner
    entry(0x02, 6, uid);  // the named user
    entry(0x04, 6, none); // owning group
    entry(0x10, 6, none); // mask
    entry(0x20, 4, none); // others
    return acl;
}

std::string attribute_of(const std::string &path, const std::string &name)
{
    std::string value(4096, '\0');
    const ssize_t n = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return value;
}

class zeromark_lab : public testing::TestWithParam<lab_case> {};

TEST_P(zeromark_lab, t0_file_keeps_what_a_rewrite_in_place_keeps)
{
    TEST_NEEDS(testsupport::root("setting fs.protected_symlinks and fs.protected_regular"));
    TEST_NEEDS(zmtest::lab_users::requirements());
    // With the kernel's protections of names off, as the classic program
    // knew it; zeromark_protected holds every case against them.
    const zmtest::protections_setting unprotected({0, 0});
    TEST_NEEDS(unprotected.lack());
    const lab_case &c = GetParam();
    const zmtest::lab_users users;
    testsupport::temp_dir dir;
    // The board image and the trace are every user's.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    make_board(dir.path());
    ASSERT_EQ(chmod(emu::image_path(dir.path(), 0).c_str(), 0666), 0);
    const std::string lab = dir / "lab", t0 = lab + "/t0";
    ASSERT_EQ(mkdir(lab.c_str(), 0700), 0);
    testsupport::write_file(t0, old_t0);
    ASSERT_EQ(chown(t0.c_str(), users.uid("alice"), users.gid(c.file_group)), 0);
    ASSERT_EQ(chmod(t0.c_str(), c.file_mode), 0);
    std::vector<std::string> names = {"t0"};
    std::string attribute, value;
    if (c.beside == extra::hard_link) {
        ASSERT_EQ(link(t0.c_str(), (lab + "/t1").c_str()), 0);
        names.push_back("t1");
    } else if (c.beside == extra::user_attribute) {
        attribute = "user.orvane.bench";
        value = "bench 3";
    } else if (c.beside == extra::access_list) {
        attribute = "system.posix_acl_access";
        value = access_list_for(users.uid("bob"));
    }
    if (!attribute.empty() && setxattr(t0.c_str(), attribute.c_str(), value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "the file system refuses " << attribute << ": " << std::strerror(errno);
    ASSERT_EQ(chown(lab.c_str(), users.uid(c.dir_owner), users.gid(c.dir_group)), 0);
    ASSERT_EQ(chmod(lab.c_str(), c.dir_mode), 0);
    struct stat before{};
    ASSERT_EQ(stat(t0.c_str(), &before), 0);

    run_options o;
    o.args = {"{addr}", t0};
    o.stamp = noon;
    o.as = users.as(c.runner);
    const outcome res = run_zeromark(dir, o);
    EXPECT_EQ(res.r.out, announce + noon_line + replace_all(noon_report, "{dir}/t0", t0));
    EXPECT_EQ(res.r.err, "");
    EXPECT_EQ(res.r.status, 0);
    EXPECT_EQ(res.datagrams.size(), 1U);
    EXPECT_EQ(masked_file(testsupport::read_file(t0), res), noon_file);
    struct stat after{};
    ASSERT_EQ(stat(t0.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced) << (c.replaced ? "rewritten in place" : "replaced");
    EXPECT_EQ(testsupport::list_dir(lab), names); // no temporary file left behind
    if (c.beside == extra::hard_link) {
        EXPECT_EQ(testsupport::read_file(lab + "/t1"), testsupport::read_file(t0));
    }
    if (!attribute.empty()) {
        EXPECT_EQ(attribute_of(t0, attribute), value);
    }

    // The owner's next run finds her file as she left it.
    o.as = users.as("alice");
    const outcome next = run_zeromark(dir, o);
    EXPECT_EQ(next.r.err, "");
    EXPECT_EQ(next.r.status, 0);
    EXPECT_EQ(masked_file(testsupport::read_file(t0), next), noon_file);
    ASSERT_EQ(stat(t0.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

const std::vector<lab_case> lab_cases = {
    // bob cannot give a new file to alice: rewritten in place.
    lab_case{"other_member_of_the_group", "bob", "alice", "lab", 0775, "lab", 0664, extra::none, false},
    // The sticky bit forbids bob to rename over alice's file.
    lab_case{"sticky_group_directory", "bob", "alice", "lab", 01775, "lab", 0664, extra::none, false},
    lab_case{"sticky_directory_for_all", "bob", "root", "root", 01777, "lab", 0664, extra::none, false, "alice",
             planted::none, never, 1},
    // alice could replace her file, but would lose what it carries.
    lab_case{"second_hard_link", "alice", "alice", "lab", 0775, "lab", 0664, extra::hard_link, false},
    lab_case{"user_attribute", "alice", "alice", "lab", 0775, "lab", 0664, extra::user_attribute, false},
    lab_case{"access_list", "alice", "alice", "lab", 0775, "lab", 0664, extra::access_list, false},
    // alice's own files lose nothing: replaced, the group kept.
    lab_case{"own_file_of_the_group", "alice", "alice", "lab", 0775, "lab", 0664, extra::none, true},
    lab_case{"private_file", "alice", "alice", "alice", 0755, "alice", 0644, extra::none, true}};

INSTANTIATE_TEST_SUITE_P(cases, zeromark_lab, testing::ValuesIn(lab_cases), [](const auto &p) { return p.param.name; });

// ---- the T0 file where the kernel protects names ----------------------------

// Names in a sticky directory that others may write, where the kernel's
// protections (fs.protected_symlinks, fs.protected_regular) refuse the
// classic open in the settings given.
const std::vector<lab_case> protected_cases = {
    // bob plants a link to alice's file in a directory for all: followed,
    // the link would have alice overwrite her own file.
    lab_case{"planted_link", "alice", "root", "root", 01777, "alice", 0644, extra::none, true, "alice",
             planted::link_to_file, 1, never},
    lab_case{"planted_dangling_link", "alice", "root", "root", 01777, "alice", 0644, extra::none, false, "alice",
             planted::link_to_nothing, 1, never},
    // alice's T0 lines would go into a file bob controls.
    lab_case{"others_world_writable_file", "alice", "root", "root", 01777, "bob", 0666, extra::none, false, "bob",
             planted::none, never, 1},
    // Only the second level protects group-writable sticky directories.
    lab_case{"sticky_group_directory_of_root", "bob", "root", "lab", 01775, "lab", 0664, extra::none, false, "alice",
             planted::none, never, 2},
};

bool refused(const lab_case &c, zmtest::protections p)
{
    return p.symlinks >= c.symlinks_refuse || p.regular >= c.regular_refuse;
}

void check(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The case's files under root (made here): lab/ with the T0 name t0, and
// alice's own directory home/ for the target of a planted link. Gives why
// the file system refuses the case's attribute, if it does.
std::string make_case_files(const zmtest::lab_users &users, const std::string &root, const lab_case &c)
{
    const std::string home = root + "/home", lab = root + "/lab";
    check(mkdir(root.c_str(), 0755) == 0, "mkdir " + root);
    check(mkdir(home.c_str(), 0755) == 0, "mkdir " + home);
    check(chown(home.c_str(), users.uid("alice"), users.gid("alice")) == 0, "chown " + home);
    check(mkdir(lab.c_str(), 0700) == 0, "mkdir " + lab);
    const std::string file = c.link == planted::none ? lab + "/t0" : home + "/precious";
    if (c.link != planted::link_to_nothing) {
        testsupport::write_file(file, old_t0);
        check(chown(file.c_str(), users.uid(c.file_owner), users.gid(c.file_group)) == 0, "chown " + file);
        check(chmod(file.c_str(), c.file_mode) == 0, "chmod " + file);
    }
    if (c.beside == extra::hard_link)
        check(link(file.c_str(), (lab + "/t1").c_str()) == 0, "link " + file);
    std::string attribute, value;
    if (c.beside == extra::user_attribute) {
        attribute = "user.orvane.bench";
        value = "bench 3";
    } else if (c.beside == extra::access_list) {
        attribute = "system.posix_acl_access";
        value = access_list_for(users.uid("bob"));
    }
    if (!attribute.empty() && setxattr(file.c_str(), attribute.c_str(), value.data(), value.size(), 0) != 0)
        return "the file system refuses " + attribute + ": " + std::strerror(errno);
    if (c.link != planted::none) {
        const std::string link = lab + "/t0";
        check(symlink((c.link == planted::link_to_file ? file : home + "/fresh").c_str(), link.c_str()) == 0,
              "symlink " + link);
        check(lchown(link.c_str(), users.uid("bob"), users.gid("bob")) == 0, "lchown " + link);
    }
    check(chown(lab.c_str(), users.uid(c.dir_owner), users.gid(c.dir_group)) == 0, "chown " + lab);
    check(chmod(lab.c_str(), c.dir_mode) == 0, "chmod " + lab);
    return "";
}

class zeromark_protected : public testing::TestWithParam<lab_case> {};

// Under every setting of the protections, zeromark and the classic open run
// by the same user on twin files give the same: the same status and reason,
// and files alike in content, owner, group, mode, links, attributes and
// ACLs. Where the kernel refuses, nothing changes.
TEST_P(zeromark_protected, t0_file_is_written_only_where_the_classic_open_is_allowed)
{
    TEST_NEEDS(testsupport::root("setting fs.protected_symlinks and fs.protected_regular"));
    TEST_NEEDS(zmtest::lab_users::requirements());
    const lab_case &c = GetParam();
    const zmtest::lab_users users;
    const std::vector<zmtest::protections> settings = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    for (const zmtest::protections p : settings) {
        SCOPED_TRACE("fs.protected_symlinks=" + std::to_string(p.symlinks) +
                     " fs.protected_regular=" + std::to_string(p.regular));
        const zmtest::protections_setting setting(p);
        TEST_NEEDS(setting.lack());
        testsupport::temp_dir dir;
        // The board image and the trace are every user's.
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        make_board(dir.path());
        ASSERT_EQ(chmod(emu::image_path(dir.path(), 0).c_str(), 0666), 0);
        const std::string classic = dir / "classic", ours = dir / "ours";
        if (const std::string why = make_case_files(users, classic, c); !why.empty())
            GTEST_SKIP() << why;
        make_case_files(users, ours, c);
        const std::string before = zmtest::tree_image(ours);
        const std::string t0 = ours + "/lab/t0";
        struct stat old{};
        const bool existed = stat(t0.c_str(), &old) == 0;

        run_options o;
        o.args = {"{addr}", t0};
        o.stamp = noon;
        o.as = users.as(c.runner);
        const outcome res = run_zeromark(dir, o);
        ASSERT_EQ(res.pc_images.size(), 1U) << res.r.out;
        const auto cl = zmtest::run_classic(classic + "/lab/t0", replace_all(noon_file, "{pc}", res.pc_images[0]),
                                            users.as(c.runner));

        EXPECT_EQ(cl.status != 0, refused(c, p)) << cl.err;
        EXPECT_EQ(res.r.out, announce + noon_line + replace_all(noon_report, "{dir}/t0", t0));
        EXPECT_EQ(res.r.status, cl.status);
        EXPECT_EQ(res.r.err, cl.status == 0 ? "" : "zeromark: cannot write T0 file " + t0 + ": " + cl.err);
        const std::string after = zmtest::tree_image(ours);
        EXPECT_EQ(after, zmtest::tree_image(classic));
        if (res.r.status != 0) {
            EXPECT_EQ(after, before);
        } else if (existed) {
            struct stat now{};
            ASSERT_EQ(stat(t0.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino != old.st_ino, c.replaced) << (c.replaced ? "rewritten in place" : "replaced");
        }
    }
}

std::vector<lab_case> every_protected_case()
{
    std::vector<lab_case> all = lab_cases;
    all.insert(all.end(), protected_cases.begin(), protected_cases.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(cases, zeromark_protected, testing::ValuesIn(every_protected_case()),
                         [](const auto &p) { return p.param.name; });

// The mask entry's permissions in an ACL of the raw form above.
unsigned mask_of(const std::string &acl)
{
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8)
        if ((static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8) == 0x10)
            return static_cast<unsigned char>(acl[at + 2]) | static_cast<unsigned char>(acl[at + 3]) << 8;
    return ~0U;
}

// A new T0 file in a directory whose default ACL lets the group write gets
// what the classic open gives it, whatever the umask: rw- for the group in
// the mode bits and as the ACL's mask, so that the group's next runs may
// write it.
TEST(zeromark_file, new_file_under_a_default_acl_gets_what_the_classic_open_gives)
{
    testsupport::temp_dir dir;
    make_board(dir.path());
    // As the directory's default: owner, a named user and group rw-, others r--.
    const std::string acl = access_list_for(getuid() + 1);
    for (const std::string side : {"classic", "ours"}) {
        ASSERT_EQ(mkdir((dir / side).c_str(), 0775), 0);
        if (setxattr((dir / side).c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
            GTEST_SKIP() << "the file system refuses a default ACL: " << std::strerror(errno);
    }
    run_options o;
    o.args = {"{addr}", dir / "ours/t0"};
    o.stamp = noon;
    const mode_t old_mask = umask(022);
    const outcome res = run_zeromark(dir, o);
    const auto classic = zmtest::run_classic(
        dir / "classic/t0", replace_all(noon_file, "{pc}", res.pc_images.empty() ? "" : res.pc_images[0]));
    umask(old_mask);
    EXPECT_EQ(res.r.err, "");
    EXPECT_EQ(res.r.status, 0);
    EXPECT_EQ(classic.status, 0) << classic.err;
    EXPECT_EQ(zmtest::tree_image(dir / "ours"), zmtest::tree_image(dir / "classic"));
    struct stat st{};
    ASSERT_EQ(stat((dir / "ours/t0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664U);
    EXPECT_EQ(mask_of(attribute_of(dir / "ours/t0", "system.posix_acl_access")), 6U);
}

// ---- standard output --------------------------------------------------------

struct stdout_case {
    std::string name;
    std::vector<std::string> args;
    std::string stdout_path;
    bool close_stdout;
    bool no_stdout;
    std::string err;
    std::string trace;
    std::size_t datagrams; // the T0 command and nothing else
};
void PrintTo(const stdout_case &c, std::ostream *os) { *os << c.name; }

class zeromark_stdout : public testing::TestWithParam<stdout_case> {};

TEST_P(zeromark_stdout, that_cannot_be_written_fails_the_run)
{
    const stdout_case &c = GetParam();
    testsupport::temp_dir dir;
    make_board(dir.path());
    run_options o;
    for (const auto &a : c.args)
        o.args.push_back(replace_all(a, "{dir}", dir.path()));
    o.stamp = noon;
    o.stdout_path = c.stdout_path;
    o.close_stdout = c.close_stdout;
    o.no_stdout = c.no_stdout;
    const outcome res = run_zeromark(dir, o);
    EXPECT_EQ(res.r.err, c.err);
    EXPECT_EQ(res.r.status, 1);
    EXPECT_EQ(res.r.signal, 0);
    EXPECT_EQ(res.trace, c.trace);
    EXPECT_EQ(res.datagrams.size(), c.datagrams);
    if (!c.args.empty()) {
        // No report reached anyone to mask the PC image by: it is any 26 characters.
        std::string file = testsupport::read_file(dir / "t0");
        if (file.size() == noon_file.size() - 4 + 26)
            file.replace(file.find('\n') + 1, 26, "{pc}");
        EXPECT_EQ(file, noon_file);
    }
}

const std::string full = "zeromark: cannot write standard output: No space left on device\n";
const std::string broken = "zeromark: cannot write standard output: Broken pipe\n";
const std::string closed = "zeromark: cannot write standard output: Bad file descriptor\n";

INSTANTIATE_TEST_SUITE_P(
    outputs, zeromark_stdout,
    testing::Values(
        stdout_case{"full_device", {"{addr}", "{dir}/t0"}, "/dev/full", false, false, full, sent_trace, 1},
        stdout_case{"full_device_usage", {}, "/dev/full", false, false, full, silent_trace, 0},
        stdout_case{"reader_gone", {"{addr}", "{dir}/t0"}, "", true, false, broken, sent_trace, 1},
        // The socket must not take the free descriptor 1: the lines meant
        // for standard output would go to the motherboard.
        stdout_case{"descriptor_closed", {"{addr}", "{dir}/t0"}, "", false, true, closed, sent_trace, 1},
        stdout_case{"descriptor_closed_usage", {}, "", false, true, closed, silent_trace, 0}),
    [](const auto &p) { return p.param.name; });

} // namespace
