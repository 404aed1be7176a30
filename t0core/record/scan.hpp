// The T0 record read back whole, at a cost that does not grow with the
// record: the runs counted by outcome as its bytes come in, on from where
// the previous check stopped, and the last run found from the record's end.
#ifndef ORVANE_T0CORE_RECORD_SCAN_HPP
#define ORVANE_T0CORE_RECORD_SCAN_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "line.hpp"

namespace orvane::record {

// Runs by outcome, and the lines that are not runs.
struct counts {
    std::array<std::uint64_t, outcome_words.size()> runs{};
    std::uint64_t malformed = 0;
    bool operator==(const counts &) const = default;
};

// What each complete line of a record is: a run, or none for a line that
// is no run.
using line_reader = std::function<void(const std::optional<run> &)>;

// Counts the complete lines of a record fed in pieces of any size, passing
// over empty lines; bytes after the last line end wait for the rest of
// their line. each_line, when given, sees every line counted.
class line_counter {
  public:
    explicit line_counter(counts start = {}, line_reader each_line = {})
        : counts_(start), each_line_(std::move(each_line))
    {
    }
    // Counts every line that the bytes complete; the bytes counted through
    // the last line end so far grow by what that took.
    void feed(std::string_view bytes);
    const counts &total() const { return counts_; }
    // Bytes through the last line end fed so far.
    std::uint64_t counted_bytes() const { return counted_; }

  private:
    void line_done(std::string_view line);
    counts counts_;
    line_reader each_line_;
    std::string partial_; // the current line's bytes so far
    bool overlong_ = false;
    std::uint64_t counted_ = 0;
    std::uint64_t pending_ = 0; // bytes of the current line so far
};

// How far a record file has been counted: the file (device and inode), the
// bytes through its last counted line end, a hash of the last bytes
// counted (up to tail_bytes before the offset, the last lines), and the
// counts up to there.
struct record_state {
    std::uint64_t device = 0, inode = 0, offset = 0, tail = 0;
    record::counts counts;
    bool operator==(const record_state &) const = default;
};

// The bytes before the offset that the tail hash covers: a few lines, so
// that a record cut and grown again past the offset is told apart.
inline constexpr std::size_t tail_bytes = 4096;

// How far back from the end the last run is looked for, past lines that
// are no runs (the reading goes in blocks, the last of which may reach up
// to about as far again).
inline constexpr std::uint64_t last_run_look_back = 2 * max_line;

struct record_summary {
    std::optional<run> last; // the last complete line that is a run
    record_state state;      // the counts of every complete line
};

// Reads the record at path, following no link at its name. The counts go
// on from previous when that is the same file, grown or as it was, with
// the same bytes before its offset; otherwise (another file, a shorter
// one, one cut and written anew) they are counted afresh. A record that
// does not exist yet has no runs. Throws failure saying why it cannot be
// read.
record_summary read_record(const std::string &path, const std::optional<record_state> &previous);

// Reads the whole record at path, opened as read_record opens it: each
// complete line in turn to each_line, as line_counter counts it. False
// when nothing is at path. Throws failure saying why it cannot be read.
bool read_every_line(const std::string &path, const line_reader &each_line);

} // namespace orvane::record

#endif
