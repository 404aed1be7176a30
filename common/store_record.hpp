// The record handed to TSYNC_HW_getTsData. The board's own library may fill
// a larger store record than ours, so it gets twice our size, aligned for
// any type.
#ifndef ORVANE_STORE_RECORD_HPP
#define ORVANE_STORE_RECORD_HPP

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tsync.h"

namespace orvane {

union store_record {
    TimestampFifo fifo;
    alignas(std::max_align_t) unsigned char margin[2 * sizeof(TimestampFifo)];
};

// The open board's time-stamp store read out (which empties it): the
// driver's code and, after a successful read, the count of stamps the store
// held. None where the driver wrote no count, or one no store of
// TSYNC_FIFO_ENTRIES can hold (a driver whose record differs from ours):
// not guessed at.
struct store_reading {
    TSYNC_ERROR rc = TSYNC_SUCCESS;
    std::optional<std::uint32_t> count;
};
store_reading read_store(TSYNC_BoardHandle board) noexcept;

} // namespace orvane

#endif
