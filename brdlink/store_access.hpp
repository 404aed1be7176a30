// The two accesses to board 0's time-stamp store, with every return code
// kept: HW_GetTsData and HW_GetTsSingle are built on them, and so are the
// tsync unit's reports, so that all of them make the same driver calls in
// the same order and print the same lines.
#ifndef ORVANE_BRDLINK_STORE_ACCESS_HPP
#define ORVANE_BRDLINK_STORE_ACCESS_HPP

#include <cstdint>
#include <optional>

#include "tsync.h"

namespace brdlink {

// Open, read the store out (which empties it), close.
struct drain_calls {
    TSYNC_ERROR open_rc = TSYNC_SUCCESS;
    TSYNC_ERROR read_rc = TSYNC_SUCCESS;  // once opened
    TSYNC_ERROR close_rc = TSYNC_SUCCESS; // once opened
    // The store's count, once read (orvane::read_store).
    std::optional<std::uint32_t> count;
    bool opened() const noexcept { return open_rc == TSYNC_SUCCESS; }
    bool ok() const noexcept { return opened() && read_rc == TSYNC_SUCCESS && close_rc == TSYNC_SUCCESS; }
};
drain_calls drain_board0() noexcept;

// Open, read the earliest stamp, close; prints the lines of HW_GetTsSingle.
struct single_read {
    TSYNC_ERROR open_rc = TSYNC_SUCCESS;
    TSYNC_ERROR read_rc = TSYNC_SUCCESS;  // once opened
    const char *read_text = nullptr;      // the driver's text of a failed read
    BoardTime stamp{};                    // as read, once read
    TSYNC_ERROR close_rc = TSYNC_SUCCESS; // once opened
    bool opened() const noexcept { return open_rc == TSYNC_SUCCESS; }
    bool read() const noexcept { return opened() && read_rc == TSYNC_SUCCESS; }
    bool valid() const noexcept { return read() && close_rc == TSYNC_SUCCESS; } // read and closed
};
single_read read_board0() noexcept;

} // namespace brdlink

#endif
