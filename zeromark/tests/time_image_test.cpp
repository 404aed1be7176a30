// zeromark's time images: an instant through a picture, in the machine's
// local time zone.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "time_image.hpp"
#include "tz_scope.hpp"

namespace {

using brdlink_test::tz_scope;

// One row of the table: the row's name, an instant as seconds and nanoseconds, the picture, and
// the expected image.
struct format_case {
    const char *name;
    orvane::civil::instant t;
    const char *picture;
    const char *expected;
};

// Only the name is printed, so failures show which row they came from.
void PrintTo(const format_case &c, std::ostream *os) { *os << c.name; }

// 1970 has 365 days and January and February 1971 have 59, so 424 days times 86400 gives 36633600.
constexpr std::int64_t no_data_utc = 36633600; // 1971-03-01 00:00:00 UTC

// %e truncates to microseconds and never rounds: 999999999 ns gives 999999 and 1999 ns gives
// 000001. A %% pair, an unknown directive and a trailing % are copied as written.
const format_case format_cases[] = {
    {"IrigImage", {no_data_utc, 0}, "%Y-%m-%d_%H:%M:%S.%e_UTC", "1971-03-01_00:00:00.000000_UTC"},
    {"PcImage", {1719849600 + 3723, 456789000}, "%Y-%m-%d_%H:%M:%S.%e", "2024-07-01_17:02:03.456789"},
    {"FileLine1", {no_data_utc, 0}, "%Y-%m-%d_%H:%M:%S.%e_UTC  # Irig_b clock",
     "1971-03-01_00:00:00.000000_UTC  # Irig_b clock"},
    {"FileLine2", {no_data_utc, 0}, "%Y-%m-%d_%H:%M:%S.%e # System clock",
     "1971-03-01_00:00:00.000000 # System clock"},
    {"FractionTruncatedNeverCarries", {no_data_utc + 59, 999999999}, "%S.%e", "59.999999"},
    {"FractionBelowOneMicrosecond", {no_data_utc, 999}, "%e", "000000"},
    {"FractionSmall", {no_data_utc, 1999}, "%e", "000001"},
    {"YearFourDigits", {-30620851200, 0}, "%Y", "0999"},
    {"BeforeEpoch", {-1, 5000}, "%Y-%m-%d %H:%M:%S.%e", "1969-12-31 23:59:59.000005"},
    {"PercentPairCopied", {no_data_utc, 0}, "100%%Y", "100%%Y"},
    {"UnknownDirectiveCopied", {no_data_utc, 0}, "%x %Q %y", "%x %Q %y"},
    {"TrailingPercent", {no_data_utc, 0}, "%Y%", "1971%"},
    {"Empty", {no_data_utc, 0}, "", ""},
};

class Format : public testing::TestWithParam<format_case> {};

TEST_P(Format, WritesThePicture)
{
    // Every row is checked in UTC, whatever zone the machine is set to.
    tz_scope zone("UTC");
    const format_case &c = GetParam();
    EXPECT_EQ(zeromark::time_image(c.t, c.picture), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Format, testing::ValuesIn(format_cases),
                         [](const testing::TestParamInfo<format_case> &i) { return std::string(i.param.name); });

TEST(Format, ShowsLocalTime)
{
    // Paris was one hour ahead of UTC in March 1971, so midnight UTC reads as 01:00.
    tz_scope zone("Europe/Paris");
    EXPECT_EQ(zeromark::time_image({no_data_utc, 0}, "%Y-%m-%d_%H:%M:%S"), "1971-03-01_01:00:00");
}

} // namespace
