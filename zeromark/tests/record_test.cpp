// The T0 record as a lab meets it: switched on by the environment or the
// configuration file, appended to by several users at once, and never the
// cause of a different T0 run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "classic_open.hpp" // the kernel's protections of names
#include "emuboard.hpp"
#include "lab_users.hpp"
#include "motherboard.hpp"
#include "scan.hpp"
#include "record_support.hpp"
#include "reliability.hpp"
#include "small_tmpfs.hpp"
#include "testsupport.hpp"

namespace {

using testsupport::replace_all;
using timing_test::integer;

// 2026-12-11 12:00:00.123456789 UTC, day 345, with sync.
constexpr emu::stamp noon{2026, 345, 12, 0, 0, 123456789, 1};
const std::string noon_out = "Sending T0 signal to {addr}\n"
                             "  345, 2026 12:00:00.123456789, Sync\n"
                             "Putting IRIG_B date T0  (2026-12-11_12:00:00.123456_UTC)  to {dir}/t0\n"
                             "Putting PC system clock T0  ({pc})  to {dir}/t0\n";
const std::string noon_line1 = "2026-12-11_12:00:00.123456_UTC  # Irig_b clock\n";
const std::string pc_report = "Putting PC system clock T0  (";

std::string masked(std::string out)
{
    if (const auto p = out.find(pc_report); p != std::string::npos)
        out.replace(p + pc_report.size(), 26, "{pc}");
    return out;
}

// The command line cmd as the user that `as` runs programs as.
testsupport::command as_user(testsupport::command cmd, const std::vector<std::string> &as)
{
    std::vector<std::string> argv = as;
    argv.push_back(cmd.program);
    argv.insert(argv.end(), cmd.argv.begin() + 1, cmd.argv.end());
    cmd.program = as.front();
    cmd.argv = argv;
    cmd.other_user = true;
    return cmd;
}

// A run against a stand-in motherboard that makes the board take `stamp`
// when the command arrives; "{addr}" in args is its address (the command
// is sent when argument 1 is that address). Standard output comes back
// with the address as {addr}, the PC image as {pc}. `as`: run as that user.
testsupport::result run_dated(const testsupport::temp_dir &dir, std::vector<std::string> args,
                              std::vector<std::string> env, bool permissions = false,
                              const std::vector<std::string> &as = {})
{
    testsupport::motherboard mb([&](const testsupport::received &) { zmrec::push(dir.path(), noon); });
    const bool sent = !args.empty() && args[0] == "{addr}";
    for (auto &a : args)
        a = replace_all(a, "{addr}", mb.address());
    testsupport::command cmd = zmrec::zeromark(dir.path(), args, env);
    if (permissions)
        cmd = testsupport::with_permissions(cmd);
    testsupport::result r = testsupport::run(as.empty() ? cmd : as_user(cmd, as));
    EXPECT_EQ(mb.finish().size(), sent ? 1U : 0U);
    r.out = masked(replace_all(r.out, mb.address(), "{addr}"));
    return r;
}

// The run wrote its T0 file and said nothing else than expected_err.
void expect_dated(const testsupport::temp_dir &dir, const testsupport::result &r, const std::string &expected_err)
{
    EXPECT_EQ(r.out, replace_all(noon_out, "{dir}", dir.path()));
    EXPECT_EQ(r.err, replace_all(expected_err, "{dir}", dir.path()));
    EXPECT_EQ(r.status, 0);
    const std::string t0 = testsupport::exists(dir / "t0") ? testsupport::read_file(dir / "t0") : "";
    EXPECT_TRUE(t0.starts_with(noon_line1)) << t0;
}

std::string calls(const testsupport::temp_dir &dir)
{
    emu::board b;
    EXPECT_NO_THROW(b = emu::read_image(emu::image_path(dir.path(), 0)));
    return testsupport::calls_of(b);
}

// ---- a record that cannot be written ----------------------------------------

struct unwritable_case {
    std::string name;
    std::string record; // {dir}: the test's directory
    std::string reason;
    bool permissions = false;
};
void PrintTo(const unwritable_case &c, std::ostream *os)
{
    *os << c.name;
}

class zeromark_record_unwritable : public testing::TestWithParam<unwritable_case> {};

TEST_P(zeromark_record_unwritable, warns_and_leaves_the_t0_file_and_status_as_they_were)
{
    const unwritable_case &c = GetParam();
    if (c.permissions) {
        TEST_NEEDS(testsupport::permission_bits());
    }
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    testsupport::write_file(dir / "locked.jsonl", "");
    ASSERT_EQ(chmod((dir / "locked.jsonl").c_str(), 0444), 0);
    const std::string record = replace_all(c.record, "{dir}", dir.path());
    const auto r = run_dated(dir, {"{addr}", dir / "t0"}, {"ORVANE_T0_RECORD=" + record}, c.permissions);
    expect_dated(dir, r, "zeromark: warning: cannot write T0 record " + record + ": " + c.reason + "\n");
    EXPECT_EQ(testsupport::read_file(dir / "locked.jsonl"), "");
}

INSTANTIATE_TEST_SUITE_P(
    records, zeromark_record_unwritable,
    testing::Values(unwritable_case{"missing_directory", "{dir}/none/t0.jsonl", "No such file or directory"},
                    unwritable_case{"a_directory", "{dir}", "Is a directory"},
                    unwritable_case{"full_device", "/dev/full", "not a regular file"},
                    unwritable_case{"not_writable", "{dir}/locked.jsonl", "Permission denied", true}),
    [](const auto &p) { return p.param.name; });

// ---- the configuration ---------------------------------------------------------

struct config_case {
    std::string name;
    std::string warning; // {conf}: the configuration's path
    bool permissions = false;
};
void PrintTo(const config_case &c, std::ostream *os)
{
    *os << c.name;
}

class zeromark_record_config : public testing::TestWithParam<config_case> {};

TEST_P(zeromark_record_config, that_cannot_be_used_warns_and_changes_nothing_else)
{
    const config_case &c = GetParam();
    if (c.permissions) {
        TEST_NEEDS(testsupport::permission_bits());
    }
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    const std::string conf = dir / "zeromark.conf";
    if (c.name == "directory") {
        ASSERT_EQ(mkdir(conf.c_str(), 0755), 0);
    } else {
        testsupport::write_file(conf, c.name == "malformed" ? "# the lab\nrecord: " + dir / "r.jsonl\n"
                                                            : "record = " + dir / "r.jsonl\n");
        if (c.name == "unreadable") {
            ASSERT_EQ(chmod(conf.c_str(), 0), 0);
        }
    }
    const auto r = run_dated(dir, {"{addr}", dir / "t0"}, {"ORVANE_ZEROMARK_CONFIG=" + conf}, c.permissions);
    expect_dated(dir, r, "zeromark: warning: " + replace_all(c.warning, "{conf}", conf) + "; no T0 record kept\n");
    // No record, and so no board call beyond the run's own.
    EXPECT_EQ(calls(dir), "open HW_getTsData close open HW_getTsSingle close");
    EXPECT_FALSE(testsupport::exists(dir / "r.jsonl"));
}

INSTANTIATE_TEST_SUITE_P(
    configurations, zeromark_record_config,
    testing::Values(config_case{"malformed",
                                "configuration {conf}:2: expected NAME = VALUE, found 'record: {dir}/r.jsonl'"},
                    config_case{"directory", "cannot read configuration {conf}: Is a directory"},
                    config_case{"unreadable", "cannot read configuration {conf}: Permission denied", true}),
    [](const auto &p) { return p.param.name; });

TEST(zeromark_record_precedence, environment_over_the_file_empty_meaning_none)
{
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    const std::string conf = dir / "zeromark.conf", from_conf = dir / "conf.jsonl", from_env = dir / "env.jsonl";
    testsupport::write_file(conf, "# the lab's record\nrecord = " + from_conf + "\n");
    const std::string use_conf = "ORVANE_ZEROMARK_CONFIG=" + conf;

    expect_dated(dir, run_dated(dir, {"{addr}", dir / "t0"}, {use_conf}), "");
    EXPECT_EQ(zmrec::records(from_conf).size(), 1U);
    expect_dated(dir, run_dated(dir, {"{addr}", dir / "t0"}, {use_conf, "ORVANE_T0_RECORD="}), "");
    expect_dated(dir, run_dated(dir, {"{addr}", dir / "t0"}, {use_conf, "ORVANE_T0_RECORD=" + from_env}), "");
    EXPECT_EQ(zmrec::records(from_conf).size(), 1U);
    EXPECT_EQ(zmrec::records(from_env).size(), 1U);
    // With the variable set, the file decides the strict status and the
    // time-code accuracy: a broken one costs that, and says so.
    testsupport::write_file(conf, "garbage\n");
    expect_dated(dir, run_dated(dir, {"{addr}", dir / "t0"}, {use_conf, "ORVANE_T0_RECORD=" + from_env}),
                 "zeromark: warning: configuration " + conf +
                     ":1: expected NAME = VALUE, found 'garbage'; strict status off\n");
    EXPECT_EQ(zmrec::records(from_env).size(), 2U);
    // With the strict status's variable set too, the file still gives the
    // time-code accuracy.
    expect_dated(
        dir,
        run_dated(dir, {"{addr}", dir / "t0"}, {use_conf, "ORVANE_T0_RECORD=" + from_env, "ORVANE_ZEROMARK_STRICT=0"}),
        "zeromark: warning: configuration " + conf +
            ":1: expected NAME = VALUE, found 'garbage'; the default time-code accuracy\n");
    EXPECT_EQ(zmrec::records(from_env).size(), 3U);
}

// ---- the record file ---------------------------------------------------------

TEST(zeromark_record_file, is_created_0664_whatever_the_umask_and_an_old_one_keeps_its_mode)
{
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    const std::string fresh = dir / "fresh.jsonl", old = dir / "old.jsonl";
    testsupport::write_file(old, "");
    ASSERT_EQ(chmod(old.c_str(), 0600), 0);
    const mode_t mask = umask(077);
    const auto r1 = run_dated(dir, {"{addr}", dir / "t0"}, {"ORVANE_T0_RECORD=" + fresh});
    const auto r2 = run_dated(dir, {"{addr}", dir / "t0"}, {"ORVANE_T0_RECORD=" + old});
    umask(mask);
    expect_dated(dir, r1, "");
    expect_dated(dir, r2, "");
    struct stat st{};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664U);
    ASSERT_EQ(stat(old.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(zmrec::records(old).size(), 1U);
}

TEST(zeromark_record_file, counts_the_stale_stamps_and_dates_the_new_one)
{
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    for (std::uint32_t i = 0; i < 3; ++i)
        zmrec::push(dir.path(), {2026, 345, 11, 0, 0, i, 1});
    const std::string record = dir / "t0.jsonl";
    expect_dated(dir, run_dated(dir, {"{addr}", dir / "t0"}, {"ORVANE_T0_RECORD=" + record}), "");
    const auto rec = zmrec::records(record);
    ASSERT_EQ(rec.size(), 1U);
    EXPECT_EQ(integer(rec[0], "stale"), 3);
    EXPECT_EQ(rec[0].at("t0"), "\"2026-12-11T12:00:00.123456789Z\"");
    EXPECT_EQ(integer(rec[0], "t0_ns"), 1796990400123456789);
    EXPECT_EQ(zmrec::rfc3339_mismatches(record), "");
}

// Arguments are bytes; the record stays UTF-8 JSON that any reader parses.
TEST(zeromark_record_file, a_name_that_is_not_utf8_still_gives_a_line_that_parses)
{
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    const std::string record = dir / "t0.jsonl", name = dir / "t0-\xff\"\\\n";
    const auto r = run_dated(dir, {"{addr}", name}, {"ORVANE_T0_RECORD=" + record});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rec = zmrec::records(record);
    ASSERT_EQ(rec.size(), 1U);
    EXPECT_EQ(rec[0].at("file"), "\"" + dir / "t0-\\ufffd\\\"\\\\\\n\"");
    EXPECT_EQ(rec[0].at("outcome"), "\"dated\"");
}

// A record that another run made between this run's look for it and its
// making of one (strace has the first open find nothing) is opened as it
// is: no warning, and the line after the other run's.
TEST(zeromark_record_file, made_by_another_run_meanwhile_is_opened_as_it_is)
{
    TEST_NEEDS(rel::working_strace());
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    const std::string record = dir / "t0.jsonl", other = "{\"the other run\": 1}\n";
    testsupport::write_file(record, other);
    testsupport::motherboard mb([&](const testsupport::received &) { zmrec::push(dir.path(), noon); });
    auto options = rel::inject("openat", "error=ENOENT", 1);
    options.insert(options.begin(), {"-P", record});
    const auto r = testsupport::run(rel::under_strace(
        zmrec::zeromark(dir.path(), {mb.address(), dir / "t0"}, {"ORVANE_T0_RECORD=" + record}), options));
    EXPECT_EQ(mb.finish().size(), 1U);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::string text = testsupport::read_file(record);
    ASSERT_TRUE(text.starts_with(other)) << text;
    const auto run =
        orvane::record::read_line(std::string_view(text).substr(other.size(), text.size() - other.size() - 1));
    ASSERT_TRUE(run.has_value()) << text;
    EXPECT_EQ(run->result, orvane::record::outcome::dated);
}

// ---- long texts ------------------------------------------------------------------

// Extreme arguments, and error texts made of them: the record's reader
// takes back the outcome and status the run had, from one line within its
// limit; a text too long for it keeps its two ends.
struct round_trip_case {
    std::string name;
    std::string address; // {addr}: the motherboard's
    std::string file;    // {dir}: the test's directory
    int status;
    orvane::record::outcome outcome;
    bool shortened;
    std::string make_dir = ""; // below {dir}, made first
};
void PrintTo(const round_trip_case &c, std::ostream *os)
{
    *os << c.name;
}

class zeromark_record_round_trip : public testing::TestWithParam<round_trip_case> {};

TEST_P(zeromark_record_round_trip, gives_back_the_outcome_and_status_of_the_run)
{
    const round_trip_case &c = GetParam();
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    // Each directory of make_dir ("/a/b"), outermost first.
    std::string path = dir.path();
    for (std::size_t from = 0; from < c.make_dir.size();) {
        const std::size_t next = std::min(c.make_dir.find('/', from + 1), c.make_dir.size());
        path += c.make_dir.substr(from, next - from);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << std::strerror(errno);
        from = next;
    }
    const std::string record = dir / "t0.jsonl";
    const auto r =
        run_dated(dir, {c.address, replace_all(c.file, "{dir}", dir.path())}, {"ORVANE_T0_RECORD=" + record});
    EXPECT_EQ(r.status, c.status) << r.err.substr(0, 300);
    const std::string text = testsupport::read_file(record);
    ASSERT_TRUE(text.ends_with("\n"));
    const std::string_view line = std::string_view(text).substr(0, text.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string_view::npos) << "one line";
    EXPECT_LE(line.size(), orvane::record::max_line);
    const auto run = orvane::record::read_line(line);
    ASSERT_TRUE(run.has_value()) << text.substr(0, 300);
    EXPECT_EQ(run->status, r.status);
    EXPECT_EQ(run->result, c.outcome);
    EXPECT_EQ(zmrec::records(record).size(), 1U) << "parsed by python3 too";
    EXPECT_EQ(text.find(" bytes left out ...]") != std::string::npos, c.shortened);
}

// 12 directories of 250 bytes 0x01 each: a name the kernel takes, whose
// JSON text (\u0001 for each byte) is some 18 KiB.
std::string escaped_dirs()
{
    std::string d;
    for (int i = 0; i < 12; ++i)
        d += "/" + std::string(250, '\x01');
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    texts, zeromark_record_round_trip,
    testing::Values(round_trip_case{"plain", "{addr}", "{dir}/t0", 0, orvane::record::outcome::dated, false},
                    // The largest argument Linux passes is 128 KiB; its error repeats it.
                    round_trip_case{"address_of_127_kib", std::string(130'000, '9'), "{dir}/t0", 1,
                                    orvane::record::outcome::error, true},
                    round_trip_case{"address_of_control_bytes", std::string(100'000, '\x01'), "{dir}/t0", 1,
                                    orvane::record::outcome::error, true},
                    round_trip_case{"address_not_utf8", std::string(100'000, '\xff'), "{dir}/t0", 1,
                                    orvane::record::outcome::error, true},
                    round_trip_case{"file_name_too_long", "{addr}", "{dir}/" + std::string(100'000, '\x1b'), 1,
                                    orvane::record::outcome::error, true},
                    round_trip_case{"dated_into_escaped_directories", "{addr}", "{dir}" + escaped_dirs() + "/t0", 0,
                                    orvane::record::outcome::dated, true, escaped_dirs()}),
    [](const auto &p) { return p.param.name; });

// ---- a full disk -------------------------------------------------------------------

// A record write cut short where the disk filled up leaves a fragment; the
// next run's line starts on a line of its own, whole, and counts.
TEST(zeromark_record_full_disk, a_write_cut_short_leaves_the_next_runs_line_whole)
{
    TEST_NEEDS(zmtest::small_tmpfs::requirements());
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    const zmtest::small_tmpfs disk(dir / "disk", "size=64k");
    const std::string record = disk.path() + "/t0.jsonl";
    // An earlier run's line that leaves 300 bytes of room in its page.
    const std::string head = R"({"time_ns": 1796990400000000000, "status": 0, "outcome": "dated", "pad": ")",
                      end = "\"}\n";
    testsupport::write_file(record, head + std::string(4096 - 300 - head.size() - end.size(), 'p') + end);
    disk.fill_blocks("filler");

    const auto cut = run_dated(dir, {"{addr}", dir / "t0"}, {"ORVANE_T0_RECORD=" + record});
    EXPECT_TRUE(std::regex_match(cut.err, std::regex("zeromark: warning: cannot write T0 record " + record +
                                                     ": only 300 of [0-9]+ bytes written\n")))
        << cut.err;
    expect_dated(dir, cut, cut.err);
    ASSERT_EQ(unlink((disk.path() + "/filler").c_str()), 0);
    expect_dated(dir, run_dated(dir, {"{addr}", dir / "t0"}, {"ORVANE_T0_RECORD=" + record}), "");

    const std::string text = testsupport::read_file(record);
    orvane::record::line_counter counter;
    counter.feed(text);
    orvane::record::counts expected;
    // The earlier run's line, and the run on the emulated board that follows the fragment.
    expected.runs[static_cast<std::size_t>(orvane::record::outcome::dated)] = 1;
    expected.emulated_runs[static_cast<std::size_t>(orvane::record::outcome::dated)] = 1;
    expected.malformed = 1; // the fragment
    EXPECT_EQ(counter.total(), expected);
    EXPECT_EQ(counter.counted_bytes(), text.size());
    const std::size_t start = text.rfind('\n', text.size() - 2) + 1;
    const std::string last = text.substr(start);
    EXPECT_EQ(start, 4096U + 1) << "the fragment, then its line end";
    EXPECT_EQ(timing_test::json_objects(last).size(), 1U);
    const auto run = orvane::record::read_line(std::string_view(last).substr(0, last.size() - 1));
    ASSERT_TRUE(run.has_value()) << last;
    EXPECT_EQ(run->status, 0);
}

// ---- a lab ---------------------------------------------------------------------

// The lab's record directory as the package makes it, /var/lib/orvane-tsync:
// the group's, set-group-ID and sticky.
void make_shared_directory(const std::string &path, const zmtest::lab_users &users)
{
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    ASSERT_EQ(chown(path.c_str(), 0, users.gid("lab")), 0);
    ASSERT_EQ(chmod(path.c_str(), 03775), 0);
}

// What another member of the group puts at the record's name, and the
// warning root's run then gives.
enum class plant { link_to_roots_file, dangling_link, fifo, directory, link_to_dev_full };
struct planted_case {
    std::string name;
    plant what;
    std::string reason;
};
void PrintTo(const planted_case &c, std::ostream *os)
{
    *os << c.name;
}

class zeromark_record_planted : public testing::TestWithParam<planted_case> {};

// Whatever the kernel's protections of names, root's run follows no link
// and opens nothing but a regular file at the record's name: it warns once
// and is otherwise the run it is with the record off; what was planted and
// where a link leads stay as they were.
TEST_P(zeromark_record_planted, by_another_member_is_not_followed)
{
    TEST_NEEDS(zmtest::lab_users::requirements());
    const planted_case &c = GetParam();
    const zmtest::lab_users users;
    for (const zmtest::protections p : {zmtest::protections{0, 0}, zmtest::protections{1, 2}}) {
        SCOPED_TRACE("fs.protected_symlinks=" + std::to_string(p.symlinks) +
                     " fs.protected_regular=" + std::to_string(p.regular));
        const zmtest::protections_setting setting(p);
        TEST_NEEDS(setting.lack());
        testsupport::temp_dir dir;
        zmrec::make_board(dir.path());
        const std::string shared = dir / "records", record = shared + "/t0.jsonl", roots = dir / "roots",
                          nowhere = dir / "nowhere";
        testsupport::write_file(roots, "root's own\n");
        make_shared_directory(shared, users);
        switch (c.what) {
        case plant::link_to_roots_file:
            ASSERT_EQ(symlink(roots.c_str(), record.c_str()), 0);
            break;
        case plant::dangling_link:
            ASSERT_EQ(symlink(nowhere.c_str(), record.c_str()), 0);
            break;
        case plant::fifo:
            ASSERT_EQ(mkfifo(record.c_str(), 0666), 0);
            break;
        case plant::directory:
            ASSERT_EQ(mkdir(record.c_str(), 0775), 0);
            break;
        case plant::link_to_dev_full:
            ASSERT_EQ(symlink("/dev/full", record.c_str()), 0);
            break;
        }
        ASSERT_EQ(lchown(record.c_str(), users.uid("bob"), users.gid("bob")), 0);
        const std::string before = zmtest::tree_image(shared);

        const auto r = run_dated(dir, {"{addr}", dir / "t0"}, {"ORVANE_T0_RECORD=" + record});
        expect_dated(dir, r, "zeromark: warning: cannot write T0 record " + record + ": " + c.reason + "\n");
        EXPECT_EQ(zmtest::tree_image(shared), before);
        EXPECT_EQ(testsupport::read_file(roots), "root's own\n");
        EXPECT_FALSE(testsupport::exists(nowhere));
    }
}

const std::string not_followed = "a symbolic link, not followed";

INSTANTIATE_TEST_SUITE_P(names, zeromark_record_planted,
                         testing::Values(planted_case{"link_to_a_file_of_roots", plant::link_to_roots_file,
                                                      not_followed},
                                         planted_case{"dangling_link", plant::dangling_link, not_followed},
                                         planted_case{"fifo", plant::fifo, "not a regular file"},
                                         planted_case{"directory", plant::directory, "Is a directory"},
                                         planted_case{"link_to_dev_full", plant::link_to_dev_full, not_followed}),
                         [](const auto &p) { return p.param.name; });

// Two members take turns with one record in the sticky group directory:
// the first makes it, the second appends to the first one's file. The
// kernel's fs.protected_regular refuses O_CREAT on it at 2 (Debian's
// default), which no run of theirs uses on an existing record.
TEST(zeromark_record_shared, by_two_members_whatever_protected_regular)
{
    TEST_NEEDS(zmtest::lab_users::requirements());
    const zmtest::lab_users users;
    for (const int regular : {0, 1, 2}) {
        SCOPED_TRACE("fs.protected_regular=" + std::to_string(regular));
        const zmtest::protections_setting setting({1, regular});
        TEST_NEEDS(setting.lack());
        testsupport::temp_dir dir;
        // The board image and the T0 files are every user's.
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        zmrec::make_board(dir.path());
        ASSERT_EQ(chmod(emu::image_path(dir.path(), 0).c_str(), 0666), 0);
        const std::string shared = dir / "records", record = shared + "/t0.jsonl";
        make_shared_directory(shared, users);
        const std::vector<std::string> turns = {"alice", "bob", "alice"};
        for (const std::string &role : turns) {
            const auto r =
                run_dated(dir, {"{addr}", dir / ("t0-" + role)}, {"ORVANE_T0_RECORD=" + record}, false, users.as(role));
            EXPECT_EQ(r.err, "") << role;
            EXPECT_EQ(r.status, 0) << role;
        }
        const auto lines = zmrec::records(record);
        ASSERT_EQ(lines.size(), turns.size());
        for (std::size_t i = 0; i < turns.size(); ++i) {
            EXPECT_EQ(lines[i].at("user"), "\"" + users.name(turns[i]) + "\"");
            EXPECT_EQ(lines[i].at("outcome"), "\"dated\"");
        }
        struct stat st {};
        ASSERT_EQ(stat(record.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, users.uid("alice"));
        EXPECT_EQ(st.st_gid, users.gid("lab"));
        EXPECT_EQ(st.st_mode & 07777, 0664U);
    }
}

TEST(zeromark_record_lab, two_users_at_once_append_whole_lines_to_one_record)
{
    TEST_NEEDS(zmtest::lab_users::requirements());
    constexpr int runs_each = 10;
    const zmtest::lab_users users;
    testsupport::temp_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir / "records", record = shared + "/t0.jsonl";
    make_shared_directory(shared, users);

    struct member {
        std::string role, boards, address;
        testsupport::listener mbemu;
        std::vector<testsupport::result> runs;
    };
    std::vector<member> members;
    for (const std::string role : {"alice", "bob"}) {
        member m;
        m.role = role;
        m.boards = dir / role;
        m.address = testsupport::own_loopback_address(static_cast<int>(members.size()));
        ASSERT_EQ(mkdir(m.boards.c_str(), 0755), 0);
        zmrec::make_board(m.boards);
        for (const std::string &path : {m.boards, emu::image_path(m.boards, 0)})
            ASSERT_EQ(chown(path.c_str(), users.uid(role), users.gid(role)), 0);
        m.mbemu = zmrec::start_mbemu(m.boards, m.address, runs_each);
        ASSERT_EQ(m.mbemu.port, 55555) << "mbemu could not listen on " << m.address;
        members.push_back(std::move(m));
    }
    std::vector<std::thread> threads;
    for (member &m : members)
        threads.emplace_back([&users, &m, &record] {
            for (int i = 0; i < runs_each; ++i)
                m.runs.push_back(testsupport::run(
                    as_user(zmrec::zeromark(m.boards, {m.address, m.boards + "/t0"}, {"ORVANE_T0_RECORD=" + record}),
                            users.as(m.role))));
        });
    for (auto &t : threads)
        t.join();

    std::map<std::string, const member *> by_user;
    std::map<std::string, std::set<std::int64_t>> stamps;
    for (member &m : members) {
        for (const auto &r : m.runs) {
            EXPECT_EQ(r.status, 0) << m.role << ": " << r.out << r.err;
            EXPECT_EQ(r.err, "") << m.role;
        }
        const auto done = m.mbemu.done.get();
        EXPECT_EQ(done.status, 0) << done.err;
        const auto edges = zmrec::stamped(testsupport::read_file(m.mbemu.log_path));
        EXPECT_EQ(edges.size(), static_cast<std::size_t>(runs_each));
        stamps[users.name(m.role)] = std::set<std::int64_t>(edges.begin(), edges.end());
        by_user[users.name(m.role)] = &m;
    }

    // Whole lines, each one JSON object, every text instant its integer.
    const std::string text = testsupport::read_file(record);
    EXPECT_TRUE(text.ends_with("\n"));
    const auto lines = zmrec::records(record);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * runs_each)) << text;
    EXPECT_EQ(zmrec::rfc3339_mismatches(record), "");
    std::map<std::string, std::set<std::int64_t>> dated;
    for (const auto &rec : lines) {
        const std::string user = rec.at("user").substr(1, rec.at("user").size() - 2);
        ASSERT_EQ(by_user.count(user), 1U) << user;
        const member &m = *by_user[user];
        EXPECT_EQ(rec.at("address"), "\"" + m.address + "\"");
        EXPECT_EQ(rec.at("file"), "\"" + m.boards + "/t0\"");
        EXPECT_EQ(rec.at("outcome"), "\"dated\"");
        EXPECT_EQ(integer(rec, "status"), 0);
        EXPECT_EQ(integer(rec, "uid"), users.uid(m.role));
        const auto t0 = integer(rec, "t0_ns");
        ASSERT_TRUE(t0.has_value());
        // The board's own stamp, to the nanosecond: the edge mbemu put there.
        EXPECT_EQ(stamps[user].count(*t0), 1U) << *t0;
        dated[user].insert(*t0);
    }
    for (const auto &[user, edges] : stamps)
        EXPECT_EQ(dated[user], edges) << user;

    // Made by the first run, for the whole group.
    struct stat st{};
    ASSERT_EQ(stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664U);
    EXPECT_EQ(st.st_gid, users.gid("lab"));
}

} // namespace
