// What the board tools share: their run from command line to exit status,
// and their own words for it (the usage line, the value check, the open,
// close and driver-error messages). Numbers are read the classic way
// (orvane::classic_number), the board reached as every program reaches it
// (orvane::t0::board), with the board's own wording of its messages.
#ifndef ORVANE_TOOLS_COMMON_HPP
#define ORVANE_TOOLS_COMMON_HPP

#include <cstdint>
#include <functional>
#include <vector>

#include "board_session.hpp"

namespace tools {

// A tool's command line.
struct command_line {
    const char *synopsis;            // "brdmark <device index> <en>", for the usage line
    int least, most;                 // the arguments accepted after the tool's name
    std::vector<const char *> values; // the value arguments from argv[2] on, by name ("<en>")
};

// The value arguments as read, in the order of command_line::values.
using values = std::vector<std::int32_t>;

// A tool's run: with a wrong argument count the usage line and status 1;
// with a value argument that is not a number its message (standard error),
// the usage line and status 1; else the board of the index in argv[1]
// opened (else the open message, status 1), the values read, and what
// `body` does with them gives the status. The status is 1 when standard
// output did not get everything.
int run(int argc, char **argv, const command_line &line,
        const std::function<int(orvane::t0::board &, const values &)> &body);

// Prints the driver's text of a failed call; gives that text.
const char *report(TSYNC_ERROR rc);

// Reports a failed call and ends at once: the board is left open, not
// closed; status 1. Fixed: every tool but brdanno has always ended so, and
// the driver sees no close.
int end_at_once(orvane::t0::board &board, TSYNC_ERROR rc);

// Closes the board: 0, or the close message (naming the tool as invoked)
// and 1.
int close_board(orvane::t0::board &board, const char *name);

// What follows a setting call in brdflank, brdpinmark and brdmark: a
// failed one ends at once (end_at_once), else the board is closed.
int after_setting(orvane::t0::board &board, TSYNC_ERROR rc, const char *name);

} // namespace tools

#endif
