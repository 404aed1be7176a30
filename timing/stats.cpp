/*
 * Sorts its own copy of the series and reads each figure off by position.
 */
#include "stats.hpp"

#include <algorithm>

namespace timing {

std::optional<series_summary> summarize(std::vector<std::int64_t> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    series_summary s;
    s.min = values.front();
    s.max = values.back();
    s.spread = s.max - s.min;
    // For n = 5 both indices are 2; for n = 4 they are 1 and 2.
    const std::int64_t a = values[(n - 1) / 2], b = values[n / 2];
    s.median = a + (b - a) / 2; // b >= a: rounds down
    s.p90 = values[(9 * n + 9) / 10 - 1]; // rank ceil(0.9 n)
    return s;
}

} // namespace timing
