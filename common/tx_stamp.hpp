// The kernel's software transmit stamp of a datagram sent on a socket: when
// the T0 command left the PC, for zeromark's record and zerosurvey's
// latencies.
#ifndef ORVANE_COMMON_TX_STAMP_HPP
#define ORVANE_COMMON_TX_STAMP_HPP

#include <cstdint>
#include <optional>

namespace orvane::tx_stamp {

// Asks the kernel for software transmit stamps on the socket fd; false
// where it refuses.
bool request(int fd) noexcept;

// The first software transmit stamp (CLOCK_REALTIME, ns) queued on the
// socket's error queue; none when there is none yet. Drains the queue.
std::optional<std::int64_t> take(int fd) noexcept;

} // namespace orvane::tx_stamp

#endif
