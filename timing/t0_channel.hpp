// The T0 command on a UDP socket of our own, with the kernel's software
// transmit stamp of the datagram.
#ifndef ORVANE_TIMING_T0_CHANNEL_HPP
#define ORVANE_TIMING_T0_CHANNEL_HPP

#include <cstdint>
#include <optional>

namespace timing {

struct send_times {
    std::int64_t before_ns = 0; // CLOCK_REALTIME just before the send
    std::int64_t after_ns = 0;  // and just after it
};

class t0_channel {
  public:
    // A socket connected to the motherboard (address in host byte order)
    // at its port, asking the kernel for transmit stamps. Throws failure.
    explicit t0_channel(std::uint32_t address);
    ~t0_channel();
    t0_channel(const t0_channel &) = delete;
    t0_channel &operator=(const t0_channel &) = delete;

    // Sends the T0 calibration message; throws failure when the kernel
    // does not take all of it.
    send_times send_t0();
    // The kernel's software transmit stamp (CLOCK_REALTIME) of the
    // datagram, once it is there; none where the kernel gives none.
    std::optional<std::int64_t> transmit_stamp();

  private:
    int fd_ = -1;
    bool stamping_ = false;
};

} // namespace timing

#endif
