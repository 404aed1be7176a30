// The board clock against the PC clock: each sample reads CLOCK_REALTIME,
// the board time, CLOCK_REALTIME again; the sample with the shortest
// bracket gives the offset.
#ifndef ORVANE_T0CORE_OFFSET_HPP
#define ORVANE_T0CORE_OFFSET_HPP

#include <cstdint>
#include <optional>

#include "board_session.hpp"
#include "board_time.hpp"

namespace orvane::t0 {

inline constexpr int default_samples = 16;
inline constexpr int max_samples = 100000;

struct offset_measurement {
    std::int64_t offset_ns = 0;         // board time minus the PC clock at the bracket's midpoint
    std::int64_t uncertainty_ns = 0;    // the true offset lies within offset_ns +- this
    std::int64_t delay_ns = 0;          // the shortest bracket
    std::int64_t spread_ns = 0;         // largest minus smallest offset over all samples
    civil::instant board;               // the board time of the chosen sample
    std::optional<std::int64_t> board_ns; // the same in ns, where they fit 64 bits
    std::int64_t pc_ns = 0;             // the PC clock at the chosen bracket's start
    int samples = 0;
    bool sync = false; // the board's sync flag in the chosen sample
};

// Takes `samples` samples on an open board. Throws driver_failure when a
// call fails, failure when a board time has no instant, when board and PC
// are further apart than 64 bits of nanoseconds hold, or when the PC clock
// went backwards in every bracket.
offset_measurement measure_offset(const board &b, int samples, zone z);

// brdoffset's measurement of board index: opened, measured, closed.
// Throws as measure_offset.
offset_measurement measure_board(std::int32_t index, int samples, zone z);

} // namespace orvane::t0

#endif
