// brdpinmark: switch time-stamping of one board input on or off.
#include <cstdio>

#include "tools_common.hpp"

int main(int argc, char **argv)
{
    const tools::command_line line{"brdpinmark <device index> <pin> <enable>", 3, 3, {"<pin>", "<enable>"}};
    return tools::run(argc, argv, line, [&](orvane::t0::board &board, const tools::values &v) {
        std::printf("\n");
        std::printf(" GI (%d) Time Stamp Enable: %d\n", v[0], v[1]);
        return tools::after_setting(board, TSYNC_GI_setTsEnable(board.get(), v[0], v[1]), argv[0]);
    });
}
