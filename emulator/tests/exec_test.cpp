// tsyncemu exec: a program run against the emulated boards, as the user
// types it; nothing but the switch gives it the emulated libtsync.so.
#include "fixture.hpp"

#include <csignal>
#include <filesystem>
#include <sys/stat.h>

namespace {

struct exec_case {
    std::string name;
    std::vector<std::string> args; // after "tsyncemu"; {dir} the board directory, {bin} the programs
    std::vector<std::string> env;  // added to an environment without the switch's variables
    std::string cwd;               // "" the test's own, else {dir}'s parent
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const exec_case &c, std::ostream *os) { *os << c.name; }
std::string case_name(const testing::TestParamInfo<exec_case> &p) { return p.param.name; }

const std::string noon_time = "\n DOY Time:\n  Year: 2026\n  DOY:  345\n  Hr:   12\n  Min:  00\n  Sec:  00\n"
                              "  Nsec: 123456789\n  Sync: TRUE\n";
const std::string try_help = "Try 'tsyncemu --help' for more information.\n";
// The first two entries of LD_LIBRARY_PATH: the emulated library's, then
// what it held (a wrapper such as valgrind may add its own after them).
const std::string show_env =
    "printf '%s\\n' \"$0\" \"$TSYNC_EMULATOR_DIR\" \"$(printf %s \"$LD_LIBRARY_PATH\" | cut -d: -f1-2)\"";

const std::vector<exec_case> cases = {
    {"program_by_path", {"exec", "--dir", "{dir}", "--", "{bin}/brdclock", "0"}, {}, "", 0, noon_time, ""},
    {"program_through_path", {"exec", "--dir", "{dir}", "--", "brdclock", "0"}, {"PATH={bin}:/usr/bin:/bin"}, "", 0,
     noon_time, ""},
    {"status_and_name_as_typed", {"exec", "--dir", "{dir}", "{bin}/brdclock", "3"}, {}, "", 1,
     "{bin}/brdclock: !Could not open </dev/tsyncpci3> : rc <1>\n", ""},
    {"directory_before_exec", {"--dir", "{dir}", "exec", "{bin}/brdclock", "0"}, {}, "", 0, noon_time, ""},
    {"directory_joined", {"exec", "--dir={dir}", "{bin}/brdclock", "0"}, {}, "", 0, noon_time, ""},
    {"directory_from_environment", {"exec", "--", "{bin}/brdclock", "0"}, {"TSYNC_EMULATOR_DIR={dir}"}, "", 0,
     noon_time, ""},
    {"environment_given", {"exec", "--dir", "boards", "--", "sh", "-c", show_env, "zero"},
     {"LD_LIBRARY_PATH=/old/lib"}, "parent", 0, "zero\n{dir}\n{emulator}:/old/lib\n", ""},
    {"status_passed_on", {"exec", "--dir", "{dir}", "--", "sh", "-c", "exit 7"}, {}, "", 7, "", ""},
    {"no_board_directory", {"exec", "--", "true"}, {}, "", 125, "",
     "tsyncemu: no board directory: give --dir DIR or set TSYNC_EMULATOR_DIR\n"},
    {"missing_board_directory", {"exec", "--dir", "{dir}/none", "--", "true"}, {}, "", 125, "",
     "tsyncemu: board directory {dir}/none: No such file or directory\n"},
    {"no_program", {"exec", "--dir", "{dir}"}, {}, "", 125, "", "tsyncemu: exec needs a program to run\n" + try_help},
    {"unknown_option", {"exec", "--frozen", "--", "true"}, {}, "", 125, "",
     "tsyncemu: unknown option '--frozen'\n" + try_help},
    {"directory_twice", {"--dir", "{dir}", "exec", "--dir", "{dir}", "--", "true"}, {}, "", 125, "",
     "tsyncemu: option --dir given twice\n" + try_help},
    {"program_not_found", {"exec", "--dir", "{dir}", "--", "no-such-program"}, {}, "", 127, "",
     "tsyncemu: cannot run no-such-program: No such file or directory\n"},
    // Only words beginning with "--" are options: "-x" is the program.
    {"dash_word_is_the_program", {"exec", "--dir", "{dir}", "-x"}, {}, "", 127, "",
     "tsyncemu: cannot run -x: No such file or directory\n"},
    {"program_not_runnable", {"exec", "--dir", "{dir}", "--", "{dir}"}, {}, "", 126, "",
     "tsyncemu: cannot run {dir}: Permission denied\n"},
};

class tsyncemu_exec : public testing::TestWithParam<exec_case> {};

TEST_P(tsyncemu_exec, runs_the_program_against_the_emulated_boards)
{
    const exec_case &c = GetParam();
    testsupport::temp_dir top;
    const std::string dir = top / "boards";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    emu::board b = emutest::frozen_board();
    ASSERT_NO_THROW(emu::write_new_image(emu::image_path(dir, 0), b));

    const std::string bin_dir = std::filesystem::path(testsupport::bin("tsyncemu")).parent_path();
    auto fill = [&](std::string s) {
        s = testsupport::replace_all(s, "{dir}", dir);
        s = testsupport::replace_all(s, "{emulator}", testsupport::emulator_dir());
        return testsupport::replace_all(s, "{bin}", bin_dir);
    };
    testsupport::command cmd;
    cmd.program = testsupport::bin("tsyncemu");
    cmd.argv = {"tsyncemu"};
    for (const auto &a : c.args)
        cmd.argv.push_back(fill(a));
    cmd.env_unset = {"TSYNC_EMULATOR_DIR", "LD_LIBRARY_PATH"};
    for (const auto &e : c.env)
        cmd.env_set.push_back(fill(e));
    if (!c.cwd.empty())
        cmd.cwd = top.path();
    const auto r = testsupport::run(cmd);
    EXPECT_EQ(r.out, fill(c.out));
    EXPECT_EQ(r.err, fill(c.err));
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(rows, tsyncemu_exec, testing::ValuesIn(cases), case_name);

// tsyncemu ignores SIGPIPE for its own output; the program it runs gets
// SIGPIPE as tsyncemu got it (the tests start it at its default action).
TEST(tsyncemu_exec_signals, program_gets_sigpipe_as_given)
{
    testsupport::temp_dir dir;
    testsupport::command cmd;
    cmd.program = testsupport::bin("tsyncemu");
    cmd.argv = {"tsyncemu", "exec", "--dir", dir.path(), "--", "sh", "-c", "kill -PIPE $$; echo survived"};
    const auto r = testsupport::run(cmd);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.signal, SIGPIPE);
}

} // namespace
