// orvane-tsync-rehearse as a user runs it: the built script over the built
// programs, its temporary directory under a TMPDIR of the test's own, mbemu
// on a loopback address of the test's own; stdout, stderr and status.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <ostream>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "testsupport.hpp"

namespace {

const std::string script = "orvane-tsync-rehearse";

// A run of the script with TMPDIR in dir, a configuration that keeps a lab
// record (dir/lab.jsonl) and the strict status off.
testsupport::command rehearsal(const testsupport::temp_dir &dir, std::vector<std::string> args)
{
    testsupport::write_file(dir / "zeromark.conf", "record = " + dir / "lab.jsonl" + "\nstrict = no\n");
    ::mkdir((dir / "tmp").c_str(), 0700);
    testsupport::command cmd;
    cmd.program = testsupport::bin(script);
    cmd.argv = {script};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env_set = {"TMPDIR=" + dir / "tmp", "ORVANE_ZEROMARK_CONFIG=" + dir / "zeromark.conf", "TZ=UTC0"};
    cmd.env_unset = {"ORVANE_T0_RECORD", "ORVANE_ZEROMARK_STRICT", "TSYNC_EMULATOR_DIR"};
    // A script: what it runs is tested on its own, and bash is not ours.
    cmd.unwrapped = true;
    cmd.timeout = std::chrono::milliseconds(60000);
    return cmd;
}

// The step lines ("== ..."), the rehearsal's directory as {dir}.
std::string steps(const std::string &out)
{
    std::string dir, all;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("== "))
            continue;
        if (const auto at = line.find("/orvane-rehearse-"); dir.empty() && at != std::string::npos)
            dir = line.substr(at, line.find_first_of(" ,", at) - at);
        all += line + "\n";
    }
    return dir.empty() ? all : testsupport::replace_all(all, dir, "/{dir}");
}

// Whether a datagram socket can take address:55555, that is, no mbemu holds it.
bool port_free(const std::string &address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(55555);
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0;
    ::close(fd);
    return free;
}

// The whole loop: every step said, status 0, the picture kept where asked,
// nothing left in TMPDIR, and no line in the record the configuration names.
TEST(rehearse, runs_the_whole_loop_and_leaves_the_lab_record_alone)
{
    testsupport::temp_dir dir;
    const std::string address = testsupport::own_loopback_address();
    const auto r = testsupport::run(rehearsal(dir, {"--picture", dir / "survey.svg", "--address", address}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0) << r.out;
    // The measured figure, and the survey's verdict (2 for a shot outside
    // the window on a loaded machine), are the run's own.
    const std::string tmp = dir / "tmp";
    const std::string t = std::regex_replace(
        std::regex_replace(
            testsupport::replace_all(testsupport::replace_all(steps(r.out), address, "{addr}"), tmp, "{tmp}"),
            std::regex("send time: -?[0-9]+ micro"), "send time: {gap} micro"),
        std::regex("exit status: [02] "), "exit status: {0|2} ");
    EXPECT_EQ(t, "== emulated board 0 in {tmp}/{dir}, its clock following the system clock\n"
                 "== time-stamping on for input 0, rising edge: brdmark 0 1, brdpinmark 0 0 1, brdflank 0 0 1\n"
                 "== the motherboard emulator, answering the T0 command with a pulse on input 0\n"
                 "== zeromark {addr} {tmp}/{dir}/t0, with the strict status (ORVANE_ZEROMARK_STRICT=1)\n"
                 "== mbemu's log: when the command arrived, and the pulse it put on the board\n"
                 "== the T0 file (t0file(5))\n"
                 "== T0 instant minus PC send time: {gap} microseconds\n"
                 "== brdoffset 0: the board clock against the PC clock\n"
                 "== zerosurvey --shots 5 --interval 0.2 --window 200us:400us --plot " +
                     dir / "survey.svg" +
                     " {addr} (mbemu answering after 250 us, give or take 20)\n"
                     "== zerosurvey's exit status: {0|2} (0: every shot clean, 2: an anomalous shot)\n"
                     "== the survey's picture: " +
                     dir / "survey.svg" +
                     "\n"
                     "== rehearsal done: the T0 loop works on this PC; the lab's T0 record was left alone\n")
        << r.out;
    EXPECT_NE(r.out.find("status 0: dated, the board synchronised\n"), std::string::npos) << r.out;
    EXPECT_TRUE(testsupport::read_file(dir / "survey.svg").ends_with("</svg>\n"));
    EXPECT_EQ(testsupport::list_dir(tmp), std::vector<std::string>{});
    EXPECT_FALSE(testsupport::exists(dir / "lab.jsonl")) << "a rehearsal in the lab's record";
    EXPECT_TRUE(port_free(address)) << "an mbemu left behind";
}

// Interrupted, as a terminal's Ctrl-C does (SIGINT to the script and the
// program it runs in the foreground) or as `kill` does (SIGTERM to the script
// alone, which ends once its foreground program has): the status says so, and
// neither the script's directory nor an mbemu stays behind.
struct interrupt_case {
    std::string name;
    int signal;
    bool group;
};
void PrintTo(const interrupt_case &c, std::ostream *os)
{
    *os << c.name;
}

class rehearse_interrupted : public testing::TestWithParam<interrupt_case> {};

TEST_P(rehearse_interrupted, leaves_nothing_behind)
{
    const interrupt_case &c = GetParam();
    testsupport::temp_dir dir;
    const std::string address = testsupport::own_loopback_address();
    auto cmd = rehearsal(dir, {"--address", address});
    cmd.own_group = c.group;
    auto run = testsupport::start_in_background(cmd, dir / "out");
    // Until the survey's mbemu listens: the last, longest step.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (testsupport::read_file(dir / "out").find("== zerosurvey ") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up &&
           run.done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    const bool signalled = run.process->signal(c.signal);
    const testsupport::result r = run.done.get();
    const std::string out = testsupport::read_file(dir / "out");
    ASSERT_NE(out.find("== zerosurvey "), std::string::npos) << out << r.err;
    if (!signalled || r.status == 0)
        GTEST_SKIP() << "the rehearsal ended before the signal reached it (a loaded machine)";
    EXPECT_EQ(r.status, 128 + c.signal) << out << r.err;
    EXPECT_EQ(testsupport::list_dir(dir / "tmp"), std::vector<std::string>{});
    EXPECT_TRUE(port_free(address)) << "an mbemu left behind";
    EXPECT_FALSE(testsupport::exists(dir / "lab.jsonl"));
}

INSTANTIATE_TEST_SUITE_P(signals, rehearse_interrupted,
                         testing::Values(interrupt_case{"ctrl_c", SIGINT, true},
                                         interrupt_case{"term", SIGTERM, false}),
                         [](const auto &p) { return p.param.name; });

// The command line: help and version, and anything else refused before a
// board or mbemu is made.
struct cli_case {
    std::string name;
    std::vector<std::string> args;
    std::string out; // its first line, for help
    std::string err;
    int status;
};
void PrintTo(const cli_case &c, std::ostream *os)
{
    *os << c.name;
}

class rehearse_cli : public testing::TestWithParam<cli_case> {};

TEST_P(rehearse_cli, answers_or_refuses_before_anything_is_made)
{
    const cli_case &c = GetParam();
    testsupport::temp_dir dir;
    const auto r = testsupport::run(rehearsal(dir, c.args));
    EXPECT_EQ(c.name == "help" ? r.out.substr(0, r.out.find('\n') + 1) : r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(testsupport::list_dir(dir / "tmp"), std::vector<std::string>{});
}

std::string refused(const std::string &why)
{
    return script + ": " + why + "\nTry '" + script + " --help' for more information.\n";
}

INSTANTIATE_TEST_SUITE_P(
    lines, rehearse_cli,
    testing::Values(cli_case{"help", {"--help"}, "Usage: " + script + " [--picture FILE] [--address ADDRESS]\n", "", 0},
                    cli_case{"version", {"--version"}, script + " (orvane-tsync) 1.1-0\n", "", 0},
                    cli_case{"operand", {"127.0.0.1"}, "", refused("unexpected argument '127.0.0.1'"), 1},
                    cli_case{"picture_without_file", {"--picture"}, "", refused("--picture needs a value"), 1},
                    cli_case{"empty_address", {"--address", ""}, "", refused("--address needs a value"), 1}),
    [](const auto &p) { return p.param.name; });

} // namespace
