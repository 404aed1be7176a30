// brdclock: print the board's current time as a day-of-year time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools_common.hpp"

namespace {

// The fields are shown as signed numbers.
int shown(std::uint32_t field) { return static_cast<int>(field); }

} // namespace

int main(int argc, char **argv)
{
    // Exactly one argument; any other count prints the usage line with status 1.
    const tools::command_line line{"brdclock <device index>", 1, 1, {}};
    return tools::run(argc, argv, line, [&](orvane::t0::board &board, const tools::values &) {
        BoardTime t{};
        const TSYNC_ERROR rc = TSYNC_HW_getTime(board.get(), &t);
        // Returns before the raw line, so a failed read prints only the error. The tests expect
        // the handle to be left open in this case.
        if (rc != TSYNC_SUCCESS)
            return tools::end_at_once(board, rc);

        const char *raw = std::getenv("SPEC_KTSAL_EN");
        // Only the first character is looked at: "true", "t" and "tx" turn the raw line on, while
        // "TRUE", " t" and an empty value do not.
        if (raw != nullptr && raw[0] == 't')
            std::printf("%d %d %d %d %d %d %d\n", shown(t.year), shown(t.doy), shown(t.hour), shown(t.minute),
                        shown(t.second), shown(t.ns), shown(t.sync));

        std::printf("\n");
        std::printf(" DOY Time:\n");
        std::printf("  Year: %04d\n", shown(t.year));
        std::printf("  DOY:  %03d\n", shown(t.doy));
        std::printf("  Hr:   %02d\n", shown(t.hour));
        std::printf("  Min:  %02d\n", shown(t.minute));
        std::printf("  Sec:  %02d\n", shown(t.second));
        std::printf("  Nsec: %09d\n", shown(t.ns));
        std::printf("  Sync: %s\n", t.sync != 0 ? "TRUE" : "FALSE");

        return tools::close_board(board, argv[0]);
    });
}
