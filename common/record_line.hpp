// Reading the T0 record back: one line as the run it records, and the runs
// of a record counted by outcome as its bytes come in. The record is outside
// input (any user of the group appends to it, a lab may edit or rotate it):
// a line that is not exactly a record line of ours is counted as malformed,
// never as a run.
#ifndef ORVANE_COMMON_RECORD_LINE_HPP
#define ORVANE_COMMON_RECORD_LINE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::t0_record {

// The outcomes of a run, in the order of their words.
enum class outcome { dated, no_stamp, board_unusable, invalid, error };
inline constexpr std::array<std::string_view, 5> outcome_words{"dated", "no_stamp", "board_unusable", "invalid",
                                                               "error"};

// A line longer than this (without its line end) is no record line: zeromark
// writes some 900 bytes.
inline constexpr std::size_t max_line = 65536;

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
};

// One line, without its line end, read as a JSON object. None unless the
// whole line is one well-formed JSON object (nested at most 16 deep) with
// "time_ns" and "status" integers, "outcome" one of the words, each given
// once, and the latency's fields integers or null where present.
std::optional<run> read_line(std::string_view line);

// Runs by outcome, and the lines that are not runs.
struct counts {
    std::array<std::uint64_t, outcome_words.size()> runs{};
    std::uint64_t malformed = 0;
    bool operator==(const counts &) const = default;
};

// Counts the complete lines of a record fed in pieces of any size, passing
// over empty lines; bytes after the last line end wait for the rest of
// their line.
class line_counter {
  public:
    // Counts every line that the bytes complete; the bytes counted through
    // the last line end so far grow by what that took.
    void feed(std::string_view bytes);
    const counts &total() const { return counts_; }
    // Bytes through the last line end fed so far.
    std::uint64_t counted_bytes() const { return counted_; }
    explicit line_counter(counts start = {}) : counts_(start) {}

  private:
    void line_done(std::string_view line);
    counts counts_;
    std::string partial_; // the current line's bytes so far
    bool overlong_ = false;
    std::uint64_t counted_ = 0;
    std::uint64_t pending_ = 0; // bytes of the current line so far
};

} // namespace orvane::t0_record

#endif
