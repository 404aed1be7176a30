// Text helpers of the emulated board: UTC times and the escapes of free
// text, as the image text form and tsyncemu read and write them. Nothing
// here throws but std::bad_alloc.
#ifndef ORVANE_EMULATOR_TEXTUTIL_HPP
#define ORVANE_EMULATOR_TEXTUTIL_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace emu {

// Days since 1970-01-01 of a Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept;
void civil_from_days(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d) noexcept;
bool is_leap_year(std::int64_t y) noexcept;

// Smallest and largest year of a time the helpers accept.
inline constexpr int time_year_min = 1970;
inline constexpr int time_year_max = 2199;

// A time in ns since 1970 taken apart (years before 1970 too).
struct utc_fields {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    std::int64_t day_number = 0; // days since 1970-01-01
    std::int64_t second_of_day = 0;
    std::int64_t ns = 0;
};
utc_fields split_utc_ns(std::int64_t utc_ns) noexcept;

// UTC time "YYYY-MM-DDTHH:MM:SS[.F]" (F: 1 to 9 digits) with an optional
// trailing "Z", years time_year_min..time_year_max: ns since 1970.
std::optional<std::int64_t> parse_utc_time(std::string_view text) noexcept;
// "YYYY-MM-DDTHH:MM:SS.NNNNNNNNN" (no "Z"), for any ns since 1970 (years
// before 1970 too).
std::string format_utc_time(std::int64_t utc_ns);

// Escaping of free text on one image line: '\\' -> "\\\\", control
// characters and bytes >= 0x7f -> "\\xHH". unescape_line gives nullopt for
// a malformed escape.
std::string escape_line(std::string_view text);
std::optional<std::string> unescape_line(std::string_view text);

} // namespace emu

#endif
