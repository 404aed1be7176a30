#include "driver_calls.hpp"

#include <string>

namespace timing {

orvane::failure driver_failure(std::string_view call, TSYNC_ERROR rc)
{
    std::string why(call);
    why += ": ";
    // The driver promises a text for every code; one that gives none must
    // not crash us.
    why += orvane::driver_text(rc, "no text from the driver");
    why += " (code ";
    why += std::to_string(rc);
    why += ')';
    return orvane::failure(why);
}

void open_board(orvane::board &board, int index)
{
    if (const TSYNC_ERROR rc = board.open(index); rc != TSYNC_SUCCESS) {
        std::string call = "TSYNC_open ";
        call += board.path();
        throw driver_failure(call, rc);
    }
}

void close_board(orvane::board &board)
{
    if (const TSYNC_ERROR rc = board.close(); rc != TSYNC_SUCCESS)
        throw driver_failure("TSYNC_close", rc);
}

} // namespace timing
