// mbemu as a script or a test meets it: the built program on a free port,
// datagrams sent to it, its log and what the emulated board stored.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board.hpp"
#include "orvane_core.hpp"
#include "testsupport.hpp"

namespace {

using testsupport::bin;

// A board whose clock is frozen reads this instant whatever the real time is, so every stamp it
// takes equals stamp_of at this value and the pulse test can predict the store exactly.
constexpr std::int64_t frozen_ns = 1796990400LL * 1'000'000'000 + 250; // 2026-12-11 12:00:00.00000025 UTC

// Builds a valid T0 command with argument 1 using the core library's encoder, so the tests send
// the same bytes a real sender would and the log names "T0 argument 1".
std::string t0_bytes()
{
    const auto m = core::syst::commands::t0_cal::new_msg(1);
    return std::string(m.bytes.begin(), m.bytes.end());
}

// The log text expected for bytes the decoder refuses. It takes the decoder's own reason for these
// same bytes, so the tests follow the decoder's wording instead of copying it.
std::string rejection(const std::string &bytes)
{
    return "rejected: " + core::syst::commands::t0_cal::decode(bytes.data(), bytes.size()).why;
}

std::string outcome(emu::edge_outcome o) { return std::string(emu::edge_outcome_text(o)); }

// The expected log text of one T0 command without misbehaviour options. It follows emit_pulse's
// "rising edge: ...; falling edge: ..." form behind the command's argument.
std::string pulse(emu::edge_outcome rising, emu::edge_outcome falling)
{
    return "T0 argument 1: rising edge: " + outcome(rising) + "; falling edge: " + outcome(falling);
}

// A UDP sender on an ephemeral port of 127.0.0.1.
class sender {
public:
    // Binds to port 0 of loopback so the kernel picks a free ephemeral port before anything is
    // sent. getsockname then reads that port back, so from() can name the sender the way mbemu
    // logs it.
    sender()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local);
        socklen_t size = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &size);
        port_ = ntohs(local.sin_port);
    }
    ~sender() { close(fd_); }
    // Sends each datagram to mbemu on loopback. ASSERT_EQ inside this void member only returns
    // from send on a short or failed send; the failure is recorded and the calling test goes on.
    void send(int port, const std::string &bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::string from() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Putting TSYNC_EMULATOR_DIR in the environment lets mbemu find the board images of dir without
// --dir. The 10 s limit bounds any run that hangs.
testsupport::command mbemu_command(const testsupport::temp_dir &dir, std::vector<std::string> args)
{
    testsupport::command cmd;
    cmd.program = bin("mbemu");
    cmd.argv = {"mbemu"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir.path()};
    cmd.timeout = std::chrono::milliseconds(10000);
    return cmd;
}

// mbemu running in the background, its log going to a file.
using running = testsupport::listener;

// Starts mbemu in the background with its log in dir/mbemu.log and waits for it to listen on
// 127.0.0.1. A port of 0 in the result means it never got ready, which is why the tests assert
// that mb.port is nonzero before sending.
running start(const testsupport::temp_dir &dir, std::vector<std::string> args)
{
    return testsupport::start_listener(mbemu_command(dir, std::move(args)), dir / "mbemu.log", "127.0.0.1");
}

// mbemu's first line on a free port of 127.0.0.1, for board 0 of dir.
std::string listening(const std::string &port, const testsupport::temp_dir &dir, int input = 0)
{
    // Only board 0 appears here, because every test writes its image for board 0.
    return "listening on 127.0.0.1:" + port + ", board image " + emu::image_path(dir.path(), 0) + ", input " +
           std::to_string(input) + "\n";
}
std::string listening(int port, const testsupport::temp_dir &dir) { return listening(std::to_string(port), dir); }

// The log with each line's receive time checked and replaced by {t}.
std::string log_of(const running &r, std::vector<std::int64_t> *times = nullptr)
{
    std::string log = testsupport::read_file(r.log_path);
    // The pattern is anchored at each line start (multiline) and needs exactly nine fraction
    // digits, so only a receive stamp opening a line is matched.
    const std::regex stamp("^([0-9]+)\\.([0-9]{9}) from ", std::regex::multiline);
    std::string out;
    auto it = log.cbegin();
    // Each search resumes at the end of the previous match. The text before the match is copied
    // unchanged and the stamp itself is replaced by {t}.
    for (std::smatch m; std::regex_search(it, log.cend(), m, stamp); it = m.suffix().first) {
        // Converts the stamp to nanoseconds. For example "12.000000250 from" gives 12 * 1e9 + 250
        // = 12000000250.
        if (times)
            times->push_back(std::stoll(m[1]) * 1'000'000'000 + std::stoll(m[2]));
        out += std::string(it, m[0].first) + "{t} from ";
    }
    // Appends whatever follows the last stamp, such as the "stopped" line.
    return out + std::string(it, log.cend());
}

// Writes a fresh image for board 0 with only input 0 configured; the other inputs keep the board's
// defaults. Its clock stays at frozen_ns only when frozen is true; otherwise it runs live.
void make_board(const testsupport::temp_dir &dir, bool hw, bool input_ts, emu::edge active, bool frozen)
{
    emu::board b;
    b.hw_ts_enabled = hw;
    b.inputs[0].ts_enabled = input_ts;
    b.inputs[0].edge = active;
    b.clock.frozen = frozen;
    b.clock.frozen_utc_ns = frozen_ns;
    // ASSERT_NO_THROW in a void helper returns from the helper only. The test goes on, but it is
    // already marked failed.
    ASSERT_NO_THROW(emu::write_new_image(emu::image_path(dir.path(), 0), b));
}

// Reads back what the board stored. If reading throws, the failure is recorded and the store of a
// default-constructed board is returned.
std::deque<emu::stamp> store_of(const testsupport::temp_dir &dir)
{
    emu::board b;
    EXPECT_NO_THROW(b = emu::read_image(emu::image_path(dir.path(), 0)));
    return b.store;
}

// ---- the pulse on the board ------------------------------------------------

struct pulse_case {
    std::string name;
    bool hw, input_ts;
    emu::edge active;
    std::vector<std::string> options;
    // The expected log text of the command alone. The receive stamp and sender are added by the
    // test.
    std::string line; // after "{t} from {sender}: "
    // How many identical stamps the store must hold afterwards.
    std::size_t stamps;
};
// Lets gtest print a failing case by its name instead of dumping the struct.
void PrintTo(const pulse_case &c, std::ostream *os) { *os << c.name; }

class mbemu_pulse : public testing::TestWithParam<pulse_case> {};

TEST_P(mbemu_pulse, stamps_only_an_active_edge_with_time_stamping_on)
{
    const pulse_case &c = GetParam();
    testsupport::temp_dir dir;
    make_board(dir, c.hw, c.input_ts, c.active, true);
    // --count 1 stops mbemu after the single command, and --timeout 5 bounds the run if the
    // datagram is lost.
    std::vector<std::string> args = {"--port", "0", "--count", "1", "--timeout", "5"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    running mb = start(dir, args);
    ASSERT_NE(mb.port, 0) << "mbemu did not get ready";
    sender s;
    s.send(mb.port, t0_bytes());
    const auto r = mb.done.get();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Only the other_input case passes options, and its options select input 1, which the
    // listening line must then name.
    const int input = c.options.empty() ? 0 : 1; // the one case with options: --input 1
    EXPECT_EQ(log_of(mb), listening(std::to_string(mb.port), dir, input) + "{t} from " + s.from() + ": " + c.line +
                              "\nstopped: count reached\n");
    // A second board with the same frozen clock turns frozen_ns into the expected stamp. With a
    // frozen clock every taken edge stamps the same instant, so the store holds c.stamps copies of
    // one value.
    emu::board b;
    b.clock.frozen = true;
    b.clock.frozen_utc_ns = frozen_ns;
    EXPECT_EQ(store_of(dir), std::deque<emu::stamp>(c.stamps, emu::stamp_of(b, frozen_ns)));
}

using eo = emu::edge_outcome;
// Each row is one board setup. The active edge decides which edge is taken: rising active gives
// taken then wrong_edge. Hardware or input stamping being off rejects both edges. Input 1 is never
// enabled by make_board, so it reports input_off for both.
INSTANTIATE_TEST_SUITE_P(
    boards, mbemu_pulse,
    testing::Values(
        pulse_case{"rising_active", true, true, emu::edge_rising, {}, pulse(eo::taken, eo::wrong_edge), 1},
        pulse_case{"falling_active", true, true, emu::edge_falling, {}, pulse(eo::wrong_edge, eo::taken), 1},
        pulse_case{"hardware_off", false, true, emu::edge_rising, {}, pulse(eo::hw_off, eo::hw_off), 0},
        pulse_case{"input_off", true, false, emu::edge_rising, {}, pulse(eo::input_off, eo::input_off), 0},
        pulse_case{"other_input", true, true, emu::edge_rising, {"--input", "1"},
                   pulse(eo::input_off, eo::input_off), 0}),
    [](const auto &p) { return p.param.name; });

// The edges land at receive time + delay and + delay + width, to the ns,
// whatever unit the durations are given in.
TEST(mbemu_timing, edges_follow_delay_and_width)
{
    // Each row gives one delay and width in different notations that mean the same nanoseconds.
    // For example "250us" and "250µs" are both 250000, "1.5us" is 1500, "0.002s" is 2000000 and
    // "0.005ms" is 5000.
    const struct {
        std::string delay, width;
        std::int64_t delay_ns, width_ns;
    } rows[] = {
        {"2000000", "5000", 2'000'000, 5'000},
        {"250us", "1.5us", 250'000, 1'500},
        {"250\u00b5s", "1500ns", 250'000, 1'500},
        {"0.002s", "0.005ms", 2'000'000, 5'000},
    };
    for (const auto &row : rows)
        for (const emu::edge active : {emu::edge_rising, emu::edge_falling}) {
            testsupport::temp_dir dir;
            // The clock runs live here, so the stamp depends on the real instant at which the edge
            // reaches the image.
            make_board(dir, true, true, active, false);
            running mb = start(dir, {"--port", "0", "--count", "1", "--timeout", "5", "--delay", row.delay,
                                     "--width", row.width});
            ASSERT_NE(mb.port, 0);
            sender s;
            s.send(mb.port, t0_bytes());
            EXPECT_EQ(mb.done.get().status, 0);
            std::vector<std::int64_t> times;
            log_of(mb, &times);
            ASSERT_EQ(times.size(), 1U);
            // Only the active edge is stamped. Rising is at receive time + delay, and falling is
            // width later. For the first row with falling active that is t + 2,000,000 + 5,000.
            const std::int64_t at = times[0] + row.delay_ns + (active == emu::edge_falling ? row.width_ns : 0);
            // A default board does the conversion because the image's clock is unfrozen, like the
            // default's. Equality to the nanosecond shows each edge lands exactly at its computed
            // instant.
            EXPECT_EQ(store_of(dir), std::deque<emu::stamp>{emu::stamp_of(emu::board{}, at)})
                << row.delay << " " << row.width << " " << active;
        }
}

TEST(mbemu_log, rejects_what_is_no_t0_command_and_counts_only_commands)
{
    testsupport::temp_dir dir;
    make_board(dir, true, true, emu::edge_rising, true);
    running mb = start(dir, {"--port", "0", "--count", "1", "--timeout", "5"});
    ASSERT_NE(mb.port, 0);
    sender s;
    std::string other = t0_bytes();
    // Changing one byte gives a message the decoder refuses. The expected reason comes from
    // decoding these same bytes, not from a fixed text.
    other[5] = 'X';
    const std::vector<std::string> junk = {"hello", other, ""};
    // The three junk datagrams are a greeting, the altered command and an empty datagram. With
    // --count 1, mbemu only gets to log the final valid command if none of the three counted as a
    // command.
    for (const auto &bytes : junk)
        s.send(mb.port, bytes);
    s.send(mb.port, t0_bytes());
    EXPECT_EQ(mb.done.get().status, 0);
    std::string expected = listening(mb.port, dir);
    for (const auto &bytes : junk)
        expected += "{t} from " + s.from() + ": " + rejection(bytes) + "\n";
    expected += "{t} from " + s.from() + ": " + pulse(eo::taken, eo::wrong_edge) + "\nstopped: count reached\n";
    EXPECT_EQ(log_of(mb), expected);
}

// The board is there at the start (or mbemu does not start); one removed
// meanwhile is logged at each edge, and mbemu goes on.
TEST(mbemu_log, board_removed_meanwhile_is_logged_and_mbemu_goes_on)
{
    testsupport::temp_dir dir;
    make_board(dir, true, true, emu::edge_rising, true);
    running mb = start(dir, {"--port", "0", "--count", "1", "--timeout", "5"});
    ASSERT_NE(mb.port, 0);
    // The image is removed only after mbemu is listening. The start-up check has already passed,
    // so each edge must report the missing image on its own.
    ASSERT_NO_THROW(emu::remove_image(emu::image_path(dir.path(), 0)));
    sender s;
    s.send(mb.port, t0_bytes());
    EXPECT_EQ(mb.done.get().status, 0);
    const std::string log = log_of(mb);
    EXPECT_NE(log.find(": T0 argument 1: rising edge: not applied: no board image"), std::string::npos) << log;
    EXPECT_NE(log.find("; falling edge: not applied: no board image"), std::string::npos) << log;
}

// ---- the board at the start ---------------------------------------------------

struct start_case {
    std::string name;
    // Builds the --dir to pass inside the test's temporary directory, creating files there when
    // the case needs them.
    std::function<std::string(const testsupport::temp_dir &)> dir; // the --dir given
    // The expected stderr, with placeholders filled in by the test.
    std::string err; // {image}: the board image's path, {dir} the directory's
};
void PrintTo(const start_case &c, std::ostream *os) { *os << c.name; }

class mbemu_board_at_start : public testing::TestWithParam<start_case> {};

// Without a usable board image mbemu fails before it listens: on a port
// that another socket holds, the board is what it reports, not the port.
TEST_P(mbemu_board_at_start, is_checked_before_listening)
{
    const start_case &c = GetParam();
    testsupport::temp_dir dir;
    const std::string board_dir = c.dir(dir);
    sender holder;
    const std::string port = holder.from().substr(10);
    // testsupport::run waits for the process to exit, so stdout, stderr and the status are
    // complete.
    const auto r = testsupport::run(mbemu_command(dir, {"--dir", board_dir, "--port", port, "--timeout", "5"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, testsupport::replace_all(testsupport::replace_all(c.err, "{image}", emu::image_path(board_dir, 0)),
                                              "{dir}", board_dir));
    EXPECT_EQ(r.status, 1);
}

// A missing directory and an empty one give the same message, since both leave the image path
// absent. Only the corrupt case writes a file that exists but is no image.
INSTANTIATE_TEST_SUITE_P(
    boards, mbemu_board_at_start,
    testing::Values(
        start_case{"missing_directory", [](const testsupport::temp_dir &d) { return d / "nonexistent"; },
                   "mbemu: no board image {image}: No such file or directory (tsyncemu --dir {dir} create 0 "
                   "makes one)\n"},
        start_case{"no_image", [](const testsupport::temp_dir &d) { return d.path(); },
                   "mbemu: no board image {image}: No such file or directory (tsyncemu --dir {dir} create 0 "
                   "makes one)\n"},
        start_case{"corrupt_image",
                   [](const testsupport::temp_dir &d) {
                       testsupport::write_file(emu::image_path(d.path(), 0), "not a board\n");
                       return d.path();
                   },
                   "mbemu: corrupt board image {image}: not a tsyncemu board image\n"}),
    [](const auto &p) { return p.param.name; });

// A relative --dir is named by its absolute path.
TEST(mbemu_board_at_start_named, by_its_absolute_path)
{
    testsupport::temp_dir dir;
    make_board(dir, false, false, emu::edge_rising, true);
    // "." is relative to the cwd set just below. The short --timeout ends the run on its own,
    // because nothing is sent.
    auto cmd = mbemu_command(dir, {"--dir", ".", "--port", "0", "--timeout", "0.1"});
    cmd.cwd = dir.path();
    const auto r = testsupport::run(cmd);
    EXPECT_TRUE(r.out.starts_with("listening on 127.0.0.1:")) << r.out;
    EXPECT_NE(r.out.find(", board image " + emu::image_path(dir.path(), 0) + ", input 0\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- misbehaving on purpose -------------------------------------------------

// mbemu on a free port of a live board with input 0 stamping the given
// edge; `commands` T0 commands sent one after the other. The log, with
// each line's receive time.
struct misbehaviour_run {
    // The log with sender, port and board replaced by placeholders, so runs on different ports
    // compare equal.
    std::string log;
    // The receive stamps in nanoseconds, one per line that log_of found.
    std::vector<std::int64_t> times;
    std::deque<emu::stamp> store;
};

// Each call uses its own directory and a live board. The generous --timeout leaves room for many
// commands. If mbemu never gets ready, an empty result is returned after recording the failure.
misbehaviour_run run_commands(emu::edge active, std::vector<std::string> options, int commands)
{
    testsupport::temp_dir dir;
    make_board(dir, true, true, active, false);
    std::vector<std::string> args = {"--port", "0", "--count", std::to_string(commands), "--timeout", "20"};
    args.insert(args.end(), options.begin(), options.end());
    running mb = start(dir, args);
    misbehaviour_run r;
    EXPECT_NE(mb.port, 0) << "mbemu did not get ready";
    if (mb.port == 0)
        return r;
    sender s;
    for (int i = 0; i < commands; ++i)
        s.send(mb.port, t0_bytes());
    EXPECT_EQ(mb.done.get().status, 0);
    // The port is replaced first. The next step searches for listening("{port}", dir), so it only
    // matches a line whose port has already become {port}.
    r.log = testsupport::replace_all(testsupport::replace_all(log_of(mb, &r.times), s.from(), "{sender}"),
                                     std::to_string(mb.port), "{port}");
    r.log = testsupport::replace_all(r.log, listening("{port}", dir), "listening on 127.0.0.1:{port}, {board}\n");
    r.store = store_of(dir);
    return r;
}

// The numbers after "delay " in the log, one per T0 line.
std::vector<std::int64_t> delays_of(const std::string &log)
{
    std::vector<std::int64_t> delays;
    // Picks up the delay that mbemu logs for each command only when jitter is in use; lines
    // without jitter have no such part.
    const std::regex delay(": delay ([0-9]+) ns: ");
    for (std::sregex_iterator it(log.begin(), log.end(), delay), end; it != end; ++it)
        delays.push_back(std::stoll((*it)[1]));
    return delays;
}

TEST(mbemu_misbehaviour, jitter_adds_a_drawn_delay_that_the_seed_repeats)
{
    // A base delay of 2 ms plus up to 0.5 ms of jitter means each drawn delay must lie between
    // 2,000,000 and 2,500,000 ns.
    const std::vector<std::string> options = {"--delay", "2000000", "--jitter", "500000", "--seed", "42"};
    const auto first = run_commands(emu::edge_rising, options, 4);
    const auto again = run_commands(emu::edge_rising, options, 4);
    const auto delays = delays_of(first.log);
    ASSERT_EQ(delays.size(), 4U) << first.log;
    EXPECT_EQ(delays_of(again.log), delays) << "the same seed draws the same delays";
    // This run with another seed leaves out --delay, so its delays lie in 0..500000. Its list of
    // delays must differ from the seed 42 list.
    EXPECT_NE(delays_of(run_commands(emu::edge_rising, {"--jitter", "500000", "--seed", "43"}, 4).log),
              std::vector<std::int64_t>(delays.begin(), delays.end()))
        << "another seed, other delays";
    // With a seed in use, mbemu logs it as a line right after the listening line.
    std::string expected = "listening on 127.0.0.1:{port}, {board}\nseed 42\n";
    std::deque<emu::stamp> stamps;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        EXPECT_GE(delays[i], 2'000'000);
        EXPECT_LE(delays[i], 2'500'000);
        expected += "{t} from {sender}: T0 argument 1: delay " + std::to_string(delays[i]) +
                    " ns: rising edge: stamp taken; falling edge: not taken: not the input's active edge\n";
        // Each stamp is that command's receive time plus its own drawn delay, on the rising edge,
        // since rising is active.
        stamps.push_back(emu::stamp_of(emu::board{}, first.times[i] + delays[i]));
    }
    EXPECT_EQ(first.log, expected + "stopped: count reached\n");
    EXPECT_EQ(first.store, stamps) << "each pulse at its receive time plus its own delay";
}

// Stray pulse k rises k * (width + 10 us) after the T0 pulse: one stamp
// each, after the T0 pulse's, whichever edge is active.
TEST(mbemu_misbehaviour, stray_pulses_follow_the_t0_pulse)
{
    for (const emu::edge active : {emu::edge_rising, emu::edge_falling}) {
        // Width 5000 ns makes each stray pulse start 5000 + 10,000 = 15,000 ns after the previous
        // one. Two strays make three pulses in all.
        const auto r = run_commands(active, {"--delay", "1000000", "--width", "5000", "--stray", "2"}, 1);
        ASSERT_EQ(r.times.size(), 1U) << r.log;
        const std::string on = "stamp taken", off = "not taken: not the input's active edge";
        const std::string rising = active == emu::edge_rising ? on : off;
        const std::string falling = active == emu::edge_rising ? off : on;
        const std::string pulse_text = "rising edge: " + rising + "; falling edge: " + falling;
        EXPECT_EQ(r.log, "listening on 127.0.0.1:{port}, {board}\n{t} from {sender}: T0 argument 1: " + pulse_text +
                             "; stray pulse 1: " + pulse_text + "; stray pulse 2: " + pulse_text +
                             "\nstopped: count reached\n");
        // The stamp of pulse k (k = 0 for the T0 pulse) is at t + 1,000,000 + k * 15,000, plus
        // 5000 when falling is active. With rising active that gives t+1,000,000, t+1,015,000 and
        // t+1,030,000.
        const std::int64_t first = r.times[0] + 1'000'000 + (active == emu::edge_falling ? 5000 : 0);
        std::deque<emu::stamp> expected;
        for (int k = 0; k <= 2; ++k)
            expected.push_back(emu::stamp_of(emu::board{}, first + k * 15'000));
        EXPECT_EQ(r.store, expected) << active;
    }
}

// Ignored commands count towards --count, leave nothing on the board, and
// the log names each of them; the seed repeats the choice.
TEST(mbemu_misbehaviour, drop_ignores_a_share_of_the_commands)
{
    struct drop_case {
        std::string rate;
        int dropped_low, dropped_high;
    };
    // Rate 0 drops none and rate 1 drops all 20 commands. With rate 0.5, only all or none is ruled
    // out. Seed 5 makes the draw repeatable.
    for (const drop_case &c : {drop_case{"0", 0, 0}, drop_case{"1", 20, 20}, drop_case{"0.5", 1, 19}}) {
        const std::vector<std::string> options = {"--drop", c.rate, "--seed", "5"};
        const auto r = run_commands(emu::edge_rising, options, 20);
        const std::regex dropped(": T0 argument 1: dropped\n"), taken(": T0 argument 1: rising edge: stamp taken;");
        // Counts the matches of a pattern by walking a regex iterator up to the default end
        // iterator.
        const auto count = [&](const std::regex &re) {
            return static_cast<int>(std::distance(std::sregex_iterator(r.log.begin(), r.log.end(), re), {}));
        };
        const int ignored = count(dropped);
        EXPECT_GE(ignored, c.dropped_low) << c.rate << r.log;
        EXPECT_LE(ignored, c.dropped_high) << c.rate << r.log;
        EXPECT_EQ(count(taken), 20 - ignored) << c.rate << r.log;
        EXPECT_EQ(r.store.size(), static_cast<std::size_t>(20 - ignored)) << c.rate;
        // Rate 0 draws nothing, so no seed line is expected then. Every other rate uses the seed
        // and logs it.
        const std::string head =
            "listening on 127.0.0.1:{port}, {board}\n" + std::string(c.rate == "0" ? "" : "seed 5\n");
        EXPECT_TRUE(r.log.starts_with(head)) << r.log;
        EXPECT_TRUE(r.log.ends_with("stopped: count reached\n")) << r.log;
        if (c.rate == "0.5") {
            // A second run with the same seed must produce the identical log, so the same commands
            // are dropped.
            EXPECT_EQ(run_commands(emu::edge_rising, options, 20).log, r.log) << "the same seed drops the same";
        }
    }
}

// ---- stopping --------------------------------------------------------------

// A bare number of seconds, or a duration with its unit.
TEST(mbemu_stop, time_limit)
{
    // The same limit is given as bare seconds and as a duration with a unit. The board stamps
    // nothing, and nothing is sent, so the log is only the listening and stopped lines.
    for (const std::string timeout : {"0.2", "200ms"}) {
        testsupport::temp_dir dir;
        make_board(dir, false, false, emu::edge_rising, true);
        const auto r = testsupport::run(mbemu_command(dir, {"--port", "0", "--timeout", timeout}));
        EXPECT_TRUE(std::regex_match(r.out, std::regex("listening on 127\\.0\\.0\\.1:[0-9]+, board image [^\n]+, "
                                                       "input 0\nstopped: time limit\n")))
            << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// mbemu started in the background by a shell, its log in DIR/log; once it
// listens, the script `then` runs with mbemu's pid in $p and its port in $port.
testsupport::result in_background(const testsupport::temp_dir &dir, const std::string &options,
                                  const std::string &then)
{
    // In the script, $0 is the mbemu binary and $1 the directory. The loop polls the log every 10
    // ms until mbemu is listening, and sed pulls the port out of the first line.
    testsupport::command cmd;
    cmd.program = "/bin/bash";
    cmd.argv = {"bash", "-c",
                "\"$0\" --port 0 " + options + " --dir \"$1\" > \"$1/log\" & p=$!\n"
                "until grep -q listening \"$1/log\"; do sleep 0.01; done\n"
                "port=$(sed -n 's/^listening on 127.0.0.1:\\([0-9]*\\),.*/\\1/p' \"$1/log\")\n" + then,
                bin("mbemu"), dir.path()};
    // The board is written before bash runs, so the image exists when mbemu starts and checks it.
    make_board(dir, false, false, emu::edge_rising, true);
    return testsupport::run(cmd);
}

TEST(mbemu_stop, signals_end_it_cleanly)
{
    for (const std::string sig : {"INT", "TERM"}) {
        testsupport::temp_dir dir;
        // wait $p yields mbemu's exit status, which must be 0 after the signal.
        const auto r = in_background(dir, "", "kill -" + sig + " $p; wait $p; echo status $?");
        EXPECT_EQ(r.out, "status 0\n") << sig;
        const std::string log = testsupport::read_file(dir / "log");
        // The stop line names the signal, SIGINT or SIGTERM.
        EXPECT_TRUE(log.ends_with("\nstopped: SIG" + sig + "\n")) << log;
    }
}

// A flood that never lets the socket run dry must not keep mbemu from its
// time limit: it looks at the clock again after every datagram. Stopped
// past its limit with a backlog queued, it takes at most one and stops.
TEST(mbemu_stop, time_limit_holds_against_a_backlog)
{
    testsupport::temp_dir dir;
    // SIGSTOP freezes mbemu while 100 one-byte datagrams queue up. The 0.5 s sleep carries it past
    // its 0.3 s limit, so after SIGCONT it may handle at most one datagram, rejected, before
    // stopping.
    const auto r = in_background(dir, "--timeout 0.3",
                                 "kill -STOP $p\n"
                                 "for i in $(seq 100); do printf x > /dev/udp/127.0.0.1/$port; done\n"
                                 "sleep 0.5; kill -CONT $p; wait $p; echo status $?");
    EXPECT_EQ(r.out, "status 0\n");
    const std::string log = testsupport::read_file(dir / "log");
    EXPECT_TRUE(std::regex_match(log, std::regex("listening on 127\\.0\\.0\\.1:[0-9]+, board image [^\n]+, input 0\n"
                                                 // none if it stopped before the backlog came
                                                 "([0-9.]+ from 127\\.0\\.0\\.1:[0-9]+: rejected: [^\n]*\n)?"
                                                 "stopped: time limit\n")))
        << log;
}

// ---- the command line --------------------------------------------------------

struct cli_case {
    std::string name;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    // When false, the test runs without TSYNC_EMULATOR_DIR, so the board directory must come from
    // --dir.
    bool env_dir = true;
};
// Brackets make empty or odd arguments visible in gtest's output, such as the empty value in
// "--port=".
void PrintTo(const cli_case &c, std::ostream *os)
{
    for (const auto &a : c.args)
        *os << '[' << a << ']';
}

class mbemu_cli : public testing::TestWithParam<cli_case> {};

TEST_P(mbemu_cli, refuses_what_it_cannot_run)
{
    const cli_case &c = GetParam();
    testsupport::temp_dir dir;
    auto cmd = mbemu_command(dir, c.args);
    if (!c.env_dir) {
        // The variable is both dropped from the set list and unset, so an inherited value cannot
        // supply the directory.
        cmd.env_set.clear();
        cmd.env_unset = {"TSYNC_EMULATOR_DIR"};
    }
    const auto r = testsupport::run(cmd);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

std::string usage_error(const std::string &why)
{
    return "mbemu: " + why + "\nTry 'mbemu --help' for more information.\n";
}
std::string bad(const std::string &value, const std::string &option, const std::string &expected)
{
    return usage_error("invalid value '" + value + "' for " + option + ": expected " + expected);
}
// The value rules mbemu quotes in its messages. Durations accept a bare count of their base unit
// or a number with ns, us, ms or s.
const std::string port_range = "a port from 0 to 65535";
const std::string units = ", or a duration with a unit (ns, us, ms, s)";
const std::string ns_range = "nanoseconds from 0 to 60000000000" + units;
const std::string seconds_range = "seconds above 0, at most 31622400" + units;
const std::string share_range = "a share from 0 to 1, at most nine digits after the point";

// Notable cases include 61s, which exceeds the 60 s bound of durations, and 0.5ns, which is finer
// than a nanosecond. The seed 9223372036854775808 is one past the largest allowed. "--d" matches
// three options and all three are listed. "--bogus=1" is reported without its value.
INSTANTIATE_TEST_SUITE_P(
    lines, mbemu_cli,
    testing::Values(
        cli_case{"version", {"--version"}, "mbemu (orvane-tsync) 1.1-0\n", "", 0},
        cli_case{"unknown_option", {"--bogus"}, "", usage_error("unknown option '--bogus'"), 1},
        cli_case{"unknown_option_with_value", {"--bogus=1"}, "", usage_error("unknown option '--bogus'"), 1},
        cli_case{"argument", {"extra"}, "", usage_error("unexpected argument 'extra'"), 1},
        cli_case{"missing_value", {"--port"}, "", usage_error("option --port needs a value"), 1},
        cli_case{"port_too_big", {"--port", "65536"}, "", bad("65536", "--port", port_range), 1},
        cli_case{"port_signed", {"--port=+1"}, "", bad("+1", "--port", port_range), 1},
        cli_case{"port_suffix", {"--port", "80x"}, "", bad("80x", "--port", port_range), 1},
        cli_case{"port_empty", {"--port="}, "", bad("", "--port", port_range), 1},
        cli_case{"port_huge", {"--port", "99999999999999999999999"}, "",
                 bad("99999999999999999999999", "--port", port_range), 1},
        cli_case{"address", {"--address", "127.1"}, "", bad("127.1", "--address", "a dotted IPv4 address"), 1},
        cli_case{"input", {"--input", "4"}, "", bad("4", "--input", "an input from 0 to 3"), 1},
        cli_case{"board", {"--board", "-1"}, "", bad("-1", "--board", "a board index from 0"), 1},
        cli_case{"delay", {"--delay", "60000000001"}, "", bad("60000000001", "--delay", ns_range), 1},
        cli_case{"width", {"--width", "1e3"}, "", bad("1e3", "--width", ns_range), 1},
        cli_case{"jitter", {"--jitter", "-1"}, "", bad("-1", "--jitter", ns_range), 1},
        cli_case{"delay_beyond_in_seconds", {"--delay", "61s"}, "", bad("61s", "--delay", ns_range), 1},
        cli_case{"jitter_below_a_nanosecond", {"--jitter", "0.5ns"}, "", bad("0.5ns", "--jitter", ns_range), 1},
        cli_case{"width_unit_in_capitals", {"--width", "5US"}, "", bad("5US", "--width", ns_range), 1},
        cli_case{"timeout_zero_with_unit", {"--timeout", "0ms"}, "", bad("0ms", "--timeout", seconds_range), 1},
        cli_case{"timeout_beyond_with_unit", {"--timeout", "31622401s"}, "",
                 bad("31622401s", "--timeout", seconds_range), 1},
        cli_case{"ambiguous", {"--d", "5"}, "", usage_error("ambiguous option '--d' (--dir, --delay, --drop)"), 1},
        cli_case{"stray", {"--stray", "101"}, "", bad("101", "--stray", "a count from 0 to 100"), 1},
        cli_case{"drop_above_one", {"--drop", "1.000000001"}, "", bad("1.000000001", "--drop", share_range), 1},
        cli_case{"drop_point", {"--drop", "0."}, "", bad("0.", "--drop", share_range), 1},
        cli_case{"drop_fine", {"--drop", "0.0000000001"}, "", bad("0.0000000001", "--drop", share_range), 1},
        cli_case{"drop_bare_fraction", {"--drop", ".5"}, "", bad(".5", "--drop", share_range), 1},
        cli_case{"seed", {"--seed", "9223372036854775808"}, "",
                 bad("9223372036854775808", "--seed", "a number from 0 to 9223372036854775807"), 1},
        cli_case{"count_zero", {"--count", "0"}, "", bad("0", "--count", "a count from 1"), 1},
        cli_case{"timeout_zero", {"--timeout", "0.0"}, "", bad("0.0", "--timeout", seconds_range), 1},
        cli_case{"timeout_point", {"--timeout", "1."}, "", bad("1.", "--timeout", seconds_range), 1},
        cli_case{"timeout_bare_fraction", {"--timeout", ".5"}, "", bad(".5", "--timeout", seconds_range), 1},
        cli_case{"timeout_fraction_junk", {"--timeout", "1.x"}, "", bad("1.x", "--timeout", seconds_range), 1},
        cli_case{"timeout_fine", {"--timeout", "1.0000000001"}, "", bad("1.0000000001", "--timeout", seconds_range),
                 1},
        cli_case{"no_directory",
                 {"--port", "0"},
                 "",
                 usage_error("no board directory: give --dir or set TSYNC_EMULATOR_DIR"),
                 1,
                 false}),
    [](const auto &p) { return p.param.name; });

TEST(mbemu_cli_help, goes_to_stdout)
{
    testsupport::temp_dir dir;
    // Options are read left to right, so the bad port fails first with status 1 and --help is
    // never reached.
    const auto r = testsupport::run(mbemu_command(dir, {"--port", "x", "--help"}));
    EXPECT_EQ(r.status, 1) << "options are read in order: the bad port first";
    // With --help first, the usage goes to stdout and mbemu exits 0 before reading the bad port.
    const auto h = testsupport::run(mbemu_command(dir, {"--help", "--port", "x"}));
    EXPECT_TRUE(h.out.starts_with("Usage: mbemu [OPTION]...\n")) << h.out;
    EXPECT_EQ(h.err, "");
    EXPECT_EQ(h.status, 0);
}

// A log line that cannot be written, to a full disk or to a pipe whose
// reader is gone, ends mbemu at once with status 1 and why (not with its
// time limit, nor killed by SIGPIPE).
TEST(mbemu_log, unwritable_log_ends_the_run)
{
    for (const bool full : {true, false}) {
        testsupport::temp_dir dir;
        make_board(dir, false, false, emu::edge_rising, true);
        // The 600 s limit lies far beyond run's 10 s timeout. If mbemu ignored the failed write,
        // the run would time out, which is what timed_out checks.
        auto cmd = mbemu_command(dir, {"--port", "0", "--timeout", "600"});
        if (full)
            cmd.stdout_path = "/dev/full";
        else
            cmd.close_stdout = true;
        const auto r = testsupport::run(cmd);
        EXPECT_FALSE(r.timed_out) << full;
        EXPECT_EQ(r.err, std::string("mbemu: cannot write standard output: ") +
                             (full ? "No space left on device" : "Broken pipe") + "\n");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(mbemu_cli_port, taken_port_is_a_clear_error)
{
    testsupport::temp_dir dir;
    make_board(dir, false, false, emu::edge_rising, true);
    // The port stays taken while the holder lives, so mbemu's bind must fail with EADDRINUSE.
    sender holder; // holds an ephemeral port of 127.0.0.1
    const std::string port = holder.from().substr(10);
    const auto r = testsupport::run(mbemu_command(dir, {"--port", port, "--timeout", "1"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "mbemu: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace
