// The T0 record's line, both ways: what zeromark writes of one run (one
// JSON object on one line, t0record(5)), and what a reader takes back of
// it. The record is outside input (any member of the group appends to it,
// a lab may edit or rotate it): a line that is not exactly a record line of
// ours is no run.
#ifndef ORVANE_T0CORE_RECORD_LINE_HPP
#define ORVANE_T0CORE_RECORD_LINE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock_check.hpp"
#include "offset.hpp"
#include "tsync_driver.h"

namespace orvane::record {

// The outcomes of a run, in the order of their words.
enum class outcome { dated, no_stamp, board_unusable, invalid, error };
inline constexpr std::array<std::string_view, 5> outcome_words{"dated", "no_stamp", "board_unusable", "invalid",
                                                               "error"};
// "dated", "no_stamp", "board_unusable", "invalid", "error".
const char *word(outcome o) noexcept;

// A line longer than this (without its line end) is no record line: zeromark
// writes some 1000 bytes, and keeps every line well within it.
inline constexpr std::size_t max_line = 65536;

// What one run found; none: the run did not get it.
struct facts {
    std::int64_t time_ns = 0; // when the record was made
    std::string user;
    std::int64_t uid = 0;
    std::string host;
    bool emulated = false;           // on the emulated board (tsyncemu exec)
    std::string address;             // argument 1 as typed
    std::optional<std::string> file; // argument 2
    int status = 1;
    outcome result = outcome::error;
    std::optional<std::string> error;                 // what went wrong, for every outcome but dated
    std::optional<BoardTime> board;                   // the T0 read's record
    std::optional<std::uint32_t> stale;               // stamps drained before the send
    std::optional<std::int64_t> pc_ns;                // the clock reading before the send
    std::optional<std::int64_t> after_ns;             // a clock reading once the send returned
    std::optional<std::int64_t> tx_ns;                // the kernel's transmit stamp of the datagram
    std::optional<t0::offset_measurement> offset;     // board clock minus PC clock, UTC
    // Against true time: the PC clock's state read right after the send,
    // the lab's time-code accuracy, and the offset judged (with the offset).
    std::optional<t0::pc_clock_reading> pc_clock;
    t0::time_code_accuracy accuracy{t0::default_time_code_accuracy_ns, false};
    std::optional<t0::clock_check> clocks;
};

// Time, user, uid and host of this process now, and whether it runs on the
// emulated board.
void identify(facts &f);

// The line of a run: one JSON object and a line end, within max_line (a
// text too long keeps its two ends, t0record(5)).
std::string line_of(const facts &f);

// What a line says of its run; none where the line did not give it.
struct run {
    std::int64_t time_ns = 0; // when the run ended
    std::int64_t status = 0;
    outcome result = outcome::error;
    std::optional<std::int64_t> latency_ns;
    // How sure the latency is: the offset's uncertainty plus the stamp's,
    // plus the send time's where the latency goes by the send time (no
    // transmit stamp).
    std::optional<std::int64_t> latency_uncertainty_ns;
    // The run used the emulated board; a line without "emulated" is a
    // lab's run.
    bool emulated = false;
};

// One line, without its line end, read as a JSON object. None unless the
// whole line is one well-formed JSON object (nested at most 16 deep) with
// "time_ns" and "status" integers, "outcome" one of the words, each given
// once, the latency's fields integers or null where present, and
// "emulated" a boolean where present (a line without it is a run on the
// board's own library, as every line was before the key).
std::optional<run> read_line(std::string_view line);

} // namespace orvane::record

#endif
