// The shot's order: socket ready, store drained, offset measured, the
// last word on sending, clock, send, clock, 0.1 s, then the board read
// once.
#include "shot.hpp"

#include "board_device.hpp"
#include "clock.hpp"
#include "driver_calls.hpp"
#include "store.hpp"
#include "t0_wait.hpp"

namespace timing {

std::optional<shot_record> fire_shot(std::uint32_t address, const std::function<bool()> &may_send)
{
    shot_record r;
    t0_channel channel(address);
    orvane::board board;
    open_board(board, 0);
    r.stale = drain_store(board.get());
    // The offset as close before the send as the board allows.
    r.offset = measure_offset(board.get(), default_samples, zone::utc);
    if (!may_send()) {
        close_board(board);
        return std::nullopt;
    }
    r.sent = channel.send_t0();
    orvane::sleep_until_monotonic(orvane::monotonic_ns() + orvane::t0_wait_ns);
    r.tx_ns = channel.transmit_stamp();
    if (const auto stamp = first_stamp(board.get())) {
        r.t0_ns = board_instant(*stamp, zone::utc);
        r.sync = stamp->sync != 0;
    }
    r.extra = drain_store(board.get());
    close_board(board);
    return r;
}

} // namespace timing
