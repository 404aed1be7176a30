/*
 * Fires one shot on board 0: stale stamps are drained and the offset measured before connecting,
 * then the send, the pulse wait and one board read fill a shot_record.
 */
#include "shot.hpp"

#include "errors.hpp"

namespace orvane::t0 {

std::optional<shot_record> fire_shot(std::uint32_t address, const std::function<bool()> &may_send)
{
    shot_record r;
    t0_command command;
    board b;
    b.open_or_throw(0);
    r.stale = drain(b);
    // The offset as close before the send as the board allows.
    r.offset = measure_offset(b, default_samples, zone::utc);
    command.connect(address, true);
    // Declining sends nothing; the board is closed here before giving up.
    if (!may_send()) {
        b.close_or_throw();
        return std::nullopt;
    }
    r.sent = command.send();
    command.wait_for_pulse();
    r.tx_ns = command.transmit_stamp();
    if (const auto stamp = first_stamp(b)) {
        const civil::instant t0 = board_instant(*stamp, zone::utc);
        r.t0_ns = civil::ns_of(t0);
        if (!r.t0_ns)
            throw failure("board time " + civil::rfc3339_utc(t0) + " is beyond 64-bit nanoseconds");
        r.sync = stamp->sync != 0;
    }
    // Stamps left after the first are drained and counted as extra.
    r.extra = drain(b);
    b.close_or_throw();
    return r;
}

} // namespace orvane::t0
