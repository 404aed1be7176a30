/*
 * Tests caltime::from_local, to_local and now, each under a time zone set for the scope of a
 * tz_scope. A table of local times with their known instants drives a parameterised test named
 * after each case. Round trips through from_local and to_local check eight dates in every zone of
 * brdlink_test::zones. Inputs with no representable result must throw std::runtime_error, and now
 * must fall between two std::time reads.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <stdexcept>
#include <string>

#include "caltime.hpp"
#include "tz_scope.hpp"

namespace {

using brdlink_test::tz_scope;

// Local civil fields without the subsecond part, used by both the instant table and the round-trip
// dates.
struct civil {
    int year, month, day, hour, minute, second;
};

// ---- exact instants ------------------------------------------------------

struct instant_case {
    const char *name;
    const char *tz;
    civil local;
    std::int64_t subsecond_ns;
    caltime::instant expected;
};

// Lets gtest print a failing case as its name and zone rather than as raw bytes.
void PrintTo(const instant_case &c, std::ostream *os) { *os << c.name << " in " << c.tz; }

// Worked values: midnight of 1970-01-01 in Paris is one hour ahead of UTC, so -3600 s; in
// <+0530>-5:30 it is -(5*3600 + 30*60) = -19800 s; 36633600 is 1971-03-01 00:00 UTC (424 days of
// 86400 s); noon EDT is 16:00 UTC, the same 1719849600 as the UTC case; 1000000000 ns carries
// 23:59:59 into 2024-01-01 00:00:00; before the epoch the seconds go down to -1 while the
// nanoseconds stay positive.
const instant_case instant_cases[] = {
    {"Epoch", "UTC", {1970, 1, 1, 0, 0, 0}, 0, {0, 0}},
    // mktime answers -1 for this one, and it is a real instant.
    {"OneSecondBeforeEpoch", "UTC", {1969, 12, 31, 23, 59, 59}, 0, {-1, 0}},
    {"EpochLocalEastOfUtc", "Europe/Paris", {1970, 1, 1, 0, 0, 0}, 0, {-3600, 0}},
    {"EpochLocalPosixEast", "<+0530>-5:30", {1970, 1, 1, 0, 0, 0}, 0, {-19800, 0}},
    {"MinusOneLocalEast", "<+01>-1", {1970, 1, 1, 0, 59, 59}, 0, {-1, 0}},
    {"NoDataStampEast", "Europe/Paris", {1971, 3, 1, 0, 0, 0}, 0, {36633600 - 3600, 0}},
    {"NoDataStampWest", "America/New_York", {1971, 3, 1, 0, 0, 0}, 0, {36633600 + 5 * 3600, 0}},
    {"SummerTimeWest", "EST5EDT,M3.2.0,M11.1.0", {2024, 7, 1, 12, 0, 0}, 0, {1719849600, 0}},
    {"SubSecondAdded", "UTC", {2024, 7, 1, 16, 0, 0}, 123456789, {1719849600, 123456789}},
    {"FullSecondCarries", "UTC", {2023, 12, 31, 23, 59, 59}, 1000000000, {1704067200, 0}},
    {"BeforeEpochWithFraction", "UTC", {1969, 12, 31, 23, 59, 59}, 500000000, {-1, 500000000}},
};

class FromLocal : public testing::TestWithParam<instant_case> {};

TEST_P(FromLocal, GivesTheInstant)
{
    const instant_case &c = GetParam();
    // The zone must be in force before the call, since from_local reads it.
    tz_scope zone(c.tz);
    const caltime::instant t = caltime::from_local(c.local.year, c.local.month, c.local.day, c.local.hour,
                                                   c.local.minute, c.local.second, c.subsecond_ns);
    EXPECT_EQ(t.seconds, c.expected.seconds);
    EXPECT_EQ(t.nanoseconds, c.expected.nanoseconds);
}

// Each instantiated test takes the case's name field, so every name must stay unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FromLocal, testing::ValuesIn(instant_cases),
                         [](const testing::TestParamInfo<instant_case> &i) { return std::string(i.param.name); });

TEST(FromLocal, UnrepresentableTimeThrows)
{
    tz_scope zone("UTC");
    // The month carries the year past what struct tm can hold.
    EXPECT_THROW(caltime::from_local(INT_MAX, INT_MAX, 1, 0, 0, 0, 0), std::runtime_error);
    // A year at the bottom of the int range has no representable instant either.
    EXPECT_THROW(caltime::from_local(INT_MIN, 1, 1, 0, 0, 0, 0), std::runtime_error);
}

// ---- back to local fields ------------------------------------------------

class RoundTrip : public testing::TestWithParam<const char *> {};

TEST_P(RoundTrip, LocalFieldsComeBackInTheSameZone)
{
    tz_scope zone(GetParam());
    // Dates from 1901 to 2399, on both sides of 1970 and including a leap day. Each is converted
    // with 999 ns added, and all six fields and the 999 ns must come back unchanged.
    const civil dates[] = {
        {1901, 1, 1, 0, 0, 0},    {1969, 12, 31, 23, 59, 59}, {1970, 1, 1, 0, 0, 0}, {1971, 3, 1, 0, 0, 0},
        {2024, 2, 29, 12, 30, 45}, {2024, 7, 14, 23, 59, 59},  {2024, 12, 31, 0, 0, 0}, {2399, 12, 31, 23, 59, 59},
    };
    for (const civil &d : dates) {
        const caltime::instant t = caltime::from_local(d.year, d.month, d.day, d.hour, d.minute, d.second, 999);
        const caltime::local_fields f = caltime::to_local(t);
        EXPECT_EQ(f.year, d.year);
        EXPECT_EQ(f.month, d.month);
        EXPECT_EQ(f.day, d.day);
        EXPECT_EQ(f.hour, d.hour);
        EXPECT_EQ(f.minute, d.minute);
        EXPECT_EQ(f.second, d.second) << d.year << "-" << d.month << "-" << d.day;
        EXPECT_EQ(f.nanoseconds, 999);
    }
}

// Runs the round trip once for each zone in brdlink_test::zones.
INSTANTIATE_TEST_SUITE_P(Zones, RoundTrip, testing::ValuesIn(brdlink_test::zones));

// The zone changed between two calls is the zone used.
TEST(ToLocal, FollowsTzChanges)
{
    // Instant 0 reads 00:00 in UTC and 05:30 in the zone five and a half hours east.
    const caltime::instant t{0, 0};
    {
        tz_scope zone("UTC");
        EXPECT_EQ(caltime::to_local(t).hour, 0);
    }
    {
        tz_scope zone("<+0530>-5:30");
        EXPECT_EQ(caltime::to_local(t).hour, 5);
        EXPECT_EQ(caltime::to_local(t).minute, 30);
    }
}

TEST(ToLocal, InstantWithoutLocalDateThrows)
{
    tz_scope zone("UTC");
    // INT64_MAX seconds lies about 2.9e11 years out, beyond any year an int holds.
    EXPECT_THROW(caltime::to_local({INT64_MAX, 0}), std::runtime_error);
}

// ---- pictures ------------------------------------------------------------

TEST(Now, IsTheWallClock)
{
    // The seconds must lie between two std::time reads taken around the call, and the nanoseconds
    // within 0 to 999999999.
    const std::time_t before = std::time(nullptr);
    const caltime::instant t = caltime::now();
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(t.seconds, before);
    EXPECT_LE(t.seconds, after);
    EXPECT_GE(t.nanoseconds, 0);
    EXPECT_LT(t.nanoseconds, 1000000000);
}

} // namespace
