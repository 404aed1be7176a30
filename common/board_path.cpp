/*
 * Formats the device node name into a fixed 25-byte buffer: index 3 gives /dev/tsyncpci3.
 */
#include "board_path.hpp"

#include <cstdio>

namespace orvane {

board_path_text board_path(std::int32_t index) noexcept
{
    board_path_text path{};
    std::snprintf(path.data(), path.size(), "%s%s%d", "/dev/", "tsyncpci", static_cast<int>(index));
    return path;
}

} // namespace orvane
