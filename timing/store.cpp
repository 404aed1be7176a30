#include "store.hpp"

#include "driver_calls.hpp"
#include "store_record.hpp"

namespace timing {

std::optional<std::uint32_t> drain_store(TSYNC_BoardHandle board)
{
    // The count starts at a value no store of TSYNC_FIFO_ENTRIES can have,
    // so an unwritten one shows.
    orvane::store_record store;
    store.fifo.count = UINT32_MAX;
    const TSYNC_ERROR rc = TSYNC_HW_getTsData(board, 1, &store.fifo);
    if (rc != TSYNC_SUCCESS)
        throw driver_failure("TSYNC_HW_getTsData", rc);
    if (store.fifo.count > TSYNC_FIFO_ENTRIES)
        return std::nullopt;
    return store.fifo.count;
}

std::optional<BoardTime> first_stamp(TSYNC_BoardHandle board)
{
    BoardTime stamp{};
    const TSYNC_ERROR rc = TSYNC_HW_getTsSingle(board, 1, &stamp);
    if (rc != TSYNC_SUCCESS)
        throw driver_failure("TSYNC_HW_getTsSingle", rc);
    if (stamp.doy == 0)
        return std::nullopt;
    return stamp;
}

} // namespace timing
