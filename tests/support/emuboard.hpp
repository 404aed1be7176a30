// Helpers for tests against the emulated board: a board directory and the
// board's call log in short form.
#ifndef ORVANE_TESTSUPPORT_EMUBOARD_HPP
#define ORVANE_TESTSUPPORT_EMUBOARD_HPP

#include <string>

#include "board.hpp"
#include "testsupport.hpp"

namespace testsupport {

// Sets TSYNC_EMULATOR_DIR to a fresh directory for its lifetime, so
// /dev/tsyncpci<index> is the image there; until put() there is no board.
class board_dir {
public:
    board_dir();
    ~board_dir();
    board_dir(const board_dir &) = delete;
    board_dir &operator=(const board_dir &) = delete;

    const std::string &path() const { return dir_.path(); }
    std::string image(int index = 0) const;

    // Both throw std::runtime_error when the image cannot be written or read.
    void put(const emu::board &b, int index = 0) const;
    emu::board get(int index = 0) const;

private:
    temp_dir dir_;
};

// The board's calls, blank-separated, each failed one with "=rc":
// "open HW_getTime=6 close".
std::string calls_of(const emu::board &b);

} // namespace testsupport

#endif
