/*
 * Strict readers rest on parse_integer, which takes the whole text or nothing; parse_billionths
 * adds a fraction of up to nine digits, and parse_duration scales it by a unit suffix in 128-bit
 * arithmetic. The remaining functions write nanoseconds as text, or read numbers leniently,
 * clamping rather than failing.
 */
#include "numbers.hpp"

#include <climits>
#include <cstdio>

namespace orvane {
namespace {

constexpr std::int64_t billion = 1'000'000'000;

const char *skip_blanks(const char *p) noexcept
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    return p;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

} // namespace

std::optional<std::int64_t> parse_billionths(std::string_view text, std::int64_t max_whole) noexcept
{
    const auto point = text.find('.');
    const auto whole = parse_integer<std::int64_t>(text.substr(0, point), 0, max_whole);
    if (!whole || *whole > INT64_MAX / billion)
        return std::nullopt;
    std::int64_t value = *whole * billion;
    if (point == std::string_view::npos)
        return value;
    const auto digits = text.substr(point + 1);
    const auto fraction = parse_integer<std::int64_t>(digits, 0, billion - 1);
    // A point with nothing after it fails the parse; more than nine digits would go below a
    // billionth.
    if (!fraction || digits.size() > 9)
        return std::nullopt;
    std::int64_t part = *fraction;
    // Short fractions are scaled to nine digits: "25" becomes 250000000, a quarter.
    for (auto i = digits.size(); i < 9; ++i)
        part *= 10;
    // The fraction must not carry the total past max_whole: with 60, "60.1" is refused but "60"
    // passes.
    if (value > max_whole * billion - part)
        return std::nullopt;
    return value + part;
}

std::optional<std::int64_t> parse_duration(std::string_view text, std::int64_t low, std::int64_t high,
                                           std::int64_t bare_unit_ns) noexcept
{
    static constexpr struct {
        std::string_view suffix;
        std::int64_t ns;
    } units[] = {{"ns", 1}, {"us", 1'000}, {"\u00b5s", 1'000}, {"ms", 1'000'000}, {"s", billion}};
    std::int64_t scale = bare_unit_ns;
    // "s" comes last because every other suffix also ends in 's', and the first match wins.
    for (const auto &u : units) {
        if (text.ends_with(u.suffix)) {
            scale = u.ns;
            text.remove_suffix(u.suffix.size());
            break;
        }
    }
    // Nanoseconds take no fraction, so the plain integer reader decides, sign included.
    if (scale == 1)
        return parse_integer<std::int64_t>(text, low, high);
    const bool negative = text.starts_with('-');
    if (negative) {
        if (low >= 0)
            return std::nullopt;
        text.remove_prefix(1);
    }
    // Whole units and billionths of one: exact in 128 bits.
    const auto billionths = parse_billionths(text, INT64_MAX / billion);
    if (!billionths || text.empty() || text.front() == '+')
        return std::nullopt;
    const __int128 scaled = static_cast<__int128>(*billionths) * scale;
    // "1.5us" gives 1500000000 billionths times 1000, which divides by a billion into 1500 ns;
    // "0.0005us" leaves a remainder, half a nanosecond, and gives none.
    if (scaled % billion != 0)
        return std::nullopt;
    const __int128 ns = (negative ? -scaled : scaled) / billion;
    if (ns < low || ns > high)
        return std::nullopt;
    return static_cast<std::int64_t>(ns);
}

duration_unit unit_for(std::int64_t ns) noexcept
{
    constexpr std::int64_t ms = 1'000'000;
    if (ns > -ms && ns < ms)
        return {"\u00b5s", 1'000};
    return {"ms", ms};
}

std::string human_duration(std::int64_t ns)
{
    const duration_unit unit = unit_for(ns);
    // The size as unsigned: INT64_MIN has no positive counterpart.
    const std::uint64_t size = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    // Thousandths of the unit.
    const std::uint64_t step = static_cast<std::uint64_t>(unit.ns) / 1000;
    // Rounds the remainder half up on the size, so half away from zero; the µs unit has step 1 and
    // stays exact. 1234567 ns gives 1234 remainder 567, so 1.235 ms.
    const std::uint64_t thousandths = size / step + (size % step >= (step + 1) / 2 && step > 1 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%s%llu.%03llu %s", ns < 0 ? "-" : "",
                  static_cast<unsigned long long>(thousandths / 1000),
                  static_cast<unsigned long long>(thousandths % 1000), std::string(unit.name).c_str());
    return text;
}

std::string exact_seconds(std::int64_t ns)
{
    const bool negative = ns < 0;
    // -(ns + 1) + 1 gives the size of INT64_MIN without negating it in signed arithmetic.
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / billion);
    std::string fraction = std::to_string(magnitude % billion);
    // Pads to nine digits before the zeros are stripped: -172 gives "000000172" and so
    // "-0.000000172".
    fraction.insert(0, 9 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "." + fraction;
    return text;
}

std::int32_t classic_number(const char *text) noexcept
{
    const char *p = skip_blanks(text);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // Stop growing at one past INT32_MAX: enough to tell either clamp.
    const std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t value = 0;
    for (; is_digit(*p); ++p)
        if (value < limit)
            value = value * 10 + (*p - '0');
    // Digits past the limit are still consumed, and one more digit after a value below the limit
    // can overshoot it, so the value is capped here.
    if (value > limit)
        value = limit;
    // At the cap a negative number gives exactly INT32_MIN: "-99999999999" yields -2147483648; a
    // positive one gives INT32_MAX.
    if (negative)
        return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value < limit ? value : INT32_MAX);
}

bool is_classic_number(const char *text) noexcept
{
    const char *p = skip_blanks(text);
    if (*p == '-' || *p == '+')
        ++p;
    const char *digits = p;
    while (is_digit(*p))
        ++p;
    // At least one digit is needed, so "+" or blanks alone fail.
    return p != digits && *skip_blanks(p) == '\0';
}

} // namespace orvane
