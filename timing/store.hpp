// The board's time-stamp store: drained with the count of what it held,
// and its earliest stamp.
#ifndef ORVANE_TIMING_STORE_HPP
#define ORVANE_TIMING_STORE_HPP

#include <cstdint>
#include <optional>

#include "tsync.h"

namespace timing {

// Reads the store out, which empties it. The count of stamps it held, or
// none when the driver left the count unwritten or wrote one no store can
// hold: a library whose record differs from ours is not guessed at.
// Throws failure when the call fails.
std::optional<std::uint32_t> drain_store(TSYNC_BoardHandle board);

// The earliest stamp since the store was last emptied, taken out of it;
// none when the store is empty. Throws failure when the call fails.
std::optional<BoardTime> first_stamp(TSYNC_BoardHandle board);

} // namespace timing

#endif
