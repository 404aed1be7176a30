/*
 * Wraps two board calls, turning a return code other than success into driver_failure naming the
 * call.
 */
#include "store.hpp"

#include "driver_calls.hpp"
#include "store_record.hpp"

namespace timing {

std::optional<std::uint32_t> drain_store(TSYNC_BoardHandle board)
{
    const orvane::store_reading store = orvane::read_store(board);
    if (store.rc != TSYNC_SUCCESS)
        throw driver_failure("TSYNC_HW_getTsData", store.rc);
    return store.count;
}

std::optional<BoardTime> first_stamp(TSYNC_BoardHandle board)
{
    BoardTime stamp{};
    const TSYNC_ERROR rc = TSYNC_HW_getTsSingle(board, 1, &stamp);
    if (rc != TSYNC_SUCCESS)
        throw driver_failure("TSYNC_HW_getTsSingle", rc);
    // A zero day of year is read as no stamp, that is, an empty store.
    if (stamp.doy == 0)
        return std::nullopt;
    return stamp;
}

} // namespace timing
