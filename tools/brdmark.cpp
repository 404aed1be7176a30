// brdmark: switch the board's hardware time-stamping on or off.
#include <cstdint>
#include <cstdio>

#include "numbers.hpp"
#include "tools-common.h"

int main(int argc, char **argv)
{
    return tools::run(argc, argv, {"brdmark <device index> <en>", 2, 2, {"<en>"}}, [&](orvane::board &board) {
        const std::int32_t enable = orvane::classic_number(argv[2]);
        std::printf("\n");
        std::printf(" Hardware Time Stamp Enable: %d\n", enable);

        const TSYNC_ERROR rc = TSYNC_HW_setTsEnable(board.get(), enable);
        if (rc != TSYNC_SUCCESS)
            return tools::end_at_once(board, rc);
        return tools::close_board(board, argv[0]);
    });
}
