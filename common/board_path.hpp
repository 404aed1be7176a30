// The board's device path: "/dev/" + "tsyncpci" + the index, built with
// "%s%s%d" as the driver names its nodes. In a file of its own, so that the
// emulated board names its images after it without linking a board library.
#ifndef ORVANE_COMMON_BOARD_PATH_HPP
#define ORVANE_COMMON_BOARD_PATH_HPP

#include <array>
#include <cstdint>

namespace orvane {

// At most 24 characters for any 32-bit index, and the NUL.
using board_path_text = std::array<char, 25>;
board_path_text board_path(std::int32_t index) noexcept;

} // namespace orvane

#endif
