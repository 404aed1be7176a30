// Reading numbers from text: strictly, for the newer programs and the board
// image (the whole text a decimal number within its range, nothing read as
// something else), and leniently, as the classic board tools always have;
// and durations written for people to read.
#ifndef ORVANE_COMMON_NUMBERS_HPP
#define ORVANE_COMMON_NUMBERS_HPP

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The whole text as a decimal integer of type T: digits (leading zeros
// allowed), with '-' first only where low is negative; no '+', no blanks,
// nothing after. None for anything else or a value outside low..high.
template <std::integral T>
std::optional<T> parse_integer(std::string_view text, T low, T high) noexcept
{
    if (text.starts_with('-') && low >= 0)
        return std::nullopt;
    T value{};
    const char *end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end || value < low || value > high)
        return std::nullopt;
    return value;
}

template <std::integral T>
std::optional<T> parse_integer(std::string_view text) noexcept
{
    return parse_integer<T>(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

// Whole units with an optional fraction of up to nine digits ("1", "0.25",
// "3.000000001"), from 0 to max_whole units, in billionths of the unit
// (nanoseconds of seconds). None for anything else.
std::optional<std::int64_t> parse_billionths(std::string_view text, std::int64_t max_whole) noexcept;

// A duration as people write it: a decimal number with at most nine digits
// after the point and a unit, "ns", "us" (or "µs"), "ms" or "s"; without a
// unit, whole nanoseconds, or, where bare_unit_ns is 1000000000, seconds
// with at most nine digits after the point. "-" first only where low is
// negative. In nanoseconds, from low to high; none for anything else, a
// value outside the range, or one that is no whole number of nanoseconds
// ("0.5ns").
std::optional<std::int64_t> parse_duration(std::string_view text, std::int64_t low, std::int64_t high,
                                           std::int64_t bare_unit_ns = 1) noexcept;

// The unit people read a duration of this size in: microseconds below 1 ms,
// milliseconds from there on.
struct duration_unit {
    std::string_view name; // "µs" or "ms"
    std::int64_t ns;       // 1000 or 1000000
};
duration_unit unit_for(std::int64_t ns) noexcept;

// A duration for people, in unit_for(ns) with three digits after the point:
// "253.968 µs" (exact to the nanosecond), "1.500 ms" (to the microsecond,
// half away from zero), "-3.275 µs".
std::string human_duration(std::int64_t ns);

// Nanoseconds as seconds, exact, without trailing zeros: "-0.000000172",
// "1796990400.123456789", "3". What a program writes for a machine to read
// (Prometheus's base unit) or beside a duration in words.
std::string exact_seconds(std::int64_t ns);

// The classic tools' reading of a number: the decimal number at the start of
// text after optional blanks (space, \t to \r) and an optional sign, up to the
// first non-digit; no number gives 0. Digits beyond the 32-bit range clamp
// to INT32_MIN or INT32_MAX.
std::int32_t classic_number(const char *text) noexcept;
// Whether text is a number through and through for classic_number: it finds
// digits, and nothing but blanks follows them.
bool is_classic_number(const char *text) noexcept;

} // namespace orvane

#endif
