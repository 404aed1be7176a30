// The T0 record read back whole, at a cost that does not grow with the
// record: the runs counted by outcome as its bytes come in, on from where
// the previous check stopped, the lab's runs apart from the rehearsals on
// the emulated board, and the last run of each read back where it ends.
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

// Runs by outcome, the lab's and the emulated board's apart, and the lines
// that are not runs.
struct counts {
    std::array<std::uint64_t, outcome_words.size()> runs{};          // on the board's own library
    std::array<std::uint64_t, outcome_words.size()> emulated_runs{}; // on the emulated board
    std::uint64_t malformed = 0;
    bool operator==(const counts &) const = default;
};

// Where the last run of each kind ends in the record: the offset just past
// its line end; 0 for none yet.
struct last_run_ends {
    std::uint64_t lab = 0, emulated = 0;
    bool operator==(const last_run_ends &) const = default;
};

// What each complete line of a record is: a run, or none for a line that
// is no run.
using line_reader = std::function<void(const std::optional<run> &)>;

// Counts the complete lines of a record fed in pieces of any size, passing
// over empty lines; bytes after the last line end wait for the rest of
// their line. The bytes fed begin at offset base of the record.
class line_counter {
  public:
    explicit line_counter(counts start = {}, std::uint64_t base = 0, last_run_ends last = {})
        : counts_(start), last_(last), base_(base)
    {
    }
    // Counts every line that the bytes complete; the bytes counted through
    // the last line end so far grow by what that took.
    void feed(std::string_view bytes);
    const counts &total() const { return counts_; }
    // Bytes through the last line end fed so far.
    std::uint64_t counted_bytes() const { return counted_; }
    // The last runs counted so far, or given at the start.
    const last_run_ends &last_runs() const { return last_; }
    // Hands every line counted from now on to each_line too.
    void hand_each_line(line_reader each_line) { each_line_ = std::move(each_line); }

  private:
    void line_done(std::string_view line);
    counts counts_;
    last_run_ends last_;
    std::uint64_t base_;
    line_reader each_line_;
    std::string partial_; // the current line's bytes so far
    bool overlong_ = false;
    std::uint64_t counted_ = 0;
    std::uint64_t pending_ = 0; // bytes of the current line so far
};

// How far a record file has been counted: the file (device and inode), the
// bytes through its last counted line end, a hash of the last bytes
// counted (up to tail_bytes before the offset, the last lines), the counts
// up to there, and where the last run of each kind counted ends.
struct record_state {
    std::uint64_t device = 0, inode = 0, offset = 0, tail = 0;
    record::counts counts;
    last_run_ends last;
    bool operator==(const record_state &) const = default;
};

// The bytes before the offset that the tail hash covers: a few lines, so
// that a record cut and grown again past the offset is told apart.
inline constexpr std::size_t tail_bytes = 4096;

struct record_summary {
    std::optional<run> last;          // the last complete line that is a run of the lab's
    std::optional<run> last_emulated; // the same of a run on the emulated board
    record_state state;               // the counts of every complete line
};

// Reads the record at path, following no link at its name. The counts go
// on from previous when that is the same file, grown or as it was, with
// the same bytes before its offset; otherwise (another file, a shorter
// one, one cut and written anew) they are counted afresh. The last runs
// are those the lines added show, else those previous found, read back
// where they end. A record that does not exist yet has no runs. Throws
// failure saying why it cannot be read.
record_summary read_record(const std::string &path, const std::optional<record_state> &previous);

// Reads the whole record at path, opened as read_record opens it: each
// complete line in turn to each_line, as line_counter counts it. False
// when nothing is at path. Throws failure saying why it cannot be read.
bool read_every_line(const std::string &path, const line_reader &each_line);

} // namespace orvane::record

#endif
