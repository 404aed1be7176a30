/*
 * Reads the system clocks as nanosecond counts and sleeps until an absolute deadline.
 */
#include "clock.hpp"

#include <cerrno>
#include <ctime>

namespace orvane {
namespace {

std::int64_t read(clockid_t id) noexcept
{
    timespec ts{};
    clock_gettime(id, &ts);
    return ns_of(ts);
}

} // namespace

std::int64_t realtime_ns() noexcept { return read(CLOCK_REALTIME); }
std::int64_t monotonic_ns() noexcept { return read(CLOCK_MONOTONIC); }

void sleep_until(clockid_t clock, std::int64_t when_ns) noexcept
{
    const timespec until = timespec_of(when_ns);
    // With an absolute deadline, a sleep cut short by a signal resumes toward the same target
    // without drift.
    while (clock_nanosleep(clock, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace orvane
