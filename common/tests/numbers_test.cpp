// Number reading: strict for the newer programs, lenient as the classic
// tools read.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "numbers.hpp"

namespace {

using orvane::parse_integer;

// parse_integer takes decimal digits only, leading zeros allowed, with no plus sign, blank, base
// prefix or trailing text, and the value must lie within low and high inclusive. Text past the
// 64-bit range is refused rather than wrapped.
TEST(parse_integer, takes_the_whole_text_within_its_range_or_nothing)
{
    const struct {
        const char *text;
        std::int64_t low, high;
        std::optional<std::int64_t> value;
    } rows[] = {
        {"0", 0, 10, 0},
        {"007", 0, 10, 7},
        {"10", 0, 10, 10},
        {"11", 0, 10, std::nullopt},
        {"-1", -5, 5, -1},
        {"-0", 0, 5, std::nullopt}, // a sign only where the range goes below 0
        {"-1", 0, 5, std::nullopt},
        {"+1", 0, 5, std::nullopt},
        {" 1", 0, 5, std::nullopt},
        {"1 ", 0, 5, std::nullopt},
        {"1x", 0, 5, std::nullopt},
        {"", 0, 5, std::nullopt},
        {"-", -5, 5, std::nullopt},
        {"0x1", 0, 5, std::nullopt},
        {"9223372036854775807", 0, INT64_MAX, INT64_MAX},
        {"9223372036854775808", 0, INT64_MAX, std::nullopt},
        {"-9223372036854775808", INT64_MIN, 0, INT64_MIN},
        {"99999999999999999999999", INT64_MIN, INT64_MAX, std::nullopt},
    };
    for (const auto &r : rows)
        EXPECT_EQ(parse_integer<std::int64_t>(r.text, r.low, r.high), r.value) << '"' << r.text << '"';
    // Without bounds the type's own limits apply: 4294967295 is the largest uint32_t, and one more
    // is refused.
    EXPECT_EQ(parse_integer<std::uint32_t>("4294967295"), 4294967295U);
    EXPECT_EQ(parse_integer<std::uint32_t>("4294967296"), std::nullopt);
    EXPECT_EQ(parse_integer<std::int32_t>("-2147483648"), INT32_MIN);
}

// -0 is refused for uint32_t but read as 0 for int32_t, whose range goes below zero. A lone,
// doubled or mixed sign is never a number.
TEST(parse_integer, reads_each_integer_type_to_its_limits)
{
    EXPECT_EQ(parse_integer<std::uint32_t>("0"), 0U);
    EXPECT_EQ(parse_integer<std::uint32_t>("007"), 7U);
    for (const char *bad : {"", "4294967296", "-1", "-0", "+1", " 1", "1 ", "1x", "0x10", "99999999999999999999"})
        EXPECT_EQ(parse_integer<std::uint32_t>(bad), std::nullopt) << bad;
    EXPECT_EQ(parse_integer<std::int32_t>("2147483647"), INT32_MAX);
    EXPECT_EQ(parse_integer<std::int32_t>("-0"), 0);
    for (const char *bad : {"2147483648", "-2147483649", "-", "--1", "-+1"})
        EXPECT_EQ(parse_integer<std::int32_t>(bad), std::nullopt) << bad;
    EXPECT_EQ(parse_integer<std::int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_integer<std::int64_t>("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parse_integer<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(parse_integer<std::uint64_t>("18446744073709551616"), std::nullopt);
}

// The second argument is the limit in whole units, inclusive: 10 allows 10000000000 billionths,
// and one billionth more fails. A decimal point needs digits on both sides and at most nine
// decimals, since a tenth would be finer than a billionth.
TEST(parse_billionths, reads_up_to_nine_decimals_within_the_whole_limit)
{
    const struct {
        const char *text;
        std::optional<std::int64_t> value;
    } rows[] = {
        {"0", 0},
        {"1", 1'000'000'000},
        {"0.5", 500'000'000},
        {"3.000000001", 3'000'000'001},
        {"10", 10'000'000'000},
        {"10.000000001", std::nullopt}, // beyond 10 whole units
        {"11", std::nullopt},
        {"1.0000000001", std::nullopt}, // ten decimals
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1.-5", std::nullopt},
        {"-1", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto &r : rows)
        EXPECT_EQ(orvane::parse_billionths(r.text, 10), r.value) << '"' << r.text << '"';
}

// A bare number is nanoseconds here, and ns, us, µs, ms and s scale it; the result must be a whole
// nanosecond. 0.25 ms is 0.25 × 1000000 = 250000, while 0.5 ns and 0.0001 us fall below one and
// fail. Units are case-sensitive and must follow the number directly.
TEST(parse_duration, takes_a_unit_and_gives_whole_nanoseconds)
{
    const struct {
        const char *text;
        std::optional<std::int64_t> ns;
    } rows[] = {
        {"250000", 250'000},          {"250000ns", 250'000},     {"250us", 250'000},
        {"250\u00b5s", 250'000},      {"0.25ms", 250'000},       {"1.5s", 1'500'000'000},
        {"-200us", -200'000},         {"0.000000001s", 1},       {"9223372036854775807", INT64_MAX},
        {"0.5ns", std::nullopt},      {"0.0001us", std::nullopt}, {"250 us", std::nullopt},
        {"250uS", std::nullopt},      {"us", std::nullopt},       {"+1ms", std::nullopt},
        {"1.s", std::nullopt},        {"10000000000s", std::nullopt}, {"", std::nullopt},
    };
    for (const auto &r : rows)
        EXPECT_EQ(orvane::parse_duration(r.text, INT64_MIN + 1, INT64_MAX), r.ns) << '"' << r.text << '"';
    // As with parse_integer, a minus sign is read only where low is negative.
    EXPECT_EQ(orvane::parse_duration("-1ms", 0, INT64_MAX), std::nullopt) << "no sign where low is 0";
    EXPECT_EQ(orvane::parse_duration("2s", 0, 1'000'000'000), std::nullopt) << "beyond high";
}

// Where a bare number has meant seconds, it still does; a unit may be given.
TEST(parse_duration, bare_seconds_where_asked)
{
    constexpr std::int64_t s = 1'000'000'000;
    const struct {
        const char *text;
        std::optional<std::int64_t> ns;
    } rows[] = {
        {"1", s},          {"0.05", 50'000'000}, {"3600", 3600 * s},      {"0.000000001", 1},
        {"50ms", 50'000'000}, {"250us", 250'000}, {"7ns", 7},             {"2s", 2 * s},
        {"3600.5", std::nullopt}, {"-1", std::nullopt}, {"1.", std::nullopt}, {".5", std::nullopt},
        {"0.0000000001", std::nullopt}, {"", std::nullopt},
    };
    // The fourth argument is the unit of a bare number, here one second: 3600 is an hour, exactly
    // the high bound, and 3600.5 exceeds it. A unit given explicitly still applies.
    for (const auto &r : rows)
        EXPECT_EQ(orvane::parse_duration(r.text, 0, 3600 * s, s), r.ns) << '"' << r.text << '"';
}

// Below 1000000 ns the value is shown in microseconds, and from there on in milliseconds however
// large, as 2 s shows as 2000.000 ms, always with three decimals. INT64_MAX's 9223372036854775807
// ns is 9223372036854.775807 ms, shown as .776.
TEST(human_duration, microseconds_below_a_millisecond_milliseconds_above)
{
    const struct {
        std::int64_t ns;
        const char *text;
    } rows[] = {
        {0, "0.000 \u00b5s"},
        {1, "0.001 \u00b5s"},
        {253'968, "253.968 \u00b5s"},
        {-3'275, "-3.275 \u00b5s"},
        {999'999, "999.999 \u00b5s"},
        {1'000'000, "1.000 ms"},
        {1'500'499, "1.500 ms"},
        {1'500'500, "1.501 ms"}, // half a microsecond rounds away from zero
        {-1'500'500, "-1.501 ms"},
        {2'000'000'000, "2000.000 ms"},
        {INT64_MAX, "9223372036854.776 ms"},
        {INT64_MIN, "-9223372036854.776 ms"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(orvane::human_duration(r.ns), r.text) << r.ns;
}

// classic_number reads a leading integer after blanks and an optional sign, stops at the first
// other character, and clamps to the int32_t range instead of failing; text with no digits gives
// 0. is_classic_number says whether the whole text, apart from surrounding blanks, was that
// number, clamped or not.
TEST(classic_number, reads_the_number_at_the_start_and_clamps_to_32_bits)
{
    const struct {
        const char *text;
        std::int32_t value;
        bool through_and_through;
    } rows[] = {
        {"2026", 2026, true},
        {" +2026 ", 2026, true},
        {"\t-7\n", -7, true},
        {"2abc", 2, false},
        {"abc", 0, false},
        {"", 0, false},
        {"-", 0, false},
        {"- 1", 0, false},
        {"+-1", 0, false},
        {"1 x", 1, false},
        {"2147483647", INT32_MAX, true},
        {"2147483648", INT32_MAX, true},
        {"-2147483648", INT32_MIN, true},
        {"-2147483649", INT32_MIN, true},
        {"99999999999999999999999", INT32_MAX, true},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(orvane::classic_number(r.text), r.value) << '"' << r.text << '"';
        EXPECT_EQ(orvane::is_classic_number(r.text), r.through_and_through) << '"' << r.text << '"';
    }
}

} // namespace
