// The figures of a series: the median between the middle two, the 90th
// percentile by the nearest rank.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stats.hpp"

namespace {

TEST(summarize, median_p90_and_extremes)
{
    const struct {
        std::vector<std::int64_t> values;
        std::int64_t median, p90, min, max;
    } rows[] = {
        {{7}, 7, 7, 7, 7},
        {{5, 1, 3}, 3, 5, 1, 5},
        {{4, 1}, 2, 4, 1, 4},
        {{-3, -4}, -4, -3, -4, -3}, // the mean of the middle two rounded down
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5, 9, 1, 10},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 6, 10, 1, 11},
        {{INT64_MAX, INT64_MAX - 1}, INT64_MAX - 1, INT64_MAX, INT64_MAX - 1, INT64_MAX},
    };
    for (const auto &r : rows) {
        const auto s = timing::summarize(r.values);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->median, r.median) << r.values.size();
        EXPECT_EQ(s->p90, r.p90) << r.values.size();
        EXPECT_EQ(s->min, r.min);
        EXPECT_EQ(s->max, r.max);
        EXPECT_EQ(s->spread, r.max - r.min);
    }
    EXPECT_FALSE(timing::summarize({}));
}

} // namespace
