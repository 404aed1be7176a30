// Time-stamp store access: drain it, or read its earliest stamp.
#include "brdlink.h"

#include <cstdio>

#include "board_device.hpp"
#include "board_index.hpp"
#include "store_access.hpp"
#include "store_record.hpp"
#include "tsync.h"

namespace {

// HW_GetTsSingle names itself in its open and close messages, whichever
// program called it: fixed, users and their scripts read these lines.
constexpr const char *message_name = "HW_GetTsSingle";

} // namespace

namespace brdlink {

drain_calls drain_board0() noexcept
{
    drain_calls c;
    orvane::board board;
    c.open_rc = board.open(board_index);
    if (c.open_rc != TSYNC_SUCCESS)
        return c;
    const orvane::store_reading store = orvane::read_store(board.get());
    c.read_rc = store.rc;
    c.count = store.count;
    c.close_rc = board.close();
    return c;
}

single_read read_board0() noexcept
{
    single_read r;
    orvane::board board;
    r.open_rc = board.open(board_index);
    if (r.open_rc != TSYNC_SUCCESS) {
        std::printf("%s: !Could not open <%s> : rc <%d>\n", message_name, board.path(), static_cast<int>(r.open_rc));
        return r;
    }

    r.read_rc = TSYNC_HW_getTsSingle(board.get(), 1, &r.stamp);
    if (r.read_rc != TSYNC_SUCCESS) {
        r.read_text = tsync_strerror(r.read_rc);
        std::printf("  Error: %s.\n", r.read_text ? r.read_text : "(null)");
        // The read's message stands; a failing close here changes nothing.
        r.close_rc = board.close();
        return r;
    }
    // Day 0 alone means an empty store.
    if (r.stamp.doy != 0)
        std::printf("  %03u, %04u %02u:%02u:%02u.%09u, %s\n", static_cast<unsigned>(r.stamp.doy),
                    static_cast<unsigned>(r.stamp.year), static_cast<unsigned>(r.stamp.hour),
                    static_cast<unsigned>(r.stamp.minute), static_cast<unsigned>(r.stamp.second),
                    static_cast<unsigned>(r.stamp.ns), r.stamp.sync != 0 ? "Sync" : "No Sync");
    else
        std::printf("TSYNC_BoardHandle :  No data\n");

    r.close_rc = board.close();
    if (r.close_rc != TSYNC_SUCCESS)
        std::printf("%s: error closing <%s> rc: <%d>\n", message_name, board.path(), static_cast<int>(r.close_rc));
    return r;
}

} // namespace brdlink

extern "C" int HW_GetTsData(void)
{
    return brdlink::drain_board0().ok() ? 0 : 1;
}

extern "C" void HW_GetTsSingle(uint8_t *valid, uint32_t *year, uint32_t *doy, uint32_t *hour,
                               uint32_t *minute, uint32_t *second, uint32_t *ns)
{
    // Cleared before anything else so no early return leaves a stale true.
    *valid = 0;
    const brdlink::single_read r = brdlink::read_board0();
    if (!r.read())
        return;
    if (r.stamp.doy != 0) {
        *year = r.stamp.year;
        *doy = r.stamp.doy;
        *hour = r.stamp.hour;
        *minute = r.stamp.minute;
        *second = r.stamp.second;
        *ns = r.stamp.ns;
    } else {
        // An empty store: 1 March 1971, midnight.
        *year = 1971;
        *doy = 60;
        *hour = 0;
        *minute = 0;
        *second = 0;
        *ns = 0;
    }
    if (r.valid())
        *valid = 1;
}
