// brdflank: set the active edge of one board input.
#include <cstdint>
#include <cstdio>

#include "numbers.hpp"
#include "tools-common.h"

int main(int argc, char **argv)
{
    const tools::command_line line{"brdflank <device index> <pin> <edge>", 3, 3, {"<pin>", "<edge>"}};
    return tools::run(argc, argv, line, [&](orvane::board &board) {
        const std::int32_t pin = orvane::classic_number(argv[2]);
        const std::int32_t edge = orvane::classic_number(argv[3]);
        std::printf("\n");
        std::printf(" GI (%d) edge: %u\n", pin, static_cast<std::uint32_t>(edge));

        const TSYNC_ERROR rc = TSYNC_GI_setEdge(board.get(), pin, edge);
        if (rc != TSYNC_SUCCESS)
            return tools::end_at_once(board, rc);
        return tools::close_board(board, argv[0]);
    });
}
