// The PC's clocks in nanoseconds, and a wait that signals do not shorten.
#ifndef ORVANE_COMMON_CLOCK_HPP
#define ORVANE_COMMON_CLOCK_HPP

#include <cstdint>
#include <ctime>

namespace orvane {

inline constexpr std::int64_t ns_per_s = 1'000'000'000;

// A timespec as nanoseconds, and nanoseconds (0 or more) as a timespec.
constexpr std::int64_t ns_of(const timespec &ts) noexcept
{
    return static_cast<std::int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}
constexpr timespec timespec_of(std::int64_t ns) noexcept
{
    return {static_cast<time_t>(ns / ns_per_s), static_cast<long>(ns % ns_per_s)};
}

// CLOCK_REALTIME: ns since 1970 UTC, the PC's date.
std::int64_t realtime_ns() noexcept;
// CLOCK_MONOTONIC: for intervals and waits.
std::int64_t monotonic_ns() noexcept;
// Sleeps until the instant of the clock (CLOCK_MONOTONIC, CLOCK_REALTIME);
// a signal never shortens it.
void sleep_until(clockid_t clock, std::int64_t when_ns) noexcept;
inline void sleep_until_monotonic(std::int64_t when_ns) noexcept { sleep_until(CLOCK_MONOTONIC, when_ns); }

} // namespace orvane

#endif
