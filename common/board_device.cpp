/*
 * Holds one driver handle and a flag set only by a successful open(), which the destructor checks
 * before it closes the board.
 */
#include "board_device.hpp"

namespace orvane {

const char *driver_text(TSYNC_ERROR rc, const char *if_none) noexcept
{
    const char *text = tsync_strerror(rc);
    return text ? text : if_none;
}

board::~board()
{
    if (open_)
        TSYNC_close(handle_);
}

TSYNC_ERROR board::open(std::int32_t index) noexcept
{
    path_ = board_path(index);
    const TSYNC_ERROR rc = TSYNC_open(&handle_, path_.data());
    open_ = rc == TSYNC_SUCCESS;
    return rc;
}

TSYNC_ERROR board::close() noexcept
{
    // Cleared before the call, so the board counts as released whatever TSYNC_close returns.
    open_ = false;
    return TSYNC_close(handle_);
}

} // namespace orvane
