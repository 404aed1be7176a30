// The kernel's software transmit stamp of a datagram sent on a socket, so
// that a T0 record can say when the command left the PC.
#ifndef ORVANE_ZEROMARK_TX_STAMP_HPP
#define ORVANE_ZEROMARK_TX_STAMP_HPP

#include <cstdint>
#include <optional>

namespace tx_stamp {

// Asks the kernel for software transmit stamps on the socket fd; false
// where it refuses.
bool request(int fd) noexcept;

// The first software transmit stamp (CLOCK_REALTIME, ns) queued on the
// socket's error queue; none when there is none yet. Drains the queue.
std::optional<std::int64_t> take(int fd) noexcept;

} // namespace tx_stamp

#endif
