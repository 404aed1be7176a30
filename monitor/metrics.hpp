// brdoffset's metrics for the node exporter's textfile collector: the
// board's state and, for board 0, the T0 record's last run and run counts,
// in the Prometheus text exposition format, replacing the file atomically.
#ifndef ORVANE_MONITOR_METRICS_HPP
#define ORVANE_MONITOR_METRICS_HPP

#include <optional>
#include <string>
#include <vector>

#include "clock_check.hpp"
#include "config.hpp"
#include "offset.hpp"

namespace orvane::monitor {

// What a check found of the two clocks against true time: the PC clock's
// state and, with the board measured, their judgement.
struct clocks {
    t0::pc_clock_reading pc;
    std::optional<t0::clock_check> judged;
};

// The whole of `brdoffset --metrics path`: the T0 record (for board 0,
// where zeromark dates T0, when the configuration keeps it) read on from
// the counts that path carries, and path replaced. Warnings (a
// configuration or record that cannot be read) go to warnings. Throws
// failure saying why path cannot be written.
void write_metrics(const std::string &path, int board, const std::optional<t0::offset_measurement> &measured,
                   const clocks &seen, const record::decision &config, std::vector<std::string> &warnings);

} // namespace orvane::monitor

#endif
