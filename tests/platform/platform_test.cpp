// The programs where a lab runs them: the board's user library is whatever
// the system's loader finds. The build's emulated libtsync.so is never
// reached without the switch; a stand-in of the vendor's library in the
// loader's path is what every board program calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "orvane_programs.hpp"
#include "testsupport.hpp"

namespace {

using testsupport::bin;

struct program_case {
    std::string name;
    std::vector<std::string> args; // argv[1..]; "{addr}" is a loopback address of the test's own
    std::string out;               // stdout with the stand-in; "*": whatever the run measured
    int status = 0;
    std::string err = "";
};

void PrintTo(const program_case &c, std::ostream *os) { *os << c.name; }
std::string case_name(const testing::TestParamInfo<program_case> &p) { return p.param.name; }

const std::string standin_time = "\n DOY Time:\n  Year: 2030\n  DOY:  100\n  Hr:   01\n  Min:  02\n  Sec:  03\n"
                                 "  Nsec: 000000004\n  Sync: TRUE\n";

const std::vector<program_case> board_programs = {
    {"brdclock", {"0"}, standin_time, 0},
    {"brdanno", {"0", "2026"}, "\n Year: 2026\n", 0},
    {"brdflank", {"0", "1", "1"}, "\n GI (1) edge: 1\n", 0},
    {"brdpinmark", {"0", "1", "1"}, "\n GI (1) Time Stamp Enable: 1\n", 0},
    {"brdmark", {"0", "1"}, "\n Hardware Time Stamp Enable: 1\n", 0},
    // The stand-in's store holds no stamp: no T0 date, status 2.
    {"zeromark", {"{addr}", "{dir}/t0"}, "Sending T0 signal to {addr}\nTSYNC_BoardHandle :  No data\n", 2,
     "zeromark: no time stamp arrived within 0.1 s of the T0 command (a wrong address, the motherboard off, the T0 "
     "cable out, or time-stamping off on the board?); no T0 date was taken\n"},
    {"lampcheck", {}, "", 0},
    {"brdoffset", {"0"}, "*", 0},
    {"zerosurvey", {"--shots", "1", "{addr}"}, "*", 2}, // 2: the stand-in's store holds no stamp
};

testsupport::command command_of(const program_case &c, const testsupport::temp_dir &dir, const std::string &addr)
{
    testsupport::command cmd;
    cmd.program = bin(c.name);
    cmd.argv = {c.name};
    for (const auto &a : c.args)
        cmd.argv.push_back(testsupport::replace_all(testsupport::replace_all(a, "{dir}", dir.path()), "{addr}", addr));
    cmd.env_set = {"TZ=UTC0", "TSYNC_STANDIN_LOG=" + dir / "calls"};
    cmd.env_unset = {"TSYNC_EMULATOR_DIR"};
    return cmd;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class board_program : public testing::TestWithParam<program_case> {};

// Without the switch, the build tree's programs find no libtsync.so on a
// machine without a board library: the loader refuses to start them.
TEST_P(board_program, does_not_reach_the_emulated_library_by_itself)
{
    testsupport::temp_dir dir;
    auto cmd = command_of(GetParam(), dir, testsupport::own_loopback_address());
    cmd.env_unset.push_back("LD_LIBRARY_PATH");
    const auto r = testsupport::run(cmd);
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("libtsync.so: cannot open shared object file"), std::string::npos) << r.err;
}

TEST_P(board_program, calls_the_library_the_system_loader_finds)
{
    const program_case &c = GetParam();
    testsupport::temp_dir dir;
    const std::string addr = testsupport::own_loopback_address();
    auto cmd = command_of(c, dir, addr);
    cmd.env_set.push_back("LD_LIBRARY_PATH=" ORVANE_STANDIN_DIR);
    const auto r = testsupport::run(cmd);
    const std::string expected =
        testsupport::replace_all(testsupport::replace_all(c.out, "{dir}", dir.path()), "{addr}", addr);
    if (c.out != "*") {
        EXPECT_EQ(r.out, expected);
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    const auto calls = lines_of(testsupport::read_file(dir / "calls"));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().rfind(c.name + " TSYNC_open fd ", 0), 0u) << calls.front();
    EXPECT_EQ(calls.back(), c.name + " TSYNC_close");
}

INSTANTIATE_TEST_SUITE_P(all, board_program, testing::ValuesIn(board_programs), case_name);

// The T0 record tells a run on the board's own library from a rehearsal:
// only the emulated board's library carries the marker (zeromark_test
// checks the rehearsal's "emulated": true).
TEST(board_library, record_of_a_run_on_the_vendors_library_is_not_emulated)
{
    const auto zeromark = std::find_if(board_programs.begin(), board_programs.end(),
                                       [](const program_case &c) { return c.name == "zeromark"; });
    ASSERT_NE(zeromark, board_programs.end());
    testsupport::temp_dir dir;
    auto cmd = command_of(*zeromark, dir, testsupport::own_loopback_address());
    cmd.env_set.push_back("LD_LIBRARY_PATH=" ORVANE_STANDIN_DIR);
    cmd.env_set.push_back("ORVANE_T0_RECORD=" + dir / "record.jsonl");
    const auto r = testsupport::run(cmd);
    EXPECT_EQ(r.status, zeromark->status) << r.err;
    const std::string record = testsupport::read_file(dir / "record.jsonl");
    EXPECT_NE(record.find(", \"emulated\": false, "), std::string::npos) << record;
}

// A board tool started with its standard output closed: the driver's
// descriptor must not become descriptor 1, or the tool's lines would go to
// the board and the run would pass for a success.
class closed_stdout : public testing::TestWithParam<program_case> {};

TEST_P(closed_stdout, keeps_the_standard_descriptors_from_the_driver)
{
    testsupport::temp_dir dir;
    auto cmd = command_of(GetParam(), dir, testsupport::own_loopback_address());
    cmd.env_set.push_back("LD_LIBRARY_PATH=" ORVANE_STANDIN_DIR);
    cmd.no_stdout = true;
    const auto r = testsupport::run(cmd);
    EXPECT_EQ(r.status, 1) << "a run whose output went nowhere must fail";
    const auto calls = lines_of(testsupport::read_file(dir / "calls"));
    ASSERT_FALSE(calls.empty());
    int fd = -1;
    ASSERT_EQ(std::sscanf(calls.front().c_str(), "%*s TSYNC_open fd %d", &fd), 1) << calls.front();
    EXPECT_GT(fd, 2);
}

// Every board program that prints (lampcheck prints nothing).
std::vector<program_case> printing_programs()
{
    std::vector<program_case> cases;
    std::copy_if(board_programs.begin(), board_programs.end(), std::back_inserter(cases),
                 [](const program_case &c) { return c.name != "lampcheck"; });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(printing, closed_stdout, testing::ValuesIn(printing_programs()), case_name);

// Programs without board access, each with a command line that needs none.
const std::vector<std::vector<std::string>> boardless_programs = {
    {"pkgabout", "-n"},
    {"tsyncemu", "--version"},
    {"mbemu", "--version"},
    {"orvane-tsync-rehearse", "--version"},
    {"t0report", "--version"},
};

// Programs that need no board start without any libtsync.so.
TEST(no_board_library, programs_without_board_access_still_run)
{
    for (const std::vector<std::string> &argv : boardless_programs) {
        testsupport::command cmd;
        cmd.program = bin(argv[0]);
        cmd.argv = argv;
        cmd.env_unset = {"LD_LIBRARY_PATH"};
        const auto r = testsupport::run(cmd);
        EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
        EXPECT_FALSE(r.out.empty()) << argv[0];
    }
}

// Every program the package installs runs here, as a board program or as
// one without board access.
TEST(program_list, every_listed_program_runs_here)
{
    for (const orvane::listed_program &listed : orvane::listed_programs) {
        const auto named = [&](const std::string &name) { return name == listed.name; };
        const bool board = std::any_of(board_programs.begin(), board_programs.end(),
                                       [&](const program_case &c) { return named(c.name); });
        const bool boardless = std::any_of(boardless_programs.begin(), boardless_programs.end(),
                                           [&](const std::vector<std::string> &argv) { return named(argv[0]); });
        EXPECT_TRUE(board || boardless) << listed.name << " (cmake/programs.txt) has no row in board_programs "
                                        << "or boardless_programs";
    }
}

} // namespace
