// brdmark: switch the board's hardware time-stamping on or off.
#include <cstdio>

#include "tools_common.hpp"

int main(int argc, char **argv)
{
    const tools::command_line line{"brdmark <device index> <en>", 2, 2, {"<en>"}};
    return tools::run(argc, argv, line, [&](orvane::t0::board &board, const tools::values &v) {
        std::printf("\n");
        std::printf(" Hardware Time Stamp Enable: %d\n", v[0]);
        // A refused setting ends without a close, leaving the handle open; a successful one is
        // followed by the close.
        return tools::after_setting(board, TSYNC_HW_setTsEnable(board.get(), v[0]), argv[0]);
    });
}
