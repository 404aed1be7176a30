// The board clock against the PC clock: each sample reads CLOCK_REALTIME,
// the board time, CLOCK_REALTIME again; the sample with the shortest
// bracket gives the offset.
#ifndef ORVANE_TIMING_OFFSET_HPP
#define ORVANE_TIMING_OFFSET_HPP

#include <cstdint>

#include "board_time.hpp"
#include "tsync.h"

namespace timing {

inline constexpr int default_samples = 16;
inline constexpr int max_samples = 100000;

struct offset_measurement {
    std::int64_t offset_ns = 0;      // board time minus the PC clock at the bracket's midpoint
    std::int64_t uncertainty_ns = 0; // the true offset lies within offset_ns +- this
    std::int64_t delay_ns = 0;       // the shortest bracket
    std::int64_t spread_ns = 0;      // largest minus smallest offset over all samples
    std::int64_t board_ns = 0;       // the board time of the chosen sample
    std::int64_t pc_ns = 0;          // the PC clock at the chosen bracket's start
    int samples = 0;
    bool sync = false; // the board's sync flag in the chosen sample
};

// Takes `samples` samples on an open board. Throws failure when a call
// fails, a board time is out of range, or the PC clock went backwards in
// every bracket.
offset_measurement measure_offset(TSYNC_BoardHandle board, int samples, zone z);

} // namespace timing

#endif
