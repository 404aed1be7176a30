// The board's driver calls as brdoffset and zerosurvey report them: a call
// that fails ends the run with the call's name and the driver's own words.
#ifndef ORVANE_TIMING_DRIVER_CALLS_HPP
#define ORVANE_TIMING_DRIVER_CALLS_HPP

#include <string_view>

#include "board_device.hpp"
#include "errors.hpp"
#include "tsync.h"

namespace timing {

// "CALL: the driver's text (code N)".
orvane::failure driver_failure(std::string_view call, TSYNC_ERROR rc);

// Opens board index; throws driver_failure "TSYNC_open /dev/tsyncpciN".
void open_board(orvane::board &board, int index);
// Closes the board; throws driver_failure "TSYNC_close".
void close_board(orvane::board &board);

} // namespace timing

#endif
