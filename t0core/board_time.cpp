/*
 * Turns a board's BoardTime into a civil instant. out_of_range checks the fields in a fixed order
 * and returns the first failure with its fixed line number. instant_of converts the day of year to
 * month and day through diy_to_day and builds the instant in UTC or local time. board_instant runs
 * both steps and rewraps every error as failure. unit_sub_second reproduces the unit's
 * single-precision sub-second.
 */
#include "board_time.hpp"

#include <cmath>
#include <exception>

#include "errors.hpp"
#include "orvane_core.hpp"

namespace orvane::t0 {
namespace {

template <typename T>
std::optional<field_out_of_range> outside(int line, const char *field, T value, T low, T high)
{
    // Both ends are inclusive, so a sub-second of 1000000000 passes.
    if (value >= low && value <= high)
        return std::nullopt;
    return field_out_of_range{line, std::string(field) + " " + std::to_string(value) + " is outside " +
                                        std::to_string(low) + " to " + std::to_string(high)};
}

} // namespace

std::int64_t unit_sub_second(std::uint32_t nanoseconds) noexcept
{
    // volatile keeps the compiler from folding the steps together or
    // carrying them wider.
    volatile float value = static_cast<float>(nanoseconds);
    // Not every count above 2^24 is exact in float: 999999999 already becomes 1000000000 on
    // conversion, so the result can reach a full second, which the range check admits.
    volatile float scaled = value * 1.0e-9f;
    const double widened = static_cast<double>(scaled) * 1.0e9; // exact in double
    return std::llround(widened);                               // halves away from zero
}

std::optional<field_out_of_range> out_of_range(const BoardTime &t)
{
    // The lines are fixed: users meet them as "tsync:48:", scripts match them.
    if (auto o = outside<std::uint32_t>(44, "year", t.year, 1901, 2399))
        return o;
    if (auto o = outside<std::uint32_t>(45, "day of year", t.doy, 1, 366))
        return o;
    if (auto o = outside<std::uint32_t>(46, "hour", t.hour, 0, 23))
        return o;
    if (auto o = outside<std::uint32_t>(47, "minute", t.minute, 0, 59))
        return o;
    if (auto o = outside<std::uint32_t>(48, "second", t.second, 0, 59))
        return o;
    return outside<std::int64_t>(49, "sub-second", unit_sub_second(t.ns), 0, civil::ns_per_s);
}

civil::instant instant_of(const BoardTime &t, zone z, precision p)
{
    const auto [month, day] = diy_day::diy_to_day(static_cast<std::int32_t>(t.year), static_cast<std::int32_t>(t.doy));
    // exact takes ns unchanged; unit passes it through float first, so a large count may come out
    // shifted slightly.
    const std::int64_t sub = p == precision::unit ? unit_sub_second(t.ns) : std::int64_t{t.ns};
    const auto hour = static_cast<int>(t.hour), minute = static_cast<int>(t.minute),
               second = static_cast<int>(t.second);
    if (z == zone::utc)
        return civil::utc_instant(t.year, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute,
                                  second, sub);
    return civil::from_local(static_cast<int>(t.year), month, day, hour, minute, second, sub);
}

civil::instant board_instant(const BoardTime &t, zone z)
{
    if (const auto o = out_of_range(t))
        throw failure("board time out of range: " + o->text);
    // Calendar errors from diy_to_day or the local-time conversion, such as day 366 of a common
    // year, become failure with "board time: " in front.
    try {
        return instant_of(t, z, precision::exact);
    } catch (const std::exception &e) {
        throw failure(std::string("board time: ") + e.what());
    }
}

} // namespace orvane::t0
