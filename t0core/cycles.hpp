// Board 0's time-stamp store in short cycles, as brdlink has always reached
// it: build the path, open, one read, close, every return code kept.
// HW_GetTsData and HW_GetTsSingle are these cycles, and zeromark's board
// accesses are too, so that all of them make the same driver calls in the
// same order and print the same lines.
#ifndef ORVANE_T0CORE_CYCLES_HPP
#define ORVANE_T0CORE_CYCLES_HPP

#include <cstdint>
#include <optional>

#include "board_session.hpp"
#include "tsync_driver.h"

namespace orvane::t0 {

// The one board the cycles reach: board 0, /dev/tsyncpci0.
inline constexpr std::int32_t cycle_board = 0;

// Open, read the store out (which empties it), close.
struct drain_cycle {
    TSYNC_ERROR open_rc = TSYNC_SUCCESS;
    TSYNC_ERROR read_rc = TSYNC_SUCCESS;  // once opened
    TSYNC_ERROR close_rc = TSYNC_SUCCESS; // once opened
    // The store's count, once read (read_store).
    std::optional<std::uint32_t> count;
    bool opened() const noexcept { return open_rc == TSYNC_SUCCESS; }
    bool ok() const noexcept { return opened() && read_rc == TSYNC_SUCCESS && close_rc == TSYNC_SUCCESS; }
    // The first call that failed, its text looked up now (the board closed);
    // an open refused with its hint (open_failure).
    std::optional<driver_failure> failure() const;
};
drain_cycle drain_board() noexcept;

// Open, read the earliest stamp, close.
struct read_cycle {
    TSYNC_ERROR open_rc = TSYNC_SUCCESS;
    TSYNC_ERROR read_rc = TSYNC_SUCCESS;  // once opened
    const char *read_text = nullptr;      // the driver's text of a failed read
    BoardTime stamp{};                    // as read, once read
    TSYNC_ERROR close_rc = TSYNC_SUCCESS; // once opened
    bool opened() const noexcept { return open_rc == TSYNC_SUCCESS; }
    bool read() const noexcept { return opened() && read_rc == TSYNC_SUCCESS; }
    bool valid() const noexcept { return read() && close_rc == TSYNC_SUCCESS; } // read and closed
    // The record as read; none before a successful read.
    std::optional<BoardTime> record() const noexcept { return read() ? std::optional(stamp) : std::nullopt; }
    // The first call that failed (a failing close after a failed read is
    // not looked at), with the text the read printed; an open refused with
    // its hint (open_failure).
    std::optional<driver_failure> failure() const;
};
read_cycle read_board() noexcept;

// Prints what HW_GetTsSingle prints of a read: the open message, or the
// driver's error, or the stamp or "no data", then the close message,
// naming "HW_GetTsSingle" whichever program reads.
void print_read(const read_cycle &r);

// Hands a read out as HW_GetTsSingle does: the fields written only after a
// successful read, the no-data stamp (1 March 1971, midnight) for an empty
// store; the flag true when the read and the close succeeded.
void hand_out(const read_cycle &r, std::uint8_t *valid, std::uint32_t *year, std::uint32_t *doy, std::uint32_t *hour,
              std::uint32_t *minute, std::uint32_t *second, std::uint32_t *ns) noexcept;

} // namespace orvane::t0

#endif
