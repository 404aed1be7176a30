#include "store_record.hpp"

namespace orvane {

store_reading read_store(TSYNC_BoardHandle board) noexcept
{
    // The count starts at a value no store can have, so that one the driver
    // left unwritten shows.
    store_record store;
    store.fifo.count = UINT32_MAX;
    store_reading r;
    r.rc = TSYNC_HW_getTsData(board, 1, &store.fifo);
    if (r.rc == TSYNC_SUCCESS && store.fifo.count <= TSYNC_FIFO_ENTRIES)
        r.count = store.fifo.count;
    return r;
}

} // namespace orvane
