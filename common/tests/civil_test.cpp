// The civil calendar against dates whose day counts are known, and its
// text both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "civil.hpp"

namespace {

using namespace orvane::civil;

// Each row pairs a date with its day count from 1970-01-01 and its day of the year, checked both
// ways. days_from_date goes from date to days. utc_of goes from days plus 3661 s (01:01:01) and 5
// ns back to the date, so each row also checks the split of the time of day.
TEST(civil_days, known_dates_and_back)
{
    // 1900-03-01 and 2000-02-29 both fall on day 60 of their year: 1900, a century year not
    // divisible by 400, has no 29 February, while 2000 has one.
    const struct {
        std::int64_t year;
        unsigned month, day, day_of_year;
        std::int64_t days;
    } rows[] = {
        {1970, 1, 1, 1, 0},          {1969, 12, 31, 365, -1},    {1971, 3, 1, 60, 424},
        {2000, 2, 29, 60, 11016},    {2024, 12, 31, 366, 20088}, {1901, 1, 1, 1, -25202},
        {2399, 12, 31, 365, 157053}, {1900, 3, 1, 60, -25508},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(days_from_date(r.year, r.month, r.day), r.days) << r.year << "-" << r.month << "-" << r.day;
        const utc_time u = utc_of({r.days * s_per_day + 3661, 5});
        EXPECT_EQ(u.year, r.year);
        EXPECT_EQ(u.month, r.month);
        EXPECT_EQ(u.day, r.day);
        EXPECT_EQ(u.day_of_year, r.day_of_year);
        EXPECT_EQ(u.second_of_day, 3661);
        EXPECT_EQ(u.nanoseconds, 5);
    }
    EXPECT_TRUE(leap_year(2000));
    EXPECT_FALSE(leap_year(1900));
    EXPECT_FALSE(valid_date(2025, 2, 29));
    EXPECT_TRUE(valid_date(2024, 2, 29));
}

// plus_ns carries a whole second out of the nanoseconds and borrows one for a negative step: 10 s
// minus 1 ns is 9 s and 999999999 ns, and {-1, 999999999} is the single nanosecond before the
// epoch.
TEST(civil_instants, a_sub_second_carries_and_wide_instants_have_no_nanoseconds)
{
    EXPECT_EQ(plus_ns(10, 1'000'000'000), (instant{11, 0}));
    EXPECT_EQ(plus_ns(10, -1), (instant{9, 999'999'999}));
    EXPECT_EQ(ns_of({-1, 999'999'999}), -1);
    // 2300 lies beyond a signed 64-bit count of nanoseconds.
    const instant late = utc_instant(2300, 1, 1, 0, 0, 0, 0);
    EXPECT_EQ(ns_of(late), std::nullopt);
    EXPECT_EQ(rfc3339_utc(late), "2300-01-01T00:00:00.000000000Z");
}

TEST(civil_text, utc_text_reads_back)
{
    // The last two arguments bound the year, so 1969 is refused against 1970. The round trip below
    // widens the range to 1900 so that -1 ns fits.
    EXPECT_EQ(parse_utc_text("2024-02-29T00:00:00", 1970, 2199), 1'709'164'800'000'000'000);
    EXPECT_EQ(parse_utc_text("1970-01-01T00:00:01.5Z", 1970, 2199), 1'500'000'000);
    for (const char *bad : {"2025-02-29T00:00:00", "2024-13-01T00:00:00", "2024-01-01T24:00:00",
                            "2024-01-01T00:60:00", "2024-01-01T00:00:60", "1969-12-31T23:59:59", "2024-01-01 00:00:00",
                            "2024-01-01T00:00:00.1234567890"})
        EXPECT_EQ(parse_utc_text(bad, 1970, 2199), std::nullopt) << bad;
    for (const std::int64_t ns : {std::int64_t{0}, std::int64_t{1'796'990'400'123'456'789}, std::int64_t{-1}})
        EXPECT_EQ(parse_utc_text(utc_text(ns), 1900, 2199), ns) << ns;
}

} // namespace
