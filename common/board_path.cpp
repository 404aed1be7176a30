// The device path alone, in an object of its own: the emulated board names
// its images after it without linking the board's library.
#include "board_device.hpp"

#include <cstdio>

namespace orvane {

board_path_text board_path(std::int32_t index) noexcept
{
    board_path_text path{};
    std::snprintf(path.data(), path.size(), "%s%s%d", "/dev/", "tsyncpci", static_cast<int>(index));
    return path;
}

} // namespace orvane
