#include "clock.hpp"

#include <cerrno>
#include <ctime>

namespace orvane {
namespace {

std::int64_t read(clockid_t id) noexcept
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

} // namespace

std::int64_t realtime_ns() noexcept { return read(CLOCK_REALTIME); }
std::int64_t monotonic_ns() noexcept { return read(CLOCK_MONOTONIC); }

void sleep_until_monotonic(std::int64_t when_ns) noexcept
{
    const timespec until{static_cast<time_t>(when_ns / ns_per_s), static_cast<long>(when_ns % ns_per_s)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace orvane
