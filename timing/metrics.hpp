// brdoffset's metrics for the node exporter's textfile collector: the
// board's state and, for board 0, the T0 record's last run and run counts,
// in the Prometheus text exposition format, replacing the file atomically.
#ifndef ORVANE_TIMING_METRICS_HPP
#define ORVANE_TIMING_METRICS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offset.hpp"
#include "record_scan.hpp"

namespace timing {

// What one check found.
struct check {
    int board = 0;
    std::optional<offset_measurement> measured; // none: the board did not open or answer
    std::int64_t time_ns = 0;                   // when the check was made
    std::optional<record_summary> record;       // none: no T0 record read
};

// The exposition: each metric with its HELP and TYPE lines, seconds as
// exact decimals, a board label on every sample; with a record, the line
// that carries its counts to the next check.
std::string exposition(const check &c);

// The record's counts as an earlier exposition carried them; none where
// the text has no such line, or one that does not read exactly.
std::optional<record_state> carried_state(std::string_view exposition_text);

// Replaces path with text: a temporary file in the same directory (a
// name the textfile collector passes over), mode 0644 whatever the umask,
// renamed over path. The reason when that fails, empty when it worked.
std::string replace_file(const std::string &path, std::string_view text);

// The whole of `brdoffset --metrics path`: the T0 record (for board 0,
// where zeromark dates T0, when the record is kept) read on from the
// counts that path carries, and path replaced. Warnings (a configuration
// or record that cannot be read) go to warnings; the reason when path
// cannot be written, else empty.
std::string write_metrics(const std::string &path, int board, const std::optional<offset_measurement> &measured,
                          std::vector<std::string> &warnings);

} // namespace timing

#endif
