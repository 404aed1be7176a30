// A board time record as an instant: nanoseconds since 1970 UTC.
#ifndef ORVANE_TIMING_BOARD_TIME_HPP
#define ORVANE_TIMING_BOARD_TIME_HPP

#include <cstdint>

#include "tsync.h"

namespace timing {

// How the board's calendar fields are read: as UTC (an IRIG-B board set to
// UTC), or as the machine's local civil time, the way zeromark reads them.
enum class zone { utc, local };

// The finest step of a board time: the nanoseconds field. The board's own
// clock may step coarser; the driver interface does not say.
inline constexpr std::int64_t board_resolution_ns = 1;

// The instant of a record's year, day of year, hour, minute, second and
// nanoseconds, read in the given zone. Throws failure naming the first
// field out of range (year 1901 to 2261, day within its year, hour 0 to
// 23, minute and second 0 to 59, nanoseconds 0 to 999999999), or when the
// local time cannot be represented.
std::int64_t board_instant(const BoardTime &t, zone z);

} // namespace timing

#endif
