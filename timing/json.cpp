/*
 * Builds JSON text by hand. escaped and quoted make strings, and rfc3339_utc turns a nanosecond
 * count into UTC calendar text. json_object appends one "name": value pair per call to fields_,
 * and str() wraps them in braces. Each typed setter turns an absent optional into null and passes
 * its text to field; instant writes two fields. Calls chain, fields keep the order of the calls,
 * and a repeated name is written again without any check.
 */
#include "json.hpp"

#include <cstdio>

#include "clock.hpp"

namespace timing {
namespace {

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (const char c : s)
        out += escaped(c);
    return out + "\"";
}

// Floor division: instants before 1970 count down from the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    // For -1 ns over 1e9, truncation gives 0, but the remainder is nonzero and the signs differ,
    // so 1 is subtracted: -1, the last second of 1969.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

} // namespace

std::string escaped(char c)
{
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\t':
        return "\\t";
    default:
        if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
            return esc;
        }
        return std::string(1, c);
    }
}

std::string rfc3339_utc(std::int64_t ns)
{
    using orvane::ns_per_s;
    constexpr std::int64_t s_per_day = 86'400;
    const std::int64_t seconds = floor_div(ns, ns_per_s);
    // Not ns - seconds * ns_per_s, which overflows near INT64_MIN.
    const std::int64_t fraction = (ns % ns_per_s + ns_per_s) % ns_per_s;
    const std::int64_t days = floor_div(seconds, s_per_day);
    // in_day is in 0..86399, because days is floored.
    const std::int64_t in_day = seconds - days * s_per_day;
    // Civil date of a day count (proleptic Gregorian, eras of 400 years).
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t doe = z - era * 146'097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, 0..11. mp 10 and 11 are January and February of the next civil
    // year, hence the added year for month <= 2.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    char text[128]; // room for any int64_t fields, as the compiler counts
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%09lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(in_day / 3600),
                  static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60),
                  static_cast<long long>(fraction));
    return text;
}

json_object &json_object::instant(std::string_view name, std::optional<std::int64_t> ns)
{
    // NAME_ns is written before NAME; both are null when ns is absent.
    number(std::string(name) + "_ns", ns);
    if (!ns)
        return text(name, std::nullopt);
    return text(name, rfc3339_utc(*ns));
}

json_object &json_object::field(std::string_view name, const std::string &value)
{
    // A comma goes before every field but the first.
    if (!fields_.empty())
        fields_ += ", ";
    fields_ += quoted(name) + ": " + value;
    return *this;
}

json_object &json_object::number(std::string_view name, std::optional<std::int64_t> value)
{
    return field(name, value ? std::to_string(*value) : "null");
}

json_object &json_object::flag(std::string_view name, std::optional<bool> value)
{
    return field(name, value ? (*value ? "true" : "false") : "null");
}

json_object &json_object::text(std::string_view name, std::optional<std::string_view> value)
{
    return field(name, value ? quoted(*value) : "null");
}

json_object &json_object::texts(std::string_view name, const std::vector<std::string> &values)
{
    std::string list;
    for (const auto &v : values)
        list += (list.empty() ? "" : ", ") + quoted(v);
    return field(name, "[" + list + "]");
}

// value's text is embedded as it stands, which nests one object inside another.
json_object &json_object::object(std::string_view name, const json_object &value)
{
    return field(name, value.str());
}

} // namespace timing
