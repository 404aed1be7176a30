#include "board_handle.hpp"

#include "command_line.hpp"

namespace timing {

std::string driver_failure(const char *call, TSYNC_ERROR rc)
{
    // The driver promises a text for every code; one that gives none must
    // not crash us.
    const char *text = tsync_strerror(rc);
    return std::string(call) + ": " + (text ? text : "no text from the driver") + " (code " + std::to_string(rc) + ")";
}

board_handle::board_handle(int index)
{
    const std::string path = "/dev/tsyncpci" + std::to_string(index);
    const TSYNC_ERROR rc = TSYNC_open(&handle_, path.c_str());
    if (rc != TSYNC_SUCCESS)
        throw failure(driver_failure(("TSYNC_open " + path).c_str(), rc));
    open_ = true;
}

board_handle::~board_handle()
{
    if (open_)
        TSYNC_close(handle_);
}

void board_handle::close()
{
    open_ = false;
    const TSYNC_ERROR rc = TSYNC_close(handle_);
    if (rc != TSYNC_SUCCESS)
        throw failure(driver_failure("TSYNC_close", rc));
}

} // namespace timing
