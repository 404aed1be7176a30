// The civil calendar, written once: dates and times of day in UTC (the
// Gregorian calendar of C++20 <chrono>), RFC 3339 text, and the machine's
// local civil time through the C library's zone rules (TZ, zoneinfo files,
// POSIX zone strings), which <chrono> of this compiler cannot read.
#ifndef ORVANE_COMMON_CIVIL_HPP
#define ORVANE_COMMON_CIVIL_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::civil {

inline constexpr std::int64_t ns_per_s = 1'000'000'000;
inline constexpr std::int64_t s_per_day = 86'400;

// Days since 1970-01-01 of a date (proleptic Gregorian; month and day as
// given, also beyond their month: the date they count to).
std::int64_t days_from_date(std::int64_t year, unsigned month, unsigned day) noexcept;
bool leap_year(std::int64_t year) noexcept;
// Whether month 1 to 12 has a day `day` in that year.
bool valid_date(std::int64_t year, unsigned month, unsigned day) noexcept;

// An instant as whole seconds since 1970 UTC and the nanoseconds after
// them (0 to 999999999): wider than a signed 64-bit count of nanoseconds,
// which ends in 2262.
struct instant {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
    bool operator==(const instant &) const = default;
};
// The instant subsecond_ns after a whole second (any count: 1000000000 is
// the next second).
instant plus_ns(std::int64_t seconds, std::int64_t subsecond_ns) noexcept;
// Nanoseconds since 1970; none where they do not fit 64 bits.
std::optional<std::int64_t> ns_of(instant t) noexcept;

// A UTC date and time of day.
struct utc_time {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1;
    unsigned day_of_year = 1;  // 1 to 366
    std::int64_t day_number = 0; // days since 1970-01-01
    std::int64_t second_of_day = 0;
    std::int32_t nanoseconds = 0;
};
utc_time utc_of(instant t) noexcept;
utc_time utc_of_ns(std::int64_t ns) noexcept;
// The instant of a UTC date and time of day plus a sub-second of any size.
instant utc_instant(std::int64_t year, unsigned month, unsigned day, int hour, int minute, int second,
                    std::int64_t subsecond_ns) noexcept;

// "YYYY-MM-DDTHH:MM:SS.NNNNNNNNN", and the same with "Z" (RFC 3339).
std::string utc_text(std::int64_t ns);
std::string rfc3339_utc(std::int64_t ns);
std::string rfc3339_utc(instant t);
// "YYYY-MM-DDTHH:MM:SS[.F]" (F: 1 to 9 digits), an optional "Z", a real
// date with a year from year_min to year_max: nanoseconds since 1970.
std::optional<std::int64_t> parse_utc_text(std::string_view text, int year_min, int year_max) noexcept;

// The machine's local civil time.
struct local_time {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::int32_t nanoseconds = 0;
};
// The instant at which local civil time year-month-day hour:minute:second
// holds, plus subsecond_ns (any count). Throws failure when no instant of
// the C library's has it.
instant from_local(int year, int month, int day, int hour, int minute, int second, std::int64_t subsecond_ns);
// The local civil time of an instant. Throws failure where it has none.
local_time to_local(instant t);

} // namespace orvane::civil

#endif
