// Board fields to an instant. Exact to the nanosecond: unlike the T0 file's
// path through single precision, a diagnostic must not add its own error.
#include "board_time.hpp"

#include <string>

#include "caltime.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "orvane_core.hpp"

namespace timing {
namespace {

using orvane::ns_per_s;

bool leap(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to 1 January of year y (proleptic Gregorian).
std::int64_t days_to_new_year(std::int64_t y)
{
    const std::int64_t p = y - 1;
    return 365 * (y - 1970) + (p / 4 - 1969 / 4) - (p / 100 - 1969 / 100) + (p / 400 - 1969 / 400);
}

void check(const char *field, std::uint32_t value, std::uint32_t low, std::uint32_t high)
{
    if (value < low || value > high)
        throw orvane::failure("board time out of range: " + std::string(field) + " " + std::to_string(value) +
                              " is outside " + std::to_string(low) + " to " + std::to_string(high));
}

} // namespace

std::int64_t board_instant(const BoardTime &t, zone z)
{
    // 2261 is the last whole year a signed 64-bit nanosecond count holds.
    check("year", t.year, 1901, 2261);
    check("day of year", t.doy, 1, leap(t.year) ? 366 : 365);
    check("hour", t.hour, 0, 23);
    check("minute", t.minute, 0, 59);
    check("second", t.second, 0, 59);
    check("nanoseconds", t.ns, 0, 999'999'999);
    if (z == zone::utc) {
        const std::int64_t days = days_to_new_year(t.year) + t.doy - 1;
        return ((days * 24 + t.hour) * 60 + t.minute) * 60 * ns_per_s + std::int64_t{t.second} * ns_per_s + t.ns;
    }
    try {
        const auto [month, day] =
            diy_day::diy_to_day(static_cast<std::int32_t>(t.year), static_cast<std::int32_t>(t.doy));
        const caltime::instant i = caltime::from_local(static_cast<int>(t.year), month, day, static_cast<int>(t.hour),
                                                       static_cast<int>(t.minute), static_cast<int>(t.second), t.ns);
        if (i.seconds > INT64_MAX / ns_per_s - 1 || i.seconds < INT64_MIN / ns_per_s + 1)
            throw orvane::failure("beyond a 64-bit nanosecond count");
        return i.seconds * ns_per_s + i.nanoseconds;
    } catch (const std::exception &e) {
        throw orvane::failure(std::string("board time as local time: ") + e.what());
    }
}

} // namespace timing
