// The board image under a killed or failing writer: killed at each system
// call of an image update (tsyncemu's, or libtsync's in a board tool), the
// image parses and holds exactly the state before or after that update;
// with a call failing, the update is refused cleanly and the image is the
// one before it.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "reliability.hpp"
#include "replace_file.hpp"

namespace {

const std::string traced = "openat,fchmod,write,fsync,close,rename,renameat,renameat2,unlink,unlinkat";

// One system call of an image update.
struct step {
    std::string name;
    unsigned ordinal;
    std::size_t update;   // which update of the run, from 0
    bool after_rename;
};

// What a traced run showed of its image updates: the calls, and the image
// each update wrote.
struct updates {
    std::vector<step> steps;
    std::vector<std::string> images;
    std::vector<std::string> sequences; // each update's calls, by name
};

updates find_updates(const testsupport::command &cmd, const std::string &image)
{
    testsupport::result r;
    const auto events = rel::trace_run(cmd, traced, &r);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    updates u;
    int temp_fd = -1;
    bool in_update = false, renamed = false;
    for (const auto &e : events) {
        if (!in_update) {
            if (e.name != "openat" ||
                !orvane::temporary_of(orvane::base_name(rel::first_string(e.args)), orvane::base_name(image)) ||
                e.args.find("O_EXCL") == std::string::npos)
                continue;
            in_update = true;
            renamed = false;
            temp_fd = rel::first_fd(e.result);
            u.images.emplace_back();
            u.sequences.emplace_back();
        }
        u.steps.push_back({e.name, e.ordinal, u.images.size() - 1, renamed});
        u.sequences.back() += (u.sequences.back().empty() ? "" : " ") + e.name;
        if (e.name == "write" && rel::first_fd(e.args) == temp_fd)
            u.images.back() += rel::first_string(e.args);
        renamed = renamed || e.name.starts_with("rename");
        if (renamed && e.name == "close")
            in_update = false; // the log's or the lock's close ends the update
    }
    return u;
}

// A board ready to take a stamp on input 0.
std::string make_board(const testsupport::temp_dir &dir)
{
    emu::board b = rel::frozen_board();
    b.hw_ts_enabled = true;
    b.inputs[0].ts_enabled = true;
    b.store.push_back({2029, 1, 0, 0, 0, 7, 1});
    const std::string image = emu::image_path(dir.path(), 0);
    EXPECT_NO_THROW(emu::write_new_image(image, b));
    return testsupport::read_file(image);
}

struct writer_case {
    std::string name;
    std::vector<std::string> argv; // the writer: a program in bin/ and its arguments
    std::size_t updates;           // image updates it makes
};
void PrintTo(const writer_case &c, std::ostream *os) { *os << c.name; }

testsupport::command writer_command(const testsupport::temp_dir &dir, const std::vector<std::string> &argv)
{
    testsupport::command cmd;
    cmd.program = testsupport::bin(argv.at(0));
    cmd.argv = argv;
    cmd.env_set = rel::board_env(dir.path());
    cmd.timeout = std::chrono::milliseconds(20000);
    return cmd;
}

// Written to a temporary file, exchanged with the image, the old image
// removed; then the log (where the driver appended the call before) or the
// lock is closed.
const std::string update_sequence = "openat fchmod write close renameat2 unlinkat close";

const std::vector<writer_case> writers = {
    {"tsyncemu_stamp", {"tsyncemu", "stamp", "0", "0", "--at", "2030-01-01T00:00:00.5"}, 1},
    {"tsyncemu_set", {"tsyncemu", "set", "0", "input", "2", "edge", "falling"}, 1},
    // open, the setting, close: three updates through the driver
    {"brdmark", {"brdmark", "0", "0"}, 3},
};

class board_image_kill : public testing::TestWithParam<writer_case> {};

TEST_P(board_image_kill, at_each_step_leaves_the_state_before_or_after_the_update)
{
    TEST_NEEDS(rel::working_strace());
    const writer_case &c = GetParam();
    std::vector<std::string> states; // before the first update, after each
    updates u;
    {
        testsupport::temp_dir dir;
        states.push_back(make_board(dir));
        const std::string image = emu::image_path(dir.path(), 0);
        u = find_updates(writer_command(dir, c.argv), image);
        ASSERT_EQ(u.images.size(), c.updates);
        for (const auto &seq : u.sequences)
            EXPECT_EQ(seq, update_sequence);
        for (const auto &text : u.images) {
            EXPECT_NO_THROW(emu::parse(text)) << text;
            states.push_back(text);
        }
        EXPECT_EQ(testsupport::read_file(image), states.back());
    }
    for (const step &st : u.steps) {
        SCOPED_TRACE("update " + std::to_string(st.update) + ": killed at " + st.name + " #" +
                     std::to_string(st.ordinal));
        testsupport::temp_dir dir;
        make_board(dir);
        const std::string image = emu::image_path(dir.path(), 0);
        const auto r = testsupport::run(rel::under_strace(
            writer_command(dir, c.argv),
            rel::inject(st.name, "signal=KILL", st.ordinal)));
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.signal, SIGKILL) << r.out << r.err;
        const std::string text = testsupport::read_file(image);
        EXPECT_EQ(text, states.at(st.after_rename ? st.update + 1 : st.update));
        EXPECT_NO_THROW(emu::parse(text));
        for (const auto &name : testsupport::list_dir(dir.path()))
            EXPECT_TRUE(name == "tsyncpci0" || name == "tsyncpci0.lock" || name == "tsyncpci0.log" ||
                        orvane::temporary_of(name, "tsyncpci0"))
                << name;

        // A stray temporary file is not the board: it goes on working.
        testsupport::command show = writer_command(dir, {"tsyncemu", "show", "0"});
        const auto shown = testsupport::run(show);
        EXPECT_EQ(shown.status, 0) << shown.err;
        const auto again = testsupport::run(writer_command(dir, c.argv));
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(again.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(writers, board_image_kill, testing::ValuesIn(writers),
                         [](const auto &p) { return p.param.name; });

// ---- each step failing -----------------------------------------------------

// Whether the failure of an update's i-th call refuses the update. The mode
// is set on a best-effort basis; after the exchange the new image is in
// place, and an old image that cannot be removed is put back and renamed
// over, leaving no stray temporary.
const std::vector<bool> refuses = {true, false, true, true, true, false, false};
// brdmark's driver calls, as the call log shows them.
const std::vector<std::string> brdmark_calls = {"open", "HW_setTsEnable", "close"};

struct failing_case {
    std::string name;
    std::string error, text; // strace's errno name, strerror's text
    std::size_t update;      // of brdmark's three
    std::string out;         // brdmark's stdout; {bin} its path as typed
    std::uint32_t handles;
};
void PrintTo(const failing_case &c, std::ostream *os) { *os << c.name; }

const std::string echo = "\n Hardware Time Stamp Enable: 0\n";
const std::string access_text = emu::rc_text(emu::rc_access);

class board_image_failing_call : public testing::TestWithParam<failing_case> {};

TEST_P(board_image_failing_call, through_the_driver_is_a_board_that_cannot_be_written)
{
    TEST_NEEDS(rel::working_strace());
    const failing_case &c = GetParam();
    const std::vector<std::string> argv = {"brdmark", "0", "0"};
    updates u;
    std::vector<std::string> states;
    {
        testsupport::temp_dir dir;
        states.push_back(make_board(dir));
        u = find_updates(writer_command(dir, argv), emu::image_path(dir.path(), 0));
        ASSERT_EQ(u.images.size(), 3u);
        states.insert(states.end(), u.images.begin(), u.images.end());
    }
    std::size_t i = 0;
    for (const step &st : u.steps) {
        if (st.update != c.update)
            continue;
        ASSERT_LT(i, refuses.size());
        const bool refused = refuses[i++];
        SCOPED_TRACE(st.name + " #" + std::to_string(st.ordinal) + " fails with " + c.error);
        testsupport::temp_dir dir;
        make_board(dir);
        const std::string image = emu::image_path(dir.path(), 0);
        const auto cmd = writer_command(dir, argv);
        const auto r = testsupport::run(rel::under_strace(
            cmd, rel::inject(st.name, "error=" + c.error, st.ordinal)));
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, "");
        const auto after = rel::load_board(dir.path());
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(testsupport::list_dir(dir.path()),
                  (std::vector<std::string>{"tsyncpci0", "tsyncpci0.lock", "tsyncpci0.log"}));
        // A refused call takes its entry back out of the log.
        std::string calls;
        for (std::size_t k = 0; k < (refused ? c.update : brdmark_calls.size()); ++k)
            calls += (k ? " " : "") + brdmark_calls[k];
        EXPECT_EQ(rel::calls_of(*after), calls);
        if (refused) {
            EXPECT_EQ(r.out, rel::replace_all(c.out, "{bin}", cmd.program));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(testsupport::read_file(image), states[c.update]);
        } else {
            EXPECT_EQ(r.out, echo);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(testsupport::read_file(image), states.back());
        }
    }
    EXPECT_EQ(i, refuses.size());
}

std::vector<failing_case> failing_cases()
{
    std::vector<failing_case> cases;
    for (const auto &[error, text] : {std::pair<std::string, std::string>{"ENOSPC", "No space left on device"},
                                      std::pair<std::string, std::string>{"EIO", "Input/output error"}}) {
        cases.push_back({"open_" + error, error, text, 0, "{bin}: !Could not open </dev/tsyncpci0> : rc <2>\n", 0});
        cases.push_back({"setting_" + error, error, text, 1, echo + "  Error: " + access_text + ".\n", 1});
        cases.push_back({"close_" + error, error, text, 2, echo + "{bin}: error closing </dev/tsyncpci0> rc: <2>\n", 1});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(brdmark, board_image_failing_call, testing::ValuesIn(failing_cases()),
                         [](const auto &p) { return p.param.name; });

// On a filesystem that cannot exchange two names, an image is renamed over.
TEST(board_image_update, without_exchange_is_a_rename)
{
    TEST_NEEDS(rel::working_strace());
    testsupport::temp_dir reference, dir;
    make_board(reference);
    make_board(dir);
    const std::vector<std::string> argv = {"brdmark", "0", "1"};
    ASSERT_EQ(testsupport::run(writer_command(reference, argv)).status, 0);
    const auto r = testsupport::run(
        rel::under_strace(writer_command(dir, argv), rel::inject("renameat2", "error=EINVAL")));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::string image = emu::image_path(dir.path(), 0);
    EXPECT_EQ(testsupport::read_file(image), testsupport::read_file(emu::image_path(reference.path(), 0)));
    EXPECT_EQ(testsupport::list_dir(dir.path()),
              (std::vector<std::string>{"tsyncpci0", "tsyncpci0.lock", "tsyncpci0.log"}));
}

// tsyncemu's own change refused: a message naming the cause, status 1.
TEST(board_image_failing_call, in_tsyncemu_is_reported_with_its_cause)
{
    TEST_NEEDS(rel::working_strace());
#ifdef ORVANE_SANITIZED
    // The sanitizer runtime probes memory with writes of its own, which the
    // injection counts and fails as well.
    GTEST_SKIP() << "write injection meets the sanitizer's own writes";
#endif
    updates u;
    {
        testsupport::temp_dir dir;
        make_board(dir);
        u = find_updates(writer_command(dir, writers[0].argv), emu::image_path(dir.path(), 0));
    }
    std::size_t tried = 0;
    for (const step &st : u.steps) {
        if (st.name != "write" && !st.name.starts_with("rename"))
            continue;
        if (st.after_rename)
            break;
        ++tried;
        SCOPED_TRACE(st.name + " #" + std::to_string(st.ordinal));
        testsupport::temp_dir dir;
        const std::string before = make_board(dir);
        const std::string image = emu::image_path(dir.path(), 0);
        const auto r = testsupport::run(rel::under_strace(
            writer_command(dir, writers[0].argv),
            rel::inject(st.name, "error=ENOSPC", st.ordinal)));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("tsyncemu: cannot ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(": No space left on device\n")) << r.err;
        EXPECT_EQ(testsupport::read_file(image), before);
        EXPECT_EQ(testsupport::list_dir(dir.path()), (std::vector<std::string>{"tsyncpci0", "tsyncpci0.lock"}));
    }
    EXPECT_EQ(tried, 2u); // write, the exchange
}

} // namespace
