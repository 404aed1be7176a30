// How long after the T0 command the board is read.
#ifndef ORVANE_COMMON_T0_WAIT_HPP
#define ORVANE_COMMON_T0_WAIT_HPP

#include <cstdint>

namespace orvane {

// From the send of the T0 command to the board read: by then the
// motherboard has emitted T0 and the board has stamped it. 0.1 s, as
// zeromark has always waited.
inline constexpr std::int64_t t0_wait_ns = 100'000'000;

} // namespace orvane

#endif
