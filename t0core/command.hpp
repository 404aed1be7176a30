// The T0 command on its way to the motherboard, as zeromark has always sent
// it: through the acquisition system's core library (its system-command
// UDP object and its T0 message), the PC clock read just before and just
// after the send, then the wait for the pulse. zerosurvey fires each shot
// through the same steps, so that a survey measures zeromark's own path.
#ifndef ORVANE_T0CORE_COMMAND_HPP
#define ORVANE_T0CORE_COMMAND_HPP

#include <cstdint>
#include <optional>

#include "motherboard_port.hpp"
#include "orvane_core.hpp"

namespace orvane::t0 {

// From the send of the T0 command to the board read: by then the
// motherboard has emitted T0 and the board has stamped it.
inline constexpr std::int64_t t0_wait_ns = 100'000'000;

struct send_times {
    std::int64_t before_ns = 0; // CLOCK_REALTIME just before the send: the PC's date of the command
    std::int64_t after_ns = 0;  // and once the send returned
};

class t0_command {
  public:
    // The UDP object created and initialised; what the core library
    // throws passes through.
    t0_command();
    t0_command(const t0_command &) = delete;
    t0_command &operator=(const t0_command &) = delete;

    // Points it at the motherboard (address as core::utils::value gives
    // it), its port; with stamping, the kernel is asked for the transmit
    // stamp of the datagram, before any clock reading.
    void connect(std::uint32_t address, bool stamping);
    // The T0 calibration message built, then the clock read, the message
    // sent, the clock read: nothing else lies between the first reading
    // and the datagram.
    send_times send();
    // Waits t0_wait_ns from the send's return; a signal never shortens it.
    void wait_for_pulse() const;
    // The kernel's software transmit stamp of the datagram (CLOCK_REALTIME),
    // once it is there; none without stamping or where the kernel gives none.
    std::optional<std::int64_t> transmit_stamp();

  private:
    core::com::udp_io::syst_io::object udp_;
    bool stamping_ = false;
    std::int64_t sent_monotonic_ns_ = 0;
};

} // namespace orvane::t0

#endif
