// Which board library this process runs on, found at run time, and what a
// board's refusal of access asks of the user.
#ifndef ORVANE_T0CORE_BOARD_LIBRARY_HPP
#define ORVANE_T0CORE_BOARD_LIBRARY_HPP

#include <cstdint>
#include <string>

#include "tsync_driver.h"

namespace orvane::t0 {

// Whether the board's library is the emulated board's (tsyncemu exec): the
// marker that library alone exports is loaded.
bool emulated_board() noexcept;

// Whether a failed open of board index (code rc) refused this user access:
// on the emulated board its access code; on a board's own library, a device
// node at the board's path that this user may not open for reading and
// writing.
bool access_refused(std::int32_t index, TSYNC_ERROR rc) noexcept;

// "add USER to group tsync (adduser USER tsync) and log in again", USER this
// process's user.
std::string access_hint();

} // namespace orvane::t0

#endif
