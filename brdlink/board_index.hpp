// The one board this library talks to: board 0, /dev/tsyncpci0.
#ifndef ORVANE_BRDLINK_BOARD_INDEX_HPP
#define ORVANE_BRDLINK_BOARD_INDEX_HPP

#include <cstdint>

namespace brdlink {

inline constexpr std::int32_t board_index = 0;

} // namespace brdlink

#endif
