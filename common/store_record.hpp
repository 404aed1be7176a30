// The record handed to TSYNC_HW_getTsData. The board's own library may fill
// a larger store record than ours, so it gets twice our size, aligned for
// any type.
#ifndef ORVANE_STORE_RECORD_HPP
#define ORVANE_STORE_RECORD_HPP

#include <cstddef>

#include "tsync.h"

namespace orvane {

union store_record {
    TimestampFifo fifo;
    alignas(std::max_align_t) unsigned char margin[2 * sizeof(TimestampFifo)];
};

} // namespace orvane

#endif
