// Helpers of the timing diagnostics' tests: their JSON read back through
// python3's own parser, and mbemu in the background on an address of the
// test's own.
#ifndef ORVANE_TIMING_TESTS_SUPPORT_HPP
#define ORVANE_TIMING_TESTS_SUPPORT_HPP

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emuboard.hpp"
#include "testsupport.hpp"

namespace timing_test {

// python3 running script with args.
testsupport::result python3(const std::string &script, std::vector<std::string> args);

// One JSON object flattened: nested names joined by '.', each value as
// JSON writes it ("123", "null", "true", "\"text\"").
using json_fields = std::map<std::string, std::string>;

// Every line of text parsed as a JSON object by python3; a line that is
// not one fails the test (and gives nothing).
std::vector<json_fields> json_objects(const std::string &text);

// Every pair of an integer "NAME_ns" and a field "NAME" in each line of
// JSON checked by python3: NAME is null when the integer is, else RFC 3339
// UTC text with nine decimals naming the same nanosecond. Per line, the
// names checked, sorted and blank-separated, a null pair as "NAME:null";
// a pair that does not match fails the test.
std::string checked_instants(const std::string &json_lines);

// An SVG file parsed by python3's XML parser: its root element's tag, how
// many elements of each tag and class it holds ("circle.shot" to 3), the
// texts of its legend (the group of class "legend") in order, and the texts
// of class "title" and "subtitle". A file that is not well-formed XML
// fails the test.
struct svg_reading {
    std::string root;
    std::map<std::string, int> marks;
    std::vector<std::string> legend;
    std::string title, subtitle;
    int count(const std::string &mark) const { return marks.count(mark) ? marks.at(mark) : 0; }
};
svg_reading read_svg(const std::string &path);

// The survey picture's parts from read_svg: its root element's tag, the
// points of shots, the marks of shots without a stamp and the window
// bands, as "{http://www.w3.org/2000/svg}svg 3 0 2".
std::string svg_parts(const std::string &path);

// An integer field; none for null. A field that is neither fails the test.
std::optional<std::int64_t> integer(const json_fields &o, const std::string &name);

// The samples of a Prometheus text exposition, "NAME{LABELS}" to the value
// as written. A sample whose family has no HELP and TYPE lines before it,
// or a line that is no sample, fails the test.
std::map<std::string, std::string> exposition_samples(const std::string &text);
// Exact decimal seconds ("-0.000000172", "3") in nanoseconds; other text
// fails the test (and gives 0).
std::int64_t exact_ns(const std::string &seconds);

// A line of the T0 record as zeromark writes it, line end included: the
// run's time, status and outcome; with a latency, the transmit stamp (or
// none, so that the latency goes by the send time) and the uncertainties
// 3275 ns (offset), 1 ns (stamp) and 13827 ns (send time); "emulated" where
// given.
struct record_run {
    std::int64_t time_ns = 1796990400226874113;
    int status = 0;
    std::string outcome = "dated";
    std::optional<std::int64_t> latency_ns = 253968;
    bool tx = true;
    std::optional<bool> emulated = std::nullopt; // none: no such key, as before it
};
std::string record_line(const record_run &r);

// A fault rule: the board's call o answers rc, after skip calls that work.
emu::fault_rule fault(emu::op o, std::int32_t rc, std::uint32_t skip = 0);

// Puts in dir a default board that setup changes; with no setup, no board.
void put_board(const testsupport::board_dir &dir, const std::function<void(emu::board &)> &setup);

// A board with hardware time-stamping on and input 0 stamping rising edges.
emu::board stamping_board();
// A board whose clock runs offset_ns from the system clock.
emu::board offset_board(std::int64_t offset_ns);

// zerosurvey's arguments for `shots` shots 0.05 s apart, then more, then
// the address.
std::vector<std::string> survey_args(int shots, std::vector<std::string> more, const std::string &address);

// mbemu on ADDRESS:55555 for the boards of dir, its log in dir/mbemu.log.
class motherboard {
  public:
    motherboard(const testsupport::board_dir &dir, const std::string &address, std::vector<std::string> options);
    // Waits for mbemu to stop (by its count or time limit); its log.
    std::string finish();
    bool ready() const { return run_.port == 55555; }

  private:
    testsupport::listener run_;
};

// One line of mbemu's log for a T0 command.
struct command_line_of_log {
    std::int64_t received_ns = 0;
    std::optional<std::int64_t> delay_ns; // with --jitter
    bool dropped = false;
    std::string text; // after "from ADDR:PORT: "
};
std::vector<command_line_of_log> t0_commands(const std::string &log);

// A survey of `shots` shots against mbemu (given --count shots) on the
// test's own loopback address, the board b put in dir first.
struct survey_run {
    bool mbemu_ready = false;
    testsupport::result result;
    std::vector<json_fields> objects;          // the output, with --json
    std::vector<command_line_of_log> commands; // mbemu's log
};
survey_run run_survey(const testsupport::board_dir &dir, const emu::board &b, std::vector<std::string> mbemu_options,
                      int shots, std::vector<std::string> survey_options);

// 15 shots against mbemu --delay 250000 --jitter 20000 --seed 11, the
// board 3 ms behind the PC, with --json.
inline constexpr int jitter_shots = 15;
inline constexpr std::int64_t jitter_delay_ns = 250'000, jitter_ns = 20'000;
survey_run jitter_survey(const testsupport::board_dir &dir);

// Starts a program of bin/ in the background, its standard output in
// log_path, to be signalled (never under the test wrapper); returns once
// its first line is there.
testsupport::background start_program(const std::string &name, std::vector<std::string> args,
                                      const std::string &log_path);

// Runs a program of bin/ with the board directory's boards.
testsupport::result run_program(const std::string &name, std::vector<std::string> args,
                                std::vector<std::string> env = {});

// A command line and what it gives: with err empty, status 0 and a
// standard output starting with out; otherwise exactly err, status 1,
// nothing on standard output and the board untouched.
struct cli_case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
    std::string out = "";
};
void PrintTo(const cli_case &c, std::ostream *os);
void expect_cli(const std::string &program, const cli_case &c);

} // namespace timing_test

#endif
