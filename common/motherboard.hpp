// Where the acquisition motherboard listens for system commands, and how
// long its T0 pulse takes at most.
#ifndef ORVANE_COMMON_MOTHERBOARD_HPP
#define ORVANE_COMMON_MOTHERBOARD_HPP

#include <cstdint>

namespace orvane {

// Fixed: the motherboard's firmware listens on this UDP port.
inline constexpr std::uint16_t motherboard_port = 55555;

// From the T0 command to the board read: by then the motherboard has
// emitted T0 and the board has stamped it. 0.1 s, as zeromark has always
// waited.
inline constexpr std::int64_t t0_wait_ns = 100'000'000;

} // namespace orvane

#endif
