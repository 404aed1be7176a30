// brdoffset's metrics for the node exporter's textfile collector: the
// board's state and, for board 0, the T0 record's last run and run counts,
// in the Prometheus text exposition format, replacing the file atomically.
#ifndef ORVANE_MONITOR_METRICS_HPP
#define ORVANE_MONITOR_METRICS_HPP

#include <optional>
#include <string>
#include <vector>

#include "offset.hpp"

namespace orvane::monitor {

// The whole of `brdoffset --metrics path`: the T0 record (for board 0,
// where zeromark dates T0, when the record is kept) read on from the
// counts that path carries, and path replaced. Warnings (a configuration
// or record that cannot be read) go to warnings. Throws failure saying why
// path cannot be written.
void write_metrics(const std::string &path, int board, const std::optional<t0::offset_measurement> &measured,
                   std::vector<std::string> &warnings);

} // namespace orvane::monitor

#endif
