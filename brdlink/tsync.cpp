// The tsync unit: the board's first time stamp as a checked calendar time,
// made as the package makes every board time an instant.
#include "tsync.hpp"

#include "board_time.hpp"
#include "errors.hpp"

namespace tsync {

range_error::range_error(int line, const std::string &message)
    : std::runtime_error("tsync:" + std::to_string(line) + ": " + message), line_(line)
{
}

bool check_and_reset()
{
    return HW_GetTsData() == 0;
}

std::int64_t sub_second(std::uint32_t nanoseconds)
{
    return orvane::t0::unit_sub_second(nanoseconds);
}

std::pair<bool, caltime::instant> first_time_of(bool valid, std::uint32_t year, std::uint32_t day_of_year,
                                                std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                                                std::uint32_t nanoseconds)
{
    // The fields are checked whatever the flag says.
    const BoardTime t{year, day_of_year, hour, minute, second, nanoseconds, 0};
    if (const auto o = orvane::t0::out_of_range(t))
        throw range_error(o->line, o->text);
    try {
        const auto i = orvane::t0::instant_of(t, orvane::t0::zone::local, orvane::t0::precision::unit);
        return {valid, {i.seconds, i.nanoseconds}};
    } catch (const orvane::failure &e) {
        // The calendar's own error, as the library has always let it out.
        throw std::runtime_error(e.what());
    }
}

std::pair<bool, caltime::instant> first_time()
{
    // What stays when HW_GetTsSingle writes nothing: 1 January 1970, midnight.
    std::uint8_t valid = 0;
    std::uint32_t year = 1970, doy = 1, hour = 0, minute = 0, second = 0, ns = 0;
    HW_GetTsSingle(&valid, &year, &doy, &hour, &minute, &second, &ns);
    return first_time_of(valid != 0, year, doy, hour, minute, second, ns);
}

} // namespace tsync
