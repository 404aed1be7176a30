// Where the acquisition motherboard listens for system commands.
#ifndef ORVANE_COMMON_MOTHERBOARD_PORT_HPP
#define ORVANE_COMMON_MOTHERBOARD_PORT_HPP

#include <cstdint>

namespace orvane {

// Fixed: the motherboard's firmware listens on this UDP port.
inline constexpr std::uint16_t motherboard_port = 55555;

} // namespace orvane

#endif
