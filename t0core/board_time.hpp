// A board time or time stamp as an instant, written once for every
// consumer: the tsync unit's T0 instant, the T0 record, the offset
// measurements. One set of ranges decides which stamps have an instant at
// all: the tsync unit's, in its order and with the lines its range error
// carries.
#ifndef ORVANE_T0CORE_BOARD_TIME_HPP
#define ORVANE_T0CORE_BOARD_TIME_HPP

#include <cstdint>
#include <optional>
#include <string>

#include "civil.hpp"
#include "tsync_driver.h"

namespace orvane::t0 {

// How the board's calendar fields are read: as UTC (an IRIG-B board set to
// UTC), or as the machine's local civil time, the way zeromark reads them.
enum class zone { utc, local };

// How the nanoseconds field becomes the sub-second: exactly, or through
// single precision as the tsync unit hands it to the calendar.
enum class precision { exact, unit };

// The finest step of a board time: the nanoseconds field. The board's own
// clock may step coarser; the driver interface does not say.
inline constexpr std::int64_t board_resolution_ns = 1;

// The sub-second in nanoseconds that the tsync unit hands the calendar for
// a nanoseconds field: single precision, one rounding per step, halves of
// the last step away from zero.
std::int64_t unit_sub_second(std::uint32_t nanoseconds) noexcept;

// The first field outside its range, in the order they are checked: year
// 1901 to 2399 (line 44), day of year 1 to 366 (45), hour 0 to 23 (46),
// minute and second 0 to 59 (47, 48), the unit's sub-second 0 to
// 1000000000 (49). text: "year 2400 is outside 1901 to 2399".
struct field_out_of_range {
    int line = 0;
    std::string text;
};
std::optional<field_out_of_range> out_of_range(const BoardTime &t);

// The instant of a time whose fields are all in range: month and day of
// the month as the core library's diy_to_day gives them (which may refuse a
// day 366 of a common year: its error then comes through), the fields read
// in zone z, the sub-second taken with precision p (1000000000 is the next
// second). Throws what diy_to_day and the local time throw.
civil::instant instant_of(const BoardTime &t, zone z, precision p);

// The same for any record, exactly, as a diagnostic reads it: throws
// failure "board time out of range: TEXT" for a field out of range, and
// "board time: WHY" for what the calendar refuses.
civil::instant board_instant(const BoardTime &t, zone z);

} // namespace orvane::t0

#endif
