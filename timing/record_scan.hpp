// The T0 record read for monitoring, at a cost that does not grow with the
// record: the last run from the record's end, read backwards, and the runs
// counted on from where the previous check stopped, reading only the lines
// added since.
#ifndef ORVANE_TIMING_RECORD_SCAN_HPP
#define ORVANE_TIMING_RECORD_SCAN_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "record_line.hpp"

namespace timing {

// How far a record file has been counted: the file (device and inode), the
// bytes through its last counted line end, a hash of the last bytes
// counted (up to tail_bytes before the offset, the last lines), and the
// counts up to there.
struct record_state {
    std::uint64_t device = 0, inode = 0, offset = 0, tail = 0;
    orvane::t0_record::counts counts;
    bool operator==(const record_state &) const = default;
};

// How far back from the end the last run is looked for, past lines that
// are no runs (the reading goes in blocks, the last of which may reach up
// to about as far again).
inline constexpr std::uint64_t last_run_look_back = 2 * orvane::t0_record::max_line;

struct record_summary {
    std::optional<orvane::t0_record::run> last; // the last complete line that is a run
    record_state state;                         // the counts of every complete line
};

struct record_reading {
    std::optional<record_summary> summary; // none: the record could not be read
    std::string error;                     // why not, when not
};

// The bytes before the offset that the tail hash covers: a few lines, so
// that a record cut and grown again past the offset is told apart.
inline constexpr std::size_t tail_bytes = 4096;

// Reads the record at path, following no link at its name. The counts go
// on from previous when that is the same file, grown or as it was, with
// the same bytes before its offset; otherwise (another file, a shorter
// one, one cut and written anew) they are counted afresh. A record that
// does not exist yet has no runs.
record_reading read_record(const std::string &path, const std::optional<record_state> &previous);

} // namespace timing

#endif
