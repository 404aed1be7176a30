// Calendar time in the machine's local time zone, through the package's
// one civil calendar; its failures leave the library as std::runtime_error.
#include "caltime.hpp"

#include <ctime>
#include <stdexcept>

#include "civil.hpp"
#include "errors.hpp"

namespace caltime {

instant from_local(int year, int month, int day, int hour, int minute, int second, std::int64_t subsecond_ns)
{
    try {
        const auto t = orvane::civil::from_local(year, month, day, hour, minute, second, subsecond_ns);
        return {t.seconds, t.nanoseconds};
    } catch (const orvane::failure &e) {
        throw std::runtime_error(e.what());
    }
}

local_fields to_local(instant t)
{
    try {
        const auto f = orvane::civil::to_local({t.seconds, t.nanoseconds});
        return {f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanoseconds};
    } catch (const orvane::failure &e) {
        throw std::runtime_error(e.what());
    }
}

instant now() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

} // namespace caltime
