/*
 * Builds the texts that usage errors for the timing options expect, and reads seconds through
 * orvane::duration_value.
 */
#include "option_values.hpp"

namespace timing {

std::string integer_range(std::int64_t low, std::int64_t high)
{
    std::string text = "an integer from ";
    text += std::to_string(low);
    text += " to ";
    text += std::to_string(high);
    return text;
}

std::int64_t seconds_option(std::string_view name, std::string_view text, std::int64_t max_seconds)
{
    constexpr std::int64_t ns_per_s = 1'000'000'000;
    std::string expected = "seconds from 0 to ";
    expected += std::to_string(max_seconds);
    expected += ", with at most nine digits after the point";
    // The upper bound goes in nanoseconds: max_seconds 60 becomes 60'000'000'000.
    return orvane::duration_value(name, text, 0, max_seconds * ns_per_s, ns_per_s, expected);
}

} // namespace timing
