// brdpinmark: switch time-stamping of one board input on or off.
#include <cstdint>
#include <cstdio>

#include "numbers.hpp"
#include "tools-common.h"

int main(int argc, char **argv)
{
    const tools::command_line line{"brdpinmark <device index> <pin> <enable>", 3, 3, {"<pin>", "<enable>"}};
    return tools::run(argc, argv, line, [&](orvane::board &board) {
        const std::int32_t pin = orvane::classic_number(argv[2]);
        const std::int32_t enable = orvane::classic_number(argv[3]);
        std::printf("\n");
        std::printf(" GI (%d) Time Stamp Enable: %d\n", pin, enable);

        const TSYNC_ERROR rc = TSYNC_GI_setTsEnable(board.get(), pin, enable);
        if (rc != TSYNC_SUCCESS)
            return tools::end_at_once(board, rc);
        return tools::close_board(board, argv[0]);
    });
}
