// brdanno: set the year of the board's clock source.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools_common.hpp"

int main(int argc, char **argv)
{
    // Arguments after the year are ignored.
    const tools::command_line line{"brdanno <device index> <year>", 2, INT_MAX, {"<year>"}};
    return tools::run(argc, argv, line, [&](orvane::t0::board &board, const tools::values &v) {
        // The driver reads the year's 32 bits unsigned, at its address.
        std::uint32_t year = static_cast<std::uint32_t>(v[0]);
        std::printf("\n");
        std::printf(" Year: %u\n", year);

        int status = 0;
        const TSYNC_ERROR rc = TSYNC_CS_setYear(board.get(), &year);
        if (rc != TSYNC_SUCCESS) {
            // A change that is pending is told apart by its text alone.
            status = std::strstr(tools::report(rc), "RC_CHG_PENDING") != nullptr ? 2 : 1;
        }
        // Closed after a failed setting call too, as brdanno alone of the
        // tools has always done: fixed, the driver sees this close.
        if (tools::close_board(board, argv[0]) != 0)
            status = 1;
        return status;
    });
}
