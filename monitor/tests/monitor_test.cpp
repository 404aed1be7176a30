// The board monitor with the tools a lab runs it with: the node exporter
// serving brdoffset's metrics file (on a loopback address of the test's
// own), promtool judging the scraped text and the alert rules, and
// systemd-analyze judging the units. Without a tool these tests skip; with
// CI set they fail.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "timing_support.hpp"

namespace {

using timing_test::integer;
using timing_test::json_objects;
using timing_test::offset_board;
using timing_test::record_line;
using timing_test::record_run;
using timing_test::run_program;

const std::string node_exporter = "prometheus-node-exporter";
const std::string source_dir = ORVANE_MONITOR_SOURCE_DIR;
const std::string build_dir = ORVANE_MONITOR_BUILD_DIR;

// A GET of path from address:port, over HTTP/1.0; the body for status 200,
// else the test fails. Connects until the server listens or ten seconds
// pass.
std::string http_get(const std::string &address, int port, const std::string &path)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    int fd = -1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ADD_FAILURE() << "socket: " << std::strerror(errno);
            return "";
        }
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0)
            break;
        ::close(fd);
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "nothing listens on " << address << ":" << port;
            return "";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        ADD_FAILURE() << "send: " << std::strerror(errno);
    std::string response;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) {
            ADD_FAILURE() << "no answer from " << address << ":" << port;
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto body = response.find("\r\n\r\n");
    EXPECT_TRUE(response.starts_with("HTTP/1.0 200 ") || response.starts_with("HTTP/1.1 200 "))
        << response.substr(0, 200);
    return body == std::string::npos ? "" : response.substr(body + 4);
}

// The node exporter with the textfile collector alone, reading dir, on a
// loopback address of this test process; stopped at the end of scope.
class exporter {
  public:
    explicit exporter(const std::string &dir) : log_(dir + "/../exporter.log")
    {
        testsupport::command cmd;
        cmd.program = "/bin/sh";
        cmd.argv = {"sh",
                    "-c",
                    "exec \"$0\" \"$@\" 2>&1",
                    testsupport::find_tool(node_exporter),
                    "--web.listen-address=" + address + ":" + std::to_string(port),
                    "--collector.disable-defaults",
                    "--collector.textfile",
                    "--collector.textfile.directory=" + dir};
        cmd.unwrapped = true;
        cmd.timeout = std::chrono::milliseconds(120000);
        run_ = testsupport::start_in_background(cmd, log_);
    }
    ~exporter()
    {
        run_.process->signal(SIGTERM);
        run_.done.wait();
    }
    exporter(const exporter &) = delete;
    exporter &operator=(const exporter &) = delete;

    std::string scrape() const { return http_get(address, port, "/metrics"); }
    std::string log() const { return testsupport::read_file(log_); }

    const std::string address = testsupport::own_loopback_address();
    // Not the node exporter's own 9100: a system one listening on every
    // address would hold it on this address too.
    const int port = 39100;

  private:
    std::string log_;
    testsupport::background run_;
};

// The samples named orvane_tsync_* and node_textfile_* in a scrape, with
// the value as a number.
std::map<std::string, double> scraped(const std::string &text)
{
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("orvane_tsync_") && !line.starts_with("node_textfile_"))
            continue;
        const auto blank = line.rfind(' ');
        samples[line.substr(0, blank)] = std::strtod(line.c_str() + blank + 1, nullptr);
    }
    return samples;
}

// promtool's lint of a scrape: its words, empty when it finds nothing.
std::string promtool_check_metrics(const std::string &text)
{
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "scrape", text);
    testsupport::command cmd;
    cmd.program = "/bin/sh";
    cmd.argv = {"sh", "-c", "exec \"$0\" check metrics < \"$1\"", testsupport::find_tool("promtool"), dir / "scrape"};
    cmd.unwrapped = true;
    const auto r = testsupport::run(cmd);
    return r.out + r.err + (r.status == 0 ? "" : "status " + std::to_string(r.status));
}

testsupport::result metrics(const std::string &file, const std::string &record)
{
    return run_program("brdoffset", {"--metrics", file, "0"}, {"ORVANE_T0_RECORD=" + record});
}

const std::string up = "orvane_tsync_board_up{board=\"0\"}";
const std::string synchronized = "orvane_tsync_board_synchronized{board=\"0\"}";
const std::string offset = "orvane_tsync_board_offset_seconds{board=\"0\"}";
const std::string uncertainty = "orvane_tsync_board_offset_uncertainty_seconds{board=\"0\"}";

// The board 1.5 ms ahead, measured by `brdoffset --json` and then by the
// monitor's command: what the node exporter serves agrees with the JSON
// within both uncertainties, T0 record included, and promtool finds
// nothing to say of the scrape.
TEST(monitor_exporter, serves_the_metrics_as_brdoffset_measures_them)
{
    TEST_NEEDS(testsupport::tool(node_exporter));
    TEST_NEEDS(testsupport::tool("promtool"));
    testsupport::board_dir dir;
    dir.put(offset_board(1'500'000));
    testsupport::temp_dir work;
    const std::string textfiles = work / "textfile";
    ASSERT_EQ(::mkdir(textfiles.c_str(), 0755), 0);
    const std::string record = work / "t0.jsonl";
    testsupport::write_file(record, record_line({}) + record_line({.status = 2, .outcome = "no_stamp"}));

    const auto json = run_program("brdoffset", {"--json", "0"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto o = json_objects(json.out);
    ASSERT_EQ(o.size(), 1U);
    const auto r = metrics(textfiles + "/orvane-tsync.prom", record);
    ASSERT_EQ(r.status, 0) << r.err;

    const exporter e(textfiles);
    const std::string text = e.scrape();
    EXPECT_EQ(promtool_check_metrics(text), "") << text;
    const auto s = scraped(text);
    EXPECT_EQ(s.at("node_textfile_scrape_error"), 0) << e.log();
    EXPECT_EQ(s.at(up), 1);
    EXPECT_EQ(s.at(synchronized), 1);
    const double json_offset = static_cast<double>(integer(o[0], "offset_ns").value_or(0));
    const double json_uncertainty = static_cast<double>(integer(o[0], "uncertainty_ns").value_or(0));
    // The served figures are doubles: a nanosecond for their rounding.
    EXPECT_LE(std::abs(s.at(offset) * 1e9 - json_offset), json_uncertainty + s.at(uncertainty) * 1e9 + 1)
        << json.out << text;
    EXPECT_EQ(o[0].at("sync"), "true");
    EXPECT_EQ(s.at("orvane_tsync_t0_runs_total{board=\"0\",emulated=\"false\",outcome=\"dated\"}"), 1);
    EXPECT_EQ(s.at("orvane_tsync_t0_runs_total{board=\"0\",emulated=\"false\",outcome=\"no_stamp\"}"), 1);
    EXPECT_EQ(s.at("orvane_tsync_t0_last_dated{board=\"0\",emulated=\"false\"}"), 0);
    EXPECT_EQ(s.at("orvane_tsync_t0_last_status{board=\"0\",emulated=\"false\"}"), 2);
}

// Under a running node exporter, the board loses its sync, then goes
// away: each state is served as the next check writes it, and each scrape
// passes promtool.
TEST(monitor_exporter, serves_a_board_out_of_sync_and_a_board_removed)
{
    TEST_NEEDS(testsupport::tool(node_exporter));
    TEST_NEEDS(testsupport::tool("promtool"));
    testsupport::board_dir dir;
    emu::board b;
    dir.put(b);
    testsupport::temp_dir work;
    const std::string textfiles = work / "textfile";
    ASSERT_EQ(::mkdir(textfiles.c_str(), 0755), 0);
    const std::string file = textfiles + "/orvane-tsync.prom";
    const exporter e(textfiles);

    ASSERT_EQ(metrics(file, "").status, 0);
    std::string text = e.scrape();
    EXPECT_EQ(promtool_check_metrics(text), "") << text;
    EXPECT_EQ(scraped(text).at(up), 1);
    EXPECT_EQ(scraped(text).at(synchronized), 1);

    b.sync = 0;
    dir.put(b);
    EXPECT_EQ(metrics(file, "").status, 2);
    text = e.scrape();
    EXPECT_EQ(promtool_check_metrics(text), "") << text;
    EXPECT_EQ(scraped(text).at(up), 1);
    EXPECT_EQ(scraped(text).at(synchronized), 0);

    ASSERT_EQ(::unlink(dir.image().c_str()), 0);
    EXPECT_EQ(metrics(file, "").status, 1);
    text = e.scrape();
    EXPECT_EQ(promtool_check_metrics(text), "") << text;
    const auto s = scraped(text);
    EXPECT_EQ(s.at(up), 0);
    EXPECT_EQ(s.count(synchronized), 0U) << text;
    EXPECT_EQ(s.count(offset), 0U) << text;
    EXPECT_EQ(s.at("node_textfile_scrape_error"), 0) << e.log();
}

// ---- the alert rules -----------------------------------------------------------

testsupport::result promtool(std::vector<std::string> args)
{
    testsupport::command cmd;
    cmd.program = testsupport::find_tool("promtool");
    cmd.argv = {"promtool"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.cwd = source_dir;
    cmd.unwrapped = true;
    return testsupport::run(cmd);
}

TEST(monitor_alerts, rules_are_valid)
{
    TEST_NEEDS(testsupport::tool("promtool"));
    const auto r = promtool({"check", "rules", "orvane-tsync-alerts.yml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("SUCCESS: 7 rules found"), std::string::npos) << r.out;
}

// Each alert fires on series that call for it and clears after, on one PC
// of two (orvane-tsync-alerts.test.yml).
TEST(monitor_alerts, each_alert_fires_and_clears)
{
    TEST_NEEDS(testsupport::tool("promtool"));
    const auto r = promtool({"test", "rules", "orvane-tsync-alerts.test.yml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("SUCCESS"), std::string::npos) << r.out;
}

// The example rule on the node exporter's own timex series: valid, and it
// fires and clears (orvane-tsync-timex.test.yml).
TEST(monitor_alerts, timex_example_fires_and_clears)
{
    TEST_NEEDS(testsupport::tool("promtool"));
    const auto check = promtool({"check", "rules", "orvane-tsync-timex.yml"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("SUCCESS: 1 rules found"), std::string::npos) << check.out;
    const auto r = promtool({"test", "rules", "orvane-tsync-timex.test.yml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("SUCCESS"), std::string::npos) << r.out;
}

// ---- the units -----------------------------------------------------------------

// The units as installed, in a directory of their own, the service's
// ExecStart pointing at the build's brdoffset (systemd-analyze verify wants
// the program there).
struct units {
    testsupport::temp_dir dir;
    std::string service = dir / "orvane-tsync-monitor.service";
    std::string timer = dir / "orvane-tsync-monitor.timer";
    units()
    {
        const std::string text = testsupport::read_file(build_dir + "/orvane-tsync-monitor.service");
        testsupport::write_file(service, std::regex_replace(text, std::regex("ExecStart=\\S+/brdoffset "),
                                                            "ExecStart=" + testsupport::bin("brdoffset") + " "));
        testsupport::write_file(timer, testsupport::read_file(source_dir + "/orvane-tsync-monitor.timer"));
    }
};

testsupport::result systemd_analyze(std::vector<std::string> args)
{
    testsupport::command cmd;
    cmd.program = testsupport::find_tool("systemd-analyze");
    cmd.argv = {"systemd-analyze"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env_set = {"SYSTEMD_COLORS=0", "SYSTEMD_PAGER="};
    cmd.unwrapped = true;
    return testsupport::run(cmd);
}

TEST(monitor_units, verify_clean)
{
    TEST_NEEDS(testsupport::tool("systemd-analyze"));
    const units u;
    const auto r = systemd_analyze({"verify", "--man=no", u.service, u.timer});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// The service's exposure, as systemd rates it: "OK" or better.
TEST(monitor_units, service_is_hardened)
{
    TEST_NEEDS(testsupport::tool("systemd-analyze"));
    const units u;
    const auto r = systemd_analyze({"security", "--offline=true", u.service});
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m,
                                  std::regex("Overall exposure level for orvane-tsync-monitor\\.service: "
                                             "([0-9.]+) ([A-Z]+)")))
        << r.out;
    EXPECT_TRUE(m[2] == "SAFE" || m[2] == "OK") << m[0];
    EXPECT_LE(std::stod(m[1]), 1.0) << "the service's figure rose: " << m[0];
}

} // namespace
