// The PC's clocks in nanoseconds, and a wait that signals do not shorten.
#ifndef ORVANE_COMMON_CLOCK_HPP
#define ORVANE_COMMON_CLOCK_HPP

#include <cstdint>

namespace orvane {

inline constexpr std::int64_t ns_per_s = 1'000'000'000;

// CLOCK_REALTIME: ns since 1970 UTC, the PC's date.
std::int64_t realtime_ns() noexcept;
// CLOCK_MONOTONIC: for intervals and waits.
std::int64_t monotonic_ns() noexcept;
// Sleeps until the CLOCK_MONOTONIC instant; a signal never shortens it.
void sleep_until_monotonic(std::int64_t when_ns) noexcept;

} // namespace orvane

#endif
