// Median, 90th percentile, extremes and spread of a series of nanosecond
// figures.
#ifndef ORVANE_TIMING_STATS_HPP
#define ORVANE_TIMING_STATS_HPP

#include <cstdint>
#include <optional>
#include <vector>

namespace timing {

struct series_summary {
    std::int64_t median = 0; // of an even count: the mean of the middle two, rounded down
    std::int64_t p90 = 0;    // the nearest rank: the smallest value with 90 % of the values at or below it
    std::int64_t min = 0, max = 0;
    std::int64_t spread = 0; // max - min
};

// None for an empty series.
std::optional<series_summary> summarize(std::vector<std::int64_t> values);

} // namespace timing

#endif
