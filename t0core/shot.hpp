// One shot of a survey: board 0 held open for the shot, its store drained
// and its offset measured, then the T0 command sent as zeromark sends it,
// the wait, and the board read once; every figure needed to judge the
// latency.
#ifndef ORVANE_T0CORE_SHOT_HPP
#define ORVANE_T0CORE_SHOT_HPP

#include <cstdint>
#include <functional>
#include <optional>

#include "command.hpp"
#include "offset.hpp"

namespace orvane::t0 {

struct shot_record {
    std::optional<std::uint32_t> stale; // stamps drained before the send; none: count not given
    offset_measurement offset;
    send_times sent;
    std::optional<std::int64_t> tx_ns;  // the kernel's transmit stamp
    std::optional<std::int64_t> t0_ns;  // the first stamp after the send, UTC
    std::optional<bool> sync;           // its sync flag
    std::optional<std::uint32_t> extra; // further stamps; none: count not given

    // The send on the PC clock: the transmit stamp, else the reading
    // before the send.
    std::int64_t send_ns() const { return tx_ns.value_or(sent.before_ns); }
    // The T0 instant on the PC clock minus the send: positive when the
    // pulse came after the command. None without a stamp.
    std::optional<std::int64_t> latency_ns() const
    {
        if (!t0_ns)
            return std::nullopt;
        return *t0_ns - offset.offset_ns - send_ns();
    }
};

// One shot against the motherboard at address (as core::utils::value gives
// it). may_send is asked just before the send: when it says no, the shot is
// given up with nothing sent, and none returned. Throws driver_failure when
// a board call fails, failure for a stamp without an instant in 64-bit
// nanoseconds, and what the core library throws.
std::optional<shot_record> fire_shot(std::uint32_t address, const std::function<bool()> &may_send);

} // namespace orvane::t0

#endif
