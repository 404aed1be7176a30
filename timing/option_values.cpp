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
    if (const auto ns = orvane::parse_billionths(text, max_seconds))
        return *ns;
    std::string expected = "seconds from 0 to ";
    expected += std::to_string(max_seconds);
    expected += ", with at most nine digits after the point";
    throw invalid_value(name, text, expected);
}

} // namespace timing
