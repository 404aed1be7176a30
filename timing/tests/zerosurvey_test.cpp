// zerosurvey against an emulated board and mbemu on a loopback address of
// the test's own: what it measures, what it counts, what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "clock.hpp"
#include "motherboard.hpp"
#include "stats.hpp"
#include "timing_support.hpp"

namespace {

using timing_test::cli_case;
using timing_test::integer;
using timing_test::json_fields;
using timing_test::json_objects;
using timing_test::motherboard;
using timing_test::run_program;
using timing_test::stamping_board;
using timing_test::survey_args;

// Every shot's latency is its transport time (the kernel's transmit stamp
// to mbemu's receive stamp) plus the delay mbemu drew, to within the
// shot's offset uncertainty: an identity, whatever the machine's load.
TEST(zerosurvey_latency, each_shot_is_transport_plus_the_drawn_delay)
{
    testsupport::board_dir dir;
    const auto s = timing_test::jitter_survey(dir);
    constexpr int shots = timing_test::jitter_shots;
    EXPECT_EQ(s.result.err, "");
    EXPECT_EQ(s.result.status, 0) << s.result.out;
    ASSERT_EQ(s.objects.size(), static_cast<std::size_t>(shots + 1)) << s.result.out;
    ASSERT_EQ(s.commands.size(), static_cast<std::size_t>(shots));
    std::vector<std::int64_t> latencies;
    for (std::size_t i = 0; i < shots; ++i) {
        const json_fields &o = s.objects[i];
        SCOPED_TRACE("shot " + std::to_string(i + 1));
        EXPECT_EQ(integer(o, "shot"), static_cast<std::int64_t>(i + 1));
        const auto tx = integer(o, "tx_ns");
        ASSERT_TRUE(tx) << "loopback gives transmit stamps";
        EXPECT_LE(integer(o, "before_ns").value_or(0), *tx);
        EXPECT_GE(integer(o, "after_ns").value_or(0), *tx);
        const std::int64_t t0 = integer(o, "t0_ns").value_or(0), offset = integer(o, "offset_ns").value_or(0);
        const std::int64_t latency = integer(o, "latency_ns").value_or(0);
        EXPECT_EQ(latency, t0 - offset - *tx) << "the stamp on the PC clock minus the send";
        const std::int64_t transport = s.commands[i].received_ns - *tx;
        const std::int64_t delay = s.commands[i].delay_ns.value_or(-1);
        EXPECT_GE(delay, timing_test::jitter_delay_ns);
        EXPECT_LE(delay, timing_test::jitter_delay_ns + timing_test::jitter_ns);
        EXPECT_LE(std::abs(latency - transport - delay), integer(o, "uncertainty_ns").value_or(0))
            << "transport " << transport << ", delay " << delay;
        EXPECT_EQ(integer(o, "stale"), 0);
        EXPECT_EQ(integer(o, "extra"), 0);
        EXPECT_EQ(o.at("sync"), "true");
        EXPECT_EQ(o.at("note"), "null");
        latencies.push_back(latency);
    }
    const json_fields &summary = s.objects.back();
    const auto expected = timing::summarize(latencies).value();
    EXPECT_EQ(summary.at("summary"), "true");
    EXPECT_EQ(integer(summary, "shots"), shots);
    EXPECT_EQ(integer(summary, "latency_ns.median"), expected.median);
    EXPECT_EQ(integer(summary, "latency_ns.min"), expected.min);
    EXPECT_EQ(integer(summary, "latency_ns.max"), expected.max);
    EXPECT_EQ(integer(summary, "latency_ns.spread"), expected.spread);
    for (const auto *name : {"no_stamp", "extra", "stale", "no_sync", "outside"})
        EXPECT_EQ(integer(summary, std::string("anomalies.") + name), 0) << name;
}

// A survey measures zeromark's own path: each shot goes out through the
// core library's UDP object, with the very calls a zeromark run makes
// (the library's trace of its object's life, ORVANE_CORE_TRACE).
TEST(zerosurvey_path, each_shot_is_sent_as_zeromark_sends)
{
    testsupport::board_dir dir;
    dir.put(stamping_board());
    const std::string address = testsupport::own_loopback_address();
    motherboard mb(dir, address, {"--count", "3"});
    ASSERT_TRUE(mb.ready());
    testsupport::temp_dir traces;
    const auto zeromark = run_program("zeromark", {address}, {"ORVANE_CORE_TRACE=" + traces / "zeromark"});
    const auto survey =
        run_program("zerosurvey", survey_args(2, {}, address), {"ORVANE_CORE_TRACE=" + traces / "zerosurvey"});
    mb.finish();
    EXPECT_EQ(zeromark.status, 0) << zeromark.err;
    EXPECT_EQ(survey.status, 0) << survey.err;
    const std::string one_run = testsupport::read_file(traces / "zeromark");
    EXPECT_EQ(one_run, "initialize\nset_connection " + address + " 0 55555\nsend 8 bytes\nfinalize\n");
    EXPECT_EQ(testsupport::read_file(traces / "zerosurvey"), one_run + one_run);
}

// A duration as the table and the summary show it: microseconds below a
// millisecond, milliseconds above, three decimals.
const std::string duration = "-?[0-9]+\\.[0-9]{3} (\u00b5s|ms)";
// A row's durations, right-aligned in their columns (a "µ" is one
// character, two bytes).
const std::string row_durations = " +" + duration + " +" + duration + " +" + duration;

// The pulse 10 ms after the command, within a window that both units give.
TEST(zerosurvey_output, table_has_a_row_per_shot_and_a_summary)
{
    for (const std::string window : {"0:100000000", "0ns:0.1s"}) {
        testsupport::board_dir dir;
        dir.put(stamping_board());
        const std::string address = testsupport::own_loopback_address();
        motherboard mb(dir, address, {"--delay", "10ms", "--count", "2"});
        ASSERT_TRUE(mb.ready());
        const auto r = run_program("zerosurvey", survey_args(2, {"--window", window}, address));
        mb.finish();
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        const std::string row = " +[0-9]+\\.[0-9]{3} ms +" + duration + " +[0-9]+\\.[0-9]{3} \u00b5s +0 +0  yes\n";
        EXPECT_TRUE(std::regex_match(r.out,
                                     std::regex(" shot      latency        offset  uncertainty stale extra sync  notes\n"
                                                "    1" +
                                                row + "    2" + row + "\nlatency     median " + duration + ", min " +
                                                duration + ", max " + duration + ", spread " + duration +
                                                " \\(2 of 2 shots\\)\n"
                                                "anomalies   no stamp 0, extra 0, stale 0, no sync 0, outside 0 "
                                                "\\(window 0.000 \u00b5s to 100.000 ms\\)\n")))
            << r.out;
        // Each column ends where its heading does.
        std::istringstream lines(r.out);
        std::string heading, first;
        std::getline(lines, heading);
        std::getline(lines, first);
        const auto columns = [](const std::string &l) {
            std::size_t n = 0;
            for (const char c : l)
                n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            return n;
        };
        EXPECT_EQ(columns(first.substr(0, first.find("  yes"))), columns(heading.substr(0, heading.find(" sync"))))
            << r.out;
    }
}

// ---- anomalies -------------------------------------------------------------------

struct anomaly_case {
    std::string name;
    std::function<void(emu::board &)> board;
    std::vector<std::string> mbemu, survey;
    std::vector<int> anomalies; // no_stamp, extra, stale, no_sync, outside
    std::string stale, extra;   // per shot, blank-separated
};
void PrintTo(const anomaly_case &c, std::ostream *os)
{
    *os << c.name;
}

class zerosurvey_anomalies : public testing::TestWithParam<anomaly_case> {};

TEST_P(zerosurvey_anomalies, are_counted_per_kind_and_end_in_status_2)
{
    const anomaly_case &c = GetParam();
    constexpr int shots = 3;
    testsupport::board_dir dir;
    emu::board b = stamping_board();
    if (c.board)
        c.board(b);
    dir.put(b);
    const std::string address = testsupport::own_loopback_address();
    std::vector<std::string> mb_options = {"--count", std::to_string(shots)};
    mb_options.insert(mb_options.end(), c.mbemu.begin(), c.mbemu.end());
    motherboard mb(dir, address, mb_options);
    ASSERT_TRUE(mb.ready());
    std::vector<std::string> survey = c.survey;
    survey.push_back("--json");
    const auto r = run_program("zerosurvey", survey_args(shots, survey, address));
    mb.finish();
    EXPECT_EQ(r.err, "");
    const bool clean = std::all_of(c.anomalies.begin(), c.anomalies.end(), [](int n) { return n == 0; });
    EXPECT_EQ(r.status, clean ? 0 : 2) << r.out;
    const auto objects = json_objects(r.out);
    ASSERT_EQ(objects.size(), static_cast<std::size_t>(shots + 1)) << r.out;
    std::vector<int> counted;
    for (const auto *name : {"no_stamp", "extra", "stale", "no_sync", "outside"})
        counted.push_back(static_cast<int>(integer(objects.back(), std::string("anomalies.") + name).value_or(-1)));
    EXPECT_EQ(counted, c.anomalies);
    std::string stale, extra;
    for (int i = 0; i < shots; ++i) {
        stale += (i ? " " : "") + objects[static_cast<std::size_t>(i)].at("stale");
        extra += (i ? " " : "") + objects[static_cast<std::size_t>(i)].at("extra");
    }
    EXPECT_EQ(stale, c.stale);
    EXPECT_EQ(extra, c.extra);
}

INSTANTIATE_TEST_SUITE_P(
    kinds, zerosurvey_anomalies,
    testing::Values(anomaly_case{"clean", nullptr, {}, {}, {0, 0, 0, 0, 0}, "0 0 0", "0 0 0"},
                    anomaly_case{"stray_pulse", nullptr, {"--stray", "1"}, {}, {0, 3, 0, 0, 0}, "0 0 0", "1 1 1"},
                    anomaly_case{"input_off",
                                 [](emu::board &b) { b.inputs[0].ts_enabled = false; },
                                 {},
                                 {},
                                 {3, 0, 0, 0, 0},
                                 "0 0 0",
                                 "0 0 0"},
                    anomaly_case{"stale_stamps",
                                 [](emu::board &b) { b.store.assign(2, emu::stamp_of(b, orvane::realtime_ns())); },
                                 {},
                                 {},
                                 {0, 0, 1, 0, 0},
                                 "2 0 0",
                                 "0 0 0"},
                    anomaly_case{
                        "no_sync", [](emu::board &b) { b.sync = 0; }, {}, {}, {0, 0, 0, 3, 0}, "0 0 0", "0 0 0"},
                    // 10 ms of delay against a window that ends at 1 ms, or at 100 ms: far
                    // beyond any offset uncertainty either way.
                    anomaly_case{"outside_window",
                                 nullptr,
                                 {"--delay", "10000000"},
                                 {"--window", "0:1000000"},
                                 {0, 0, 0, 0, 3},
                                 "0 0 0",
                                 "0 0 0"},
                    anomaly_case{"inside_window",
                                 nullptr,
                                 {"--delay", "10000000"},
                                 {"--window", "0:100000000"},
                                 {0, 0, 0, 0, 0},
                                 "0 0 0",
                                 "0 0 0"}),
    [](const auto &p) { return p.param.name; });

// A window given in units means what it says: the summary gives it in
// nanoseconds, and each shot is outside exactly when its latency is.
TEST(zerosurvey_window, in_units_means_what_it_says)
{
    constexpr int shots = 4;
    testsupport::board_dir dir;
    const auto s = timing_test::run_survey(dir, stamping_board(), {"--delay", "250us", "--jitter", "50us", "--seed", "2"},
                                           shots, {"--json", "--window", "200us:300us"});
    ASSERT_TRUE(s.mbemu_ready);
    EXPECT_EQ(s.result.err, "");
    ASSERT_EQ(s.objects.size(), static_cast<std::size_t>(shots + 1)) << s.result.out;
    int outside = 0;
    for (int i = 0; i < shots; ++i) {
        const json_fields &o = s.objects[static_cast<std::size_t>(i)];
        const auto latency = integer(o, "latency_ns");
        ASSERT_TRUE(latency) << s.result.out;
        const bool out = *latency < 200'000 || *latency > 300'000;
        EXPECT_EQ(o.at("outside"), out ? "true" : "false") << *latency;
        outside += out;
    }
    EXPECT_EQ(integer(s.objects.back(), "window.low"), 200'000);
    EXPECT_EQ(integer(s.objects.back(), "window.high"), 300'000);
    EXPECT_EQ(integer(s.objects.back(), "anomalies.outside"), outside);
    EXPECT_EQ(s.result.status, outside ? 2 : 0);
}

// Every shot without a stamp: the summary lists what is likely wrong.
TEST(zerosurvey_no_stamp, summary_lists_the_likely_causes)
{
    testsupport::board_dir dir;
    dir.put(stamping_board());
    const std::string address = testsupport::own_loopback_address(); // nothing listens there
    const auto r = run_program("zerosurvey", {"--shots", "2", "--interval", "0", address});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(std::regex_match(
        r.out, std::regex(" shot      latency        offset  uncertainty stale extra sync  notes\n"
                          "    1 +- +" + duration + " +" + duration + " +0 +0 +-  no stamp\n"
                          "    2 +- +" + duration + " +" + duration + " +0 +0 +-  no stamp\n"
                          "\nlatency     none: no shot found a stamp \\(2 shots\\)\n"
                          "anomalies   no stamp 2, extra 0, stale 0, no sync 0, outside 0 \\(no window\\)\n"
                          "likely      no motherboard answers at " + std::regex_replace(address, std::regex("\\."), "\\.") +
                          " \\(off, a wrong address, or no mbemu listening there\\)\n"
                          "            mbemu pulses on another board: its first line names its board image\n"
                          "            the T0 cable is out\n"
                          "            time-stamping is off on the board \\(brdmark\\) or on the input \\(brdpinmark\\)\n"
                          "            the input stamps the other edge \\(brdflank\\)\n")))
        << r.out;
}

// Every command mbemu ignored is a shot without a stamp, and no other; the
// picture marks them apart from the shots with a latency.
TEST(zerosurvey_anomalies_drop, shots_without_stamp_are_the_commands_mbemu_ignored)
{
    constexpr int shots = 20;
    testsupport::board_dir dir;
    dir.put(stamping_board());
    const std::string address = testsupport::own_loopback_address();
    motherboard mb(dir, address, {"--drop", "0.5", "--seed", "3", "--count", std::to_string(shots)});
    ASSERT_TRUE(mb.ready());
    const std::string plot = dir.path() + "/survey.svg";
    const auto r =
        run_program("zerosurvey", survey_args(shots, {"--json", "--plot", plot, "--window", "0:50000000"}, address));
    const auto commands = timing_test::t0_commands(mb.finish());
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(shots));
    const auto objects = json_objects(r.out);
    ASSERT_EQ(objects.size(), static_cast<std::size_t>(shots + 1)) << r.out;
    std::string ignored, no_stamp;
    int dropped = 0;
    for (int i = 0; i < shots; ++i) {
        const auto &o = objects[static_cast<std::size_t>(i)];
        if (commands[static_cast<std::size_t>(i)].dropped) {
            ignored += " " + std::to_string(i + 1);
            ++dropped;
        }
        if (o.at("t0_ns") == "null") {
            no_stamp += " " + std::to_string(i + 1);
            EXPECT_EQ(o.at("latency_ns"), "null");
            EXPECT_EQ(o.at("sync"), "null");
            EXPECT_EQ(o.at("note"), "\"no stamp\"");
        }
    }
    ASSERT_GT(dropped, 0) << "seed 3 drops some";
    ASSERT_LT(dropped, shots) << "and keeps some";
    EXPECT_EQ(no_stamp, ignored);
    EXPECT_EQ(integer(objects.back(), "anomalies.no_stamp"), dropped);
    EXPECT_EQ(integer(objects.back(), "with_latency"), shots - dropped);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2);

    // Well-formed SVG: one point per latency, one mark per missing stamp,
    // the window shaded in both charts.
    const auto parsed =
        timing_test::python3("import sys, xml.etree.ElementTree as E\n"
                             "root = E.parse(sys.argv[1]).getroot()\n"
                             "n = lambda tag, cls: sum(1 for e in root.iter('{http://www.w3.org/2000/svg}' + tag) if "
                             "e.get('class') == cls)\n"
                             "print(root.tag, n('circle', 'shot'), n('path', 'no-stamp'), n('rect', 'window'))\n",
                             {plot});
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.out, "{http://www.w3.org/2000/svg}svg " + std::to_string(shots - dropped) + " " +
                              std::to_string(dropped) + " 2\n");
}

// A driver that claims to have read the store but leaves its count as it
// was: the counts are reported as unknown, not guessed.
TEST(zerosurvey_store_count, unwritten_count_is_unknown_and_said)
{
    testsupport::board_dir dir;
    emu::board b = stamping_board();
    emu::fault_rule silent;
    silent.operation = emu::op::HW_getTsData;
    silent.rc = 0;
    b.faults.push_back(silent);
    dir.put(b);
    const std::string address = testsupport::own_loopback_address();
    motherboard mb(dir, address, {"--count", "2"});
    ASSERT_TRUE(mb.ready());
    const auto r = run_program("zerosurvey", survey_args(2, {"--json"}, address));
    mb.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0) << "an unknown count is no anomaly";
    const auto objects = json_objects(r.out);
    ASSERT_EQ(objects.size(), 3U) << r.out;
    for (int i = 0; i < 2; ++i) {
        const auto &o = objects[static_cast<std::size_t>(i)];
        EXPECT_EQ(o.at("stale"), "null");
        EXPECT_EQ(o.at("extra"), "null");
        EXPECT_NE(o.at("t0_ns"), "null");
        EXPECT_EQ(o.at("note"), "\"the driver gave no store count\"");
    }
}

// Every instant of a shot comes as an integer and as RFC 3339 text naming
// the same nanosecond, both null together; the summary has none.
TEST(zerosurvey_json, instants_have_their_exact_text)
{
    constexpr int shots = 3;
    testsupport::board_dir dir;
    dir.put(stamping_board());
    const std::string address = testsupport::own_loopback_address();
    // Seed 10 ignores the third command only: shots with a stamp and one
    // without.
    motherboard mb(dir, address, {"--drop", "0.5", "--seed", "10", "--count", std::to_string(shots)});
    ASSERT_TRUE(mb.ready());
    const auto r = run_program("zerosurvey", survey_args(shots, {"--json"}, address));
    mb.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(timing_test::checked_instants(r.out), "after before t0 tx\n"
                                                    "after before t0 tx\n"
                                                    "after before t0:null tx\n"
                                                    "\n");
}

// ---- interrupted -------------------------------------------------------------------

struct interrupt_case {
    std::string name;
    int signal;
    int after; // shots made when the signal comes
    bool json;
};
void PrintTo(const interrupt_case &c, std::ostream *os)
{
    *os << c.name;
}

class zerosurvey_interrupted : public testing::TestWithParam<interrupt_case> {};

// A stop signal during a shot ends the survey after that shot: no further
// command is sent, the shots made are summarised and plotted, and the status
// tells the signal. Until then the plot in place is the old one.
//
// The signal is sent by the motherboard on the last command it answers,
// while it holds the emulated board to stamp the pulse, so it arrives after
// that shot's command and before the shot can read the board: whatever the
// machine's load, it comes during the shot, with no time margin to keep.
TEST_P(zerosurvey_interrupted, summarises_and_plots_the_shots_made)
{
    const interrupt_case &c = GetParam();
    constexpr int planned = 20;
    testsupport::board_dir dir;
    dir.put(stamping_board());
    const std::string image = emu::image_path(dir.path(), 0);
    const std::string plot = dir.path() + "/survey.svg", out = dir.path() + "/survey.out";
    testsupport::write_file(plot, "the last survey's plot\n");

    // Signalled by the motherboard's thread while the test waits for the end.
    const auto process = std::make_shared<testsupport::process_handle>();
    int answered = 0;
    std::atomic<bool> signalled{false};
    testsupport::motherboard mb(
        [&](const testsupport::received &got) {
            if (++answered > c.after)
                return;
            (void)testsupport::board_failure_of([&] {
                emu::update_image(image, [&](emu::board &b) {
                    emu::apply_edge(b, 0, emu::edge_rising, emu::board_time_at(b, got.realtime_ns));
                    if (answered == c.after)
                        signalled = process->signal(c.signal);
                    return true;
                });
            });
        },
        testsupport::own_loopback_address());
    testsupport::command cmd;
    cmd.program = testsupport::bin("zerosurvey");
    cmd.argv = {"zerosurvey", "--shots", std::to_string(planned), "--interval", "0", "--plot", plot};
    if (c.json)
        cmd.argv.push_back("--json");
    cmd.argv.push_back(mb.address());
    cmd.stdout_path = out;
    cmd.timeout = std::chrono::milliseconds(60000);
    // Never through the test wrapper (scripts/vg, a shell script around
    // valgrind): the signal has to reach the program itself.
    cmd.unwrapped = true;
    cmd.process = process;
    const auto r = testsupport::run(cmd);
    ASSERT_TRUE(signalled) << testsupport::read_file(out) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_EQ(mb.finish().size(), static_cast<std::size_t>(c.after)) << "no command sent after the signal";
    const std::string calls = " " + testsupport::calls_of(dir.get()) + " ";
    int opened = 0;
    for (auto at = calls.find(" open "); at != std::string::npos; at = calls.find(" open ", at + 1))
        ++opened;
    EXPECT_EQ(opened, c.after) << "no shot begun after the signal";

    const std::string name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
    const std::string made = std::to_string(c.after);
    const std::string output = testsupport::read_file(out);
    if (c.json) {
        const auto objects = json_objects(output);
        ASSERT_EQ(objects.size(), static_cast<std::size_t>(c.after + 1)) << output;
        const json_fields &summary = objects.back();
        EXPECT_EQ(integer(summary, "shots"), c.after);
        EXPECT_EQ(integer(summary, "with_latency"), c.after);
        EXPECT_EQ(integer(summary, "planned"), planned);
        EXPECT_EQ(summary.at("interrupted"), "\"" + name + "\"");
    } else {
        std::string rows;
        for (int i = 1; i <= c.after; ++i)
            rows += "    " + std::to_string(i) + row_durations + " +0 +0  yes\n";
        EXPECT_TRUE(std::regex_match(
            output,
            std::regex(" shot      latency        offset  uncertainty stale extra sync  notes\n" + rows +
                       "\nlatency     median " + duration + ", min " + duration + ", max " + duration + ", spread " +
                       duration + " \\(" + made +
                       " of " + made +
                       " shots\\)\n"
                       "anomalies   no stamp 0, extra 0, stale 0, no sync 0, outside 0 \\(no window\\)\n"
                       "interrupted after " +
                       made + " of 20 shots \\(" + name + "\\)\n")))
            << output;
    }
    EXPECT_EQ(timing_test::svg_parts(plot), "{http://www.w3.org/2000/svg}svg " + made + " 0 0");
    for (const auto &file : testsupport::list_dir(dir.path()))
        EXPECT_FALSE(file.starts_with("survey.svg.")) << file << " left behind";
}

INSTANTIATE_TEST_SUITE_P(signals, zerosurvey_interrupted,
                         testing::Values(interrupt_case{"sigint_after_3_shots", SIGINT, 3, false},
                                         interrupt_case{"sigterm_after_1_shot", SIGTERM, 1, true}),
                         [](const auto &p) { return p.param.name; });

// A stop signal in the wait between shots ends the wait at once: a wait of
// an hour after one shot, ended by SIGTERM well within the test's time.
TEST(zerosurvey_interrupted_wait, ends_at_once)
{
    testsupport::board_dir dir;
    dir.put(stamping_board());
    const std::string out = dir.path() + "/survey.out";
    auto survey = timing_test::start_program(
        "zerosurvey", {"--shots", "2", "--interval", "3600", testsupport::own_loopback_address()}, out);
    const auto lines = [&] {
        const std::string text = testsupport::exists(out) ? testsupport::read_file(out) : "";
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    // The heading and shot 1's row: the survey is in its hour's wait.
    for (int i = 0; i < 6000 && lines() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(lines(), 2) << testsupport::read_file(out);
    ASSERT_TRUE(survey.process->signal(SIGTERM));
    const auto r = survey.done.get();
    EXPECT_FALSE(r.timed_out) << "the wait for the next shot ends at once";
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_TRUE(testsupport::read_file(out).ends_with("\ninterrupted after 1 of 2 shots (SIGTERM)\n"))
        << testsupport::read_file(out);
}

// Started in the background by a shell, the survey ignores SIGINT as such
// a job does: SIGINT, then SIGTERM, in the wait after shot 1 end it by
// SIGTERM, though a pending SIGINT would be taken first.
TEST(zerosurvey_interrupted_job, ignores_sigint_when_started_ignoring_it)
{
    testsupport::board_dir dir;
    dir.put(stamping_board());
    testsupport::command cmd;
    cmd.program = "/bin/bash";
    cmd.argv = {"bash",
                "-c",
                "\"$0\" --shots 5 --interval 3600 \"$2\" > \"$1/out\" & p=$!\n"
                "until [ -s \"$1/out\" ] && [ \"$(wc -l < \"$1/out\")\" -ge 2 ]; do sleep 0.01; done\n"
                "kill -INT $p; kill -TERM $p; wait $p; echo status $?",
                testsupport::bin("zerosurvey"),
                dir.path(),
                testsupport::own_loopback_address()};
    cmd.timeout = std::chrono::milliseconds(60000);
    const auto r = testsupport::run(cmd);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "status 143\n");
    EXPECT_TRUE(testsupport::read_file(dir.path() + "/out").ends_with("\ninterrupted after 1 of 5 shots (SIGTERM)\n"))
        << testsupport::read_file(dir.path() + "/out");
}

// ---- the plot --------------------------------------------------------------------

// The picture says what it shows: a legend naming each kind of mark, a
// title with the host, the date and the median; a ring round each shot
// outside the window, an error bar on each shot with a latency, a cross in
// the band below for each shot without a stamp.
TEST(zerosurvey_plot, legend_title_and_marks)
{
    constexpr int shots = 12;
    testsupport::board_dir dir;
    const std::string plot = dir.path() + "/survey.svg";
    // 10 ms after each command, against a window that ends at 1 ms: every
    // stamped shot is outside, whatever the machine's load.
    const auto s = timing_test::run_survey(dir, stamping_board(), {"--delay", "10ms", "--drop", "0.5", "--seed", "3"},
                                           shots, {"--json", "--window", "0:1ms", "--plot", plot});
    ASSERT_TRUE(s.mbemu_ready);
    ASSERT_EQ(s.objects.size(), static_cast<std::size_t>(shots + 1)) << s.result.out;
    const int stamped = static_cast<int>(integer(s.objects.back(), "with_latency").value_or(-1));
    ASSERT_GT(stamped, 0) << "seed 3 keeps some";
    ASSERT_LT(stamped, shots) << "and drops some";
    const auto svg = timing_test::read_svg(plot);
    EXPECT_EQ(svg.legend, (std::vector<std::string>{"latency \u00b1 uncertainty", "outside the window", "no stamp",
                                                    "window 0.000 \u00b5s to 1.000 ms"}));
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_TRUE(std::regex_match(svg.title, std::regex("T0 latency on " + std::string(host) +
                                                       ", 20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2} UTC, "
                                                       "median [0-9]+\\.[0-9]{3} ms")))
        << svg.title;
    EXPECT_EQ(svg.subtitle, std::to_string(shots) + " shots to " + testsupport::own_loopback_address());
    EXPECT_EQ(svg.count("circle.shot"), stamped);
    EXPECT_EQ(svg.count("circle.outside"), stamped);
    EXPECT_EQ(svg.count("line.error-bar"), stamped);
    EXPECT_EQ(svg.count("path.no-stamp"), shots - stamped);
}

// The widest window there is, drawn with the shots that fall in it.
TEST(zerosurvey_plot, widest_window_draws_a_well_formed_picture)
{
    constexpr int shots = 2;
    testsupport::board_dir dir;
    dir.put(stamping_board());
    const std::string address = testsupport::own_loopback_address();
    motherboard mb(dir, address, {"--count", std::to_string(shots)});
    ASSERT_TRUE(mb.ready());
    const std::string plot = dir.path() + "/survey.svg";
    const auto r = run_program(
        "zerosurvey",
        survey_args(shots, {"--window", "-9223372036854775807:9223372036854775807", "--plot", plot}, address));
    mb.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(timing_test::svg_parts(plot), "{http://www.w3.org/2000/svg}svg 2 0 2");
}

// A plot named by a symbolic link: the link itself is replaced by the
// picture, and the file it named is left alone, so that a link planted in a
// shared directory cannot steer the picture into another file. Nothing is
// left beside.
TEST(zerosurvey_plot, replaces_a_link_never_the_file_it_names)
{
    testsupport::board_dir dir;
    dir.put(stamping_board());
    const std::string real = dir.path() + "/real.svg", link = dir.path() + "/survey.svg";
    testsupport::write_file(real, "the last survey's plot\n");
    std::filesystem::create_symlink(real, link);
    const auto r = run_program("zerosurvey", survey_args(1, {"--plot", link}, testsupport::own_loopback_address()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2) << "no motherboard, no stamp";
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(timing_test::svg_parts(link), "{http://www.w3.org/2000/svg}svg 0 1 0");
    EXPECT_EQ(testsupport::read_file(real), "the last survey's plot\n");
    for (const auto &file : testsupport::list_dir(dir.path()))
        EXPECT_EQ(file.find(".tmp-"), std::string::npos) << file << " left behind";
}

// A plot replaced keeps its permissions.
TEST(zerosurvey_plot, replaced_keeps_its_permissions)
{
    testsupport::board_dir dir;
    dir.put(stamping_board());
    const std::string plot = dir.path() + "/survey.svg";
    testsupport::write_file(plot, "the last survey's plot\n");
    std::filesystem::permissions(plot, std::filesystem::perms(0640));
    const auto r = run_program("zerosurvey", survey_args(1, {"--plot", plot}, testsupport::own_loopback_address()));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(timing_test::svg_parts(plot), "{http://www.w3.org/2000/svg}svg 0 1 0");
    EXPECT_EQ(std::filesystem::status(plot).permissions(), std::filesystem::perms(0640));
}

// ---- failures and the command line ------------------------------------------------

std::string failed(const std::string &call, std::int32_t rc)
{
    return "zerosurvey: " + testsupport::driver_failure_text(call, rc) + "\n";
}

TEST(zerosurvey_failure, no_board_fails_before_the_first_send)
{
    testsupport::board_dir dir;
    const auto r = run_program("zerosurvey", survey_args(3, {"--json"}, testsupport::own_loopback_address()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, failed("TSYNC_open", emu::rc_no_device));
    EXPECT_EQ(r.status, 1);
}

// A board whose access is refused: the failure, then what to do about it.
TEST(zerosurvey_failure, access_refused_says_what_to_do)
{
    testsupport::board_dir dir;
    emu::board b = stamping_board();
    b.faults.push_back(timing_test::fault(emu::op::open, emu::rc_access));
    dir.put(b);
    const auto r = run_program("zerosurvey", survey_args(3, {"--json"}, testsupport::own_loopback_address()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, failed("TSYNC_open", emu::rc_access) + testsupport::access_hint_line("zerosurvey"));
    EXPECT_EQ(r.status, 1);
}

// A board call failing in shot 2 ends the survey: shot 1 stands, in the
// output and in the picture.
TEST(zerosurvey_failure, failed_call_stops_the_survey_and_keeps_what_was_measured)
{
    testsupport::board_dir dir;
    emu::board b = stamping_board();
    emu::fault_rule f;
    f.operation = emu::op::HW_getTsSingle;
    f.rc = emu::rc_io;
    f.skip = 1;
    b.faults.push_back(f);
    dir.put(b);
    const std::string plot = dir.path() + "/survey.svg";
    const auto r =
        run_program("zerosurvey", survey_args(3, {"--json", "--plot", plot}, testsupport::own_loopback_address()));
    EXPECT_EQ(r.err, failed("TSYNC_HW_getTsSingle", emu::rc_io));
    EXPECT_EQ(r.status, 1);
    const auto objects = json_objects(r.out);
    ASSERT_EQ(objects.size(), 1U) << r.out;
    EXPECT_EQ(integer(objects[0], "shot"), 1);
    EXPECT_NE(testsupport::read_file(plot).find("<title>shot 1: no stamp</title>"), std::string::npos);
    EXPECT_TRUE(testsupport::read_file(plot).ends_with("</svg>\n"));
}

class zerosurvey_cli : public testing::TestWithParam<timing_test::cli_case> {};

// Whatever is refused is refused before the board is touched or anything
// is sent.
TEST_P(zerosurvey_cli, refuses_before_anything_is_sent)
{
    timing_test::expect_cli("zerosurvey", GetParam());
}

std::string refused(const std::string &why)
{
    return "zerosurvey: " + why + "\nTry 'zerosurvey --help' for more information.\n";
}
const std::string window_expected =
    "expected LOW:HIGH, each a duration with a unit (ns, us, ms, s) or a number of nanoseconds";
const std::string interval_expected = "expected seconds from 0 to 3600, with at most nine digits after the point, or "
                                      "a duration with a unit (ns, us, ms, s)";

INSTANTIATE_TEST_SUITE_P(
    lines, zerosurvey_cli,
    testing::Values(
        cli_case{"help", {"--help"}, "", "Usage: zerosurvey [OPTION]... MOTHERBOARD_IP\n"},
        cli_case{"version", {"--version"}, "", "zerosurvey (orvane-tsync) 1.1-0\n"},
        cli_case{"no_address", {"--json"}, refused("missing MOTHERBOARD_IP")},
        cli_case{"short_address", {"127.1"}, refused("not a dotted IPv4 address: '127.1'")},
        cli_case{"empty_address", {""}, refused("not a dotted IPv4 address: ''")},
        cli_case{"host_name", {"localhost"}, refused("not a dotted IPv4 address: 'localhost'")},
        cli_case{"two_addresses", {"127.0.0.1", "127.0.0.2"}, refused("unexpected argument '127.0.0.2'")},
        cli_case{"unknown", {"--local", "127.0.0.1"}, refused("unknown option '--local'")},
        cli_case{"shots_zero",
                 {"--shots", "0", "127.0.0.1"},
                 refused("invalid value '0' for --shots: expected an integer from 1 to 100000")},
        cli_case{"interval_negative",
                 {"--interval", "-1", "127.0.0.1"},
                 refused("invalid value '-1' for --interval: " + interval_expected)},
        cli_case{"interval_too_long",
                 {"--interval=3600.5", "127.0.0.1"},
                 refused("invalid value '3600.5' for --interval: " + interval_expected)},
        cli_case{"interval_too_long_with_unit",
                 {"--interval=3601s", "127.0.0.1"},
                 refused("invalid value '3601s' for --interval: " + interval_expected)},
        cli_case{"interval_below_a_nanosecond",
                 {"--interval", "0.1ns", "127.0.0.1"},
                 refused("invalid value '0.1ns' for --interval: " + interval_expected)},
        cli_case{"window_one_number",
                 {"--window", "5", "127.0.0.1"},
                 refused("invalid value '5' for --window: " + window_expected)},
        cli_case{"window_reversed",
                 {"--window", "5:-5", "127.0.0.1"},
                 refused("invalid value '5:-5' for --window: LOW is above HIGH")},
        cli_case{"window_junk",
                 {"--window", "1:2 us", "127.0.0.1"},
                 refused("invalid value '1:2 us' for --window: " + window_expected)},
        cli_case{"window_unknown_unit",
                 {"--window", "1us:2min", "127.0.0.1"},
                 refused("invalid value '1us:2min' for --window: " + window_expected)},
        cli_case{"window_reversed_in_units",
                 {"--window", "1ms:999us", "127.0.0.1"},
                 refused("invalid value '1ms:999us' for --window: LOW is above HIGH")},
        cli_case{"plot_empty", {"--plot=", "127.0.0.1"}, refused("invalid value '' for --plot: expected a file name")},
        cli_case{"plot_nowhere",
                 {"--plot", "/nonexistent/survey.svg", "127.0.0.1"},
                 "zerosurvey: cannot write the plot /nonexistent/survey.svg: No such file or directory\n"},
        cli_case{
            "plot_directory", {"--plot", "/", "127.0.0.1"}, "zerosurvey: cannot write the plot /: Is a directory\n"}),
    [](const auto &p) { return p.param.name; });

} // namespace
