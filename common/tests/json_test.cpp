// The JSON writer's instants: RFC 3339 text that names the same nanosecond
// as the integer beside it, over the whole 64-bit range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "civil.hpp"
#include "json.hpp"

namespace {

// The rows cover the epoch, the nanosecond before it, a leap day and both ends of int64.
// INT64_MIN's text ends in .145224192 because the negative count falls in the second before,
// leaving a positive fraction.
TEST(rfc3339_utc, names_the_same_nanosecond_as_the_integer)
{
    const struct {
        std::int64_t ns;
        const char *text;
    } rows[] = {
        {0, "1970-01-01T00:00:00.000000000Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {951'868'800'000'000'000, "2000-03-01T00:00:00.000000000Z"},
        {1'709'164'800'000'000'005, "2024-02-29T00:00:00.000000005Z"},
        {1'796'817'600'123'456'789, "2026-12-09T12:00:00.123456789Z"},
        {INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
        {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(orvane::civil::rfc3339_utc(row.ns), row.text) << row.ns;
}

// put_instant writes two keys for a name, NAME_ns with the integer and NAME with its text. Both
// are null when the instant is none, and they appear in the order put.
TEST(json_object, instant_gives_the_integer_and_its_text_or_two_nulls)
{
    orvane::json::value o = orvane::json::value::object();
    orvane::json::put_instant(o, "t0", 1'796'817'600'123'456'789);
    orvane::json::put_instant(o, "tx", std::nullopt);
    EXPECT_EQ(orvane::json::line(o), "{\"t0_ns\": 1796817600123456789, \"t0\": \"2026-12-09T12:00:00.123456789Z\", "
                       "\"tx_ns\": null, \"tx\": null}");
}

} // namespace
