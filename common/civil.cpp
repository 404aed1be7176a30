/*
 * Converts between instants, UTC calendar fields and text, with <chrono> day counts for dates and
 * floor division so that times before 1970 land on the earlier day and second. UTC text is read
 * field by field into an instant, then into nanoseconds; local time goes through mktime and
 * localtime_r, which apply the C library's zone rules.
 */
#include "civil.hpp"

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>

#include "errors.hpp"
#include "numbers.hpp"

namespace orvane::civil {
namespace {

namespace chr = std::chrono;

// Floor division and its remainder, for counts before 1970.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept
{
    // Truncating division moved down by one when a remainder exists and the signs differ:
    // floor_div(-7, 2) is -3 - 1 = -4.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

std::string text_of(const utc_time &u)
{
    char text[96];
    // Hours, minutes and seconds come from second_of_day, which utc_of keeps from 0 to 86399, so
    // each of them takes two digits.
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%09d", static_cast<long long>(u.year),
                  u.month, u.day, static_cast<long long>(u.second_of_day / 3600),
                  static_cast<long long>(u.second_of_day / 60 % 60), static_cast<long long>(u.second_of_day % 60),
                  static_cast<int>(u.nanoseconds));
    return text;
}

} // namespace

std::int64_t days_from_date(std::int64_t year, unsigned month, unsigned day) noexcept
{
    const chr::year_month_day first{chr::year{static_cast<int>(year)}, chr::month{month}, chr::day{1}};
    // Counts from the month's first day and adds day - 1, so a day past the month's end carries
    // on: 1970-01-32 gives 31, which is 1 February.
    return chr::sys_days{first}.time_since_epoch().count() + static_cast<std::int64_t>(day) - 1;
}

bool leap_year(std::int64_t year) noexcept
{
    return chr::year{static_cast<int>(year)}.is_leap();
}

bool valid_date(std::int64_t year, unsigned month, unsigned day) noexcept
{
    // The range test comes before the cast to int; ok() then refuses month 0 or 13 and days past
    // the month's end.
    return year >= INT_MIN && year <= INT_MAX &&
           chr::year_month_day{chr::year{static_cast<int>(year)}, chr::month{month}, chr::day{day}}.ok();
}

instant plus_ns(std::int64_t seconds, std::int64_t subsecond_ns) noexcept
{
    // Whole seconds are split off by floor division so the nanoseconds stay from 0 to 999999999:
    // plus_ns(5, -1) gives 4 s and 999999999 ns.
    return {seconds + floor_div(subsecond_ns, ns_per_s),
            static_cast<std::int32_t>(subsecond_ns - floor_div(subsecond_ns, ns_per_s) * ns_per_s)};
}

std::optional<std::int64_t> ns_of(instant t) noexcept
{
    std::int64_t ns = 0;
    // Overflow of either the multiplication or the addition gives none rather than a wrapped
    // count.
    if (__builtin_mul_overflow(t.seconds, ns_per_s, &ns) || __builtin_add_overflow(ns, t.nanoseconds, &ns))
        return std::nullopt;
    return ns;
}

utc_time utc_of(instant t) noexcept
{
    utc_time u;
    // Floor division keeps second_of_day non-negative before 1970: seconds -1 gives day -1 and
    // second 86399, which is 1969-12-31 23:59:59.
    u.day_number = floor_div(t.seconds, s_per_day);
    u.second_of_day = t.seconds - u.day_number * s_per_day;
    u.nanoseconds = t.nanoseconds;
    const chr::year_month_day date{chr::sys_days{chr::days{u.day_number}}};
    u.year = static_cast<int>(date.year());
    u.month = static_cast<unsigned>(date.month());
    u.day = static_cast<unsigned>(date.day());
    // Counted from the year's own 1 January: 1969-12-31 gives day 365.
    u.day_of_year = static_cast<unsigned>(u.day_number - days_from_date(u.year, 1, 1) + 1);
    return u;
}

utc_time utc_of_ns(std::int64_t ns) noexcept
{
    // Not ns - seconds * ns_per_s, which overflows near INT64_MIN.
    return utc_of({floor_div(ns, ns_per_s), static_cast<std::int32_t>((ns % ns_per_s + ns_per_s) % ns_per_s)});
}

instant utc_instant(std::int64_t year, unsigned month, unsigned day, int hour, int minute, int second,
                    std::int64_t subsecond_ns) noexcept
{
    const std::int64_t days = days_from_date(year, month, day);
    // Hours, minutes and seconds are added as plain counts, so they may lie outside their usual
    // ranges: 1970-01-02 01:00:00 gives 90000 s.
    return plus_ns(((days * 24 + hour) * 60 + minute) * 60 + second, subsecond_ns);
}

std::string utc_text(std::int64_t ns)
{
    return text_of(utc_of_ns(ns));
}

std::string rfc3339_utc(std::int64_t ns)
{
    return utc_text(ns) + "Z";
}

std::string rfc3339_utc(instant t)
{
    return text_of(utc_of(t)) + "Z";
}

std::optional<std::int64_t> parse_utc_text(std::string_view t, int year_min, int year_max) noexcept
{
    if (!t.empty() && t.back() == 'Z')
        t.remove_suffix(1);
    // YYYY-MM-DDTHH:MM:SS is 19 characters.
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    const auto field = [&](std::size_t pos, std::size_t len) { return parse_integer<unsigned>(t.substr(pos, len)); };
    const auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2);
    // The seconds: two digits, then maybe a point and 1 to 9 more.
    const auto s = t.size() == 19 || t[19] == '.' ? parse_billionths(t.substr(17), 60) : std::nullopt;
    // Hours and minutes are checked here and the day by valid_date; the seconds may reach 60 in
    // parse_billionths but are refused at 60 and beyond.
    if (!y || !mo || !d || !h || !mi || !s || *s >= 60 * ns_per_s || *h > 23 || *mi > 59)
        return std::nullopt;
    if (*y < static_cast<unsigned>(year_min) || *y > static_cast<unsigned>(year_max) || !valid_date(*y, *mo, *d))
        return std::nullopt;
    // The seconds travel in subsecond_ns as nanoseconds: "1970-01-01T00:00:01.5Z" gives
    // 1500000000.
    return ns_of(utc_instant(*y, *mo, *d, static_cast<int>(*h), static_cast<int>(*mi), 0, *s));
}

instant from_local(int year, int month, int day, int hour, int minute, int second, std::int64_t subsecond_ns)
{
    const auto unrepresentable = [&] {
        return failure("local time " + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day) +
                       " " + std::to_string(hour) + ":" + std::to_string(minute) + ":" + std::to_string(second) +
                       " cannot be represented");
    };
    // struct tm counts years from 1900 and months from 0; both must fit an int.
    const std::int64_t tm_year = std::int64_t{year} - 1900;
    const std::int64_t tm_mon = std::int64_t{month} - 1;
    // An int year or month near INT_MIN would leave the int range after the subtraction.
    if (tm_year < INT_MIN || tm_mon < INT_MIN)
        throw unrepresentable();
    std::tm tm{};
    tm.tm_year = static_cast<int>(tm_year);
    tm.tm_mon = static_cast<int>(tm_mon);
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1; // the zone's rules decide
    // -1 is also a real instant (one second before 1970 UTC): mktime fills
    // in tm_wday only on success, so that tells the two apart.
    tm.tm_wday = -1;
    const std::time_t whole = std::mktime(&tm);
    if (whole == static_cast<std::time_t>(-1) && tm.tm_wday == -1)
        throw unrepresentable();
    // The sub-second is added after mktime, so any count carries into the seconds.
    return plus_ns(static_cast<std::int64_t>(whole), subsecond_ns);
}

local_time to_local(instant t)
{
    // localtime_r need not look at TZ again by itself.
    tzset();
    const auto whole = static_cast<std::time_t>(t.seconds);
    std::tm tm{};
    // The year limit keeps tm_year + 1900 within int.
    if (localtime_r(&whole, &tm) == nullptr || tm.tm_year > INT_MAX - 1900)
        throw failure("instant " + std::to_string(t.seconds) + " s has no local date");
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, t.nanoseconds};
}

} // namespace orvane::civil
