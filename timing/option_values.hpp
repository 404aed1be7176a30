// The values of brdoffset's and zerosurvey's options and operands, read
// strictly: junk and values out of range are refused with a usage error that
// says what was expected, never read as something else.
#ifndef ORVANE_TIMING_OPTION_VALUES_HPP
#define ORVANE_TIMING_OPTION_VALUES_HPP

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "numbers.hpp"
#include "options.hpp"

namespace timing {

using orvane::invalid_value;

// "an integer from LOW to HIGH".
std::string integer_range(std::int64_t low, std::int64_t high);

// The whole text a decimal integer from low to high (orvane::parse_integer);
// else invalid_value, expecting integer_range(low, high).
template <std::integral T>
T integer_option(std::string_view name, std::string_view text, T low, T high)
{
    if (const auto value = orvane::parse_integer<T>(text, low, high))
        return *value;
    throw invalid_value(name, text, integer_range(low, high));
}

// Seconds from 0 to max_seconds with at most nine decimals, or a duration
// with its unit (orvane::duration_value), in nanoseconds; else
// invalid_value.
std::int64_t seconds_option(std::string_view name, std::string_view text, std::int64_t max_seconds);

} // namespace timing

#endif
