// The T0 file under a killed or failing zeromark: killed at each system call
// of the file's replacement, or with that call failing (ENOSPC, EIO), the
// T0 file holds exactly the old two lines or exactly the new ones (a new
// file is there whole or not at all), and the next run succeeds whatever a
// kill left beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "motherboard.hpp"
#include "reliability.hpp"

namespace {

const std::string old_t0 = "2020-01-01_00:00:00.000000_UTC  # Irig_b clock\n2020-01-01_00:00:00.000000 # System clock\n";
// The system calls of the replacement, and the others that are counted.
const std::string traced = "openat,fchown,fchmod,write,fsync,close,rename,renameat,renameat2,unlink,unlinkat";

struct setup {
    testsupport::temp_dir dir;
    std::string out_dir, t0;
    // Answers the T0 command with a stamp on the board, so that every run
    // dates one and writes the T0 file.
    testsupport::motherboard mb{[this](const testsupport::received &) {
        (void)testsupport::board_failure_of([this] {
            emu::update_image(emu::image_path(dir.path(), 0), [](emu::board &b) {
                b.store.push_back({2026, 345, 12, 0, 0, 123456789, 1});
                return true;
            });
        });
    }};
    explicit setup(bool old_file)
    {
        out_dir = dir / "out";
        t0 = out_dir + "/t0";
        EXPECT_EQ(mkdir(out_dir.c_str(), 0755), 0);
        if (old_file)
            testsupport::write_file(t0, old_t0);
        EXPECT_NO_THROW(emu::write_new_image(emu::image_path(dir.path(), 0), emu::board{}));
    }
    testsupport::command command() const
    {
        testsupport::command cmd;
        cmd.program = testsupport::bin("zeromark");
        cmd.argv = {"zeromark", mb.address(), t0};
        cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir.path(), "TZ=UTC", "ORVANE_ZEROMARK_CONFIG=" + dir / "no.conf"};
        cmd.env_unset = {"ORVANE_T0_RECORD", "ORVANE_ZEROMARK_STRICT"};
        cmd.timeout = std::chrono::milliseconds(20000);
        return cmd;
    }
    // Files beside the T0 file other than the T0 file.
    std::vector<std::string> strays() const
    {
        auto names = testsupport::list_dir(out_dir);
        std::erase(names, "t0");
        return names;
    }
};

// The two lines the run reported (both report lines are on stdout before the
// file is touched); nullopt when they are not there.
std::optional<std::string> reported_t0(const std::string &out, const std::string &name)
{
    const std::regex lines("Putting IRIG_B date T0  \\((\\d{4}-\\d\\d-\\d\\d_\\d\\d:\\d\\d:\\d\\d\\.\\d{6}_UTC)\\)  to (.*)\n"
                           "Putting PC system clock T0  \\((\\d{4}-\\d\\d-\\d\\d_\\d\\d:\\d\\d:\\d\\d\\.\\d{6})\\)  to (.*)\n");
    std::smatch m;
    if (!std::regex_search(out, m, lines) || m[2] != name || m[4] != name)
        return std::nullopt;
    return m[1].str() + "  # Irig_b clock\n" + m[3].str() + " # System clock\n";
}

// The run went on as usual: status 0, nothing on standard error, and the
// T0 file holds the two lines it reported.
void expect_reported_t0_written(const testsupport::result &r, const std::string &t0)
{
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0) << r.err;
    const auto fresh = reported_t0(r.out, t0);
    ASSERT_TRUE(fresh.has_value()) << r.out;
    EXPECT_EQ(testsupport::read_file(t0), *fresh);
}

// One system call of the replacement: strace's name and its count in the run.
struct step {
    std::string name;
    unsigned ordinal;
    bool after_rename;
};

// The replacement's calls, from the creation of the temporary file to the
// sync and close of the directory it was renamed in, found by a traced run.
// Before them the name itself is opened (an old file) or looked at (none).
std::vector<step> replacement_steps(bool old_file, std::string *sequence)
{
    setup s(old_file);
    testsupport::result r;
    const auto events = rel::trace_run(s.command(), traced, &r);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<step> steps;
    bool renamed = false;
    for (const auto &e : events) {
        // Made relative to the directory it is renamed in.
        const bool temp_created = e.name == "openat" && rel::first_string(e.args).starts_with(".t0.") &&
                                  e.args.find("O_EXCL") != std::string::npos;
        if (steps.empty() && !temp_created)
            continue;
        steps.push_back({e.name, e.ordinal, renamed});
        *sequence += (sequence->empty() ? "" : " ") + e.name;
        renamed = renamed || e.name.starts_with("rename");
        if (renamed && e.name == "close")
            break;
    }
    return steps;
}

struct kill_case {
    std::string name;
    bool old_file;
    std::string sequence; // the replacement as it must run
};
void PrintTo(const kill_case &c, std::ostream *os) { *os << c.name; }

class t0file_kill : public testing::TestWithParam<kill_case> {};

TEST_P(t0file_kill, at_each_step_leaves_old_or_new_and_the_next_run_succeeds)
{
    TEST_NEEDS(rel::working_strace());
    const kill_case &c = GetParam();
    std::string sequence;
    const auto steps = replacement_steps(c.old_file, &sequence);
    // Synced before the rename, the directory synced after it.
    ASSERT_EQ(sequence, c.sequence);
    for (const step &st : steps) {
        SCOPED_TRACE("killed at " + st.name + " #" + std::to_string(st.ordinal));
        setup s(c.old_file);
        const auto r = testsupport::run(rel::under_strace(
            s.command(), rel::inject(st.name, "signal=KILL", st.ordinal)));
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
        const auto fresh = reported_t0(r.out, s.t0);
        ASSERT_TRUE(fresh.has_value()) << r.out;
        // A kill on entering the rename stops it before it happens.
        if (st.after_rename)
            EXPECT_EQ(testsupport::read_file(s.t0), *fresh);
        else if (c.old_file)
            EXPECT_EQ(testsupport::read_file(s.t0), old_t0);
        else
            EXPECT_FALSE(testsupport::exists(s.t0));
        const auto left = s.strays();
        for (const auto &name : left)
            EXPECT_TRUE(name.starts_with(".t0.")) << name;

        // The next run replaces the file as usual and leaves the stray alone.
        expect_reported_t0_written(testsupport::run(s.command()), s.t0);
        EXPECT_EQ(s.strays(), left);
    }
}

INSTANTIATE_TEST_SUITE_P(
    t0file, t0file_kill,
    testing::Values(kill_case{"over_an_old_file", true, "openat fchown fchmod write fsync close renameat fsync close"},
                    kill_case{"as_a_new_file", false, "openat write fsync close renameat2 fsync close"}),
    [](const auto &p) { return p.param.name; });

// ---- each step failing -----------------------------------------------------

struct error_case {
    std::string name;
    bool old_file;
    std::string error; // strace's name of the errno
    std::string text;  // strerror's
    bool no_room;      // the file system is full (ENOSPC)
};
void PrintTo(const error_case &c, std::ostream *os) { *os << c.name; }

// Whether the failure of the replacement's i-th call is the run's failure.
// Over an old file, a failed fchown means the owner cannot be kept, and the
// file is rewritten in place instead. For a new file, a temporary file that
// cannot be made or moved into place leaves the name to be opened as the
// classic open opens it, and the file is then made anyway. After the
// rename the new file is in place and the directory's sync is a best
// effort. A temporary file that a full file system cannot hold, made or
// filled, leaves the file to be written as the classic open writes it: an
// old file rewritten in place, a new one made at the name.
struct step_outcome {
    const char *name;
    bool fails_the_run;
    bool fails_the_run_without_room;
};
const std::vector<step_outcome> over_old_file = {
    {"openat", true, false},  {"fchown", false, false}, {"fchmod", true, true},
    {"write", true, false},   {"fsync", true, false},   {"close", true, false},
    {"renameat", true, true}, {"fsync", false, false},  {"close", false, false},
};
const std::vector<step_outcome> as_new_file = {
    {"openat", false, false},    {"write", true, false},  {"fsync", true, false},  {"close", true, false},
    {"renameat2", false, false}, {"fsync", false, false}, {"close", false, false},
};

class t0file_failing_call : public testing::TestWithParam<error_case> {};

TEST_P(t0file_failing_call, keeps_the_old_file_or_puts_the_new_one_and_leaves_no_stray)
{
    TEST_NEEDS(rel::working_strace());
    const error_case &c = GetParam();
    const auto &outcomes = c.old_file ? over_old_file : as_new_file;
    std::string sequence;
    const auto steps = replacement_steps(c.old_file, &sequence);
    ASSERT_EQ(steps.size(), outcomes.size()) << sequence;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const step &st = steps[i];
        ASSERT_EQ(st.name, outcomes[i].name) << sequence;
        SCOPED_TRACE(st.name + " #" + std::to_string(st.ordinal) + " fails with " + c.error);
        setup s(c.old_file);
        const auto r = testsupport::run(rel::under_strace(
            s.command(), rel::inject(st.name, "error=" + c.error, st.ordinal)));
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.signal, 0);
        const auto fresh = reported_t0(r.out, s.t0);
        ASSERT_TRUE(fresh.has_value()) << r.out;
        if (c.no_room ? outcomes[i].fails_the_run_without_room : outcomes[i].fails_the_run) {
            EXPECT_EQ(r.err, "zeromark: cannot write T0 file " + s.t0 + ": " + c.text + "\n");
            EXPECT_EQ(r.status, 1);
            if (c.old_file)
                EXPECT_EQ(testsupport::read_file(s.t0), old_t0);
            else
                EXPECT_FALSE(testsupport::exists(s.t0));
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(testsupport::read_file(s.t0), *fresh);
        }
        EXPECT_EQ(s.strays(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(t0file, t0file_failing_call,
                         testing::Values(error_case{"no_space", true, "ENOSPC", "No space left on device", true},
                                         error_case{"io_error", true, "EIO", "Input/output error", false},
                                         error_case{"no_space_new_file", false, "ENOSPC", "No space left on device",
                                                    true},
                                         error_case{"io_error_new_file", false, "EIO", "Input/output error", false}),
                         [](const auto &p) { return p.param.name; });

// ---- a replacement refused --------------------------------------------------

// The n-th traced call (in order) for which pick holds, as strace counts it.
std::optional<step> find_call(bool old_file, const std::string &syscall,
                              const std::function<bool(const rel::syscall_event &)> &pick)
{
    setup s(old_file);
    testsupport::result r;
    for (const auto &e : rel::trace_run(s.command(), syscall, &r))
        if (e.name == syscall && pick(e))
            return step{e.name, e.ordinal, false};
    return std::nullopt;
}

// Where the owner cannot be kept (fchown refused), the directory refuses the
// rename (as a sticky bit does), or the name no longer leads to the file
// opened (looked at once more just before the rename), the old file is
// rewritten in place: the new lines in the same file, and nothing left
// beside it.
TEST(t0file_refused, falls_back_to_rewriting_in_place)
{
    TEST_NEEDS(rel::working_strace());
    std::string sequence;
    const auto steps = replacement_steps(true, &sequence);
    struct refusal {
        std::optional<step> call;
        std::string error;
    };
    const auto step_named = [&](const std::string &name) -> std::optional<step> {
        const auto st = std::find_if(steps.begin(), steps.end(), [&](const step &x) { return x.name == name; });
        return st == steps.end() ? std::nullopt : std::optional(*st);
    };
    // The last look at the name: relative to the directory, not following links.
    const auto look = find_call(true, "newfstatat", [](const rel::syscall_event &e) {
        return rel::first_string(e.args) == "t0" && e.args.find("AT_SYMLINK_NOFOLLOW") != std::string::npos;
    });
    for (const refusal &x : {refusal{step_named("fchown"), "EPERM"}, refusal{step_named("renameat"), "EPERM"},
                             refusal{look, "ENOENT"}}) {
        ASSERT_TRUE(x.call.has_value()) << sequence;
        const step &st = *x.call;
        SCOPED_TRACE(st.name + " #" + std::to_string(st.ordinal) + " fails with " + x.error);
        setup s(true);
        struct stat before{}, after{};
        ASSERT_EQ(stat(s.t0.c_str(), &before), 0);
        const auto r = testsupport::run(rel::under_strace(
            s.command(), rel::inject(st.name, "error=" + x.error, st.ordinal)));
        expect_reported_t0_written(r, s.t0);
        ASSERT_EQ(stat(s.t0.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(s.strays(), std::vector<std::string>{});
    }
}

// A new file is moved into place only where nothing has appeared at the
// name meanwhile (RENAME_NOREPLACE); where something has, the name is opened
// as the classic open opens it and written as any existing file.
TEST(t0file_refused, new_file_never_replaces_what_appeared_at_the_name)
{
    TEST_NEEDS(rel::working_strace());
    const auto move = find_call(false, "renameat2", [](const rel::syscall_event &e) {
        return e.args.find("RENAME_NOREPLACE") != std::string::npos;
    });
    ASSERT_TRUE(move.has_value()) << "no renameat2 with RENAME_NOREPLACE";
    setup s(false);
    const auto r = testsupport::run(rel::under_strace(
        s.command(), rel::inject("renameat2", "error=EEXIST", move->ordinal)));
    expect_reported_t0_written(r, s.t0);
    EXPECT_EQ(s.strays(), std::vector<std::string>{});
}

} // namespace
