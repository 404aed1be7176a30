// What zerosurvey judges each shot's latency against.
#ifndef ORVANE_TIMING_SURVEY_HPP
#define ORVANE_TIMING_SURVEY_HPP

#include <cstdint>

namespace timing {

// Latencies from low to high are expected; any other is an anomaly.
struct latency_window {
    std::int64_t low = 0, high = 0; // ns, both ends inside
    bool contains(std::int64_t latency_ns) const noexcept { return latency_ns >= low && latency_ns <= high; }
};

} // namespace timing

#endif
