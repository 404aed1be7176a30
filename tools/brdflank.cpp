// brdflank: set the active edge of one board input.
#include <cstdint>
#include <cstdio>

#include "tools_common.hpp"

int main(int argc, char **argv)
{
    const tools::command_line line{"brdflank <device index> <pin> <edge>", 3, 3, {"<pin>", "<edge>"}};
    return tools::run(argc, argv, line, [&](orvane::t0::board &board, const tools::values &v) {
        std::printf("\n");
        // The edge is printed unsigned, so -1 shows as 4294967295, while the pin stays signed;
        // both reach the driver as read.
        std::printf(" GI (%d) edge: %u\n", v[0], static_cast<std::uint32_t>(v[1]));
        return tools::after_setting(board, TSYNC_GI_setEdge(board.get(), v[0], v[1]), argv[0]);
    });
}
