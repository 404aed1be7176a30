// Helpers for tests against the emulated board: a board directory, the
// board's call log in short form and the LED test's walk.
#ifndef ORVANE_TESTSUPPORT_EMUBOARD_HPP
#define ORVANE_TESTSUPPORT_EMUBOARD_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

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

    // Both throw emu::board_failure when the image cannot be written or read.
    void put(const emu::board &b, int index = 0) const;
    emu::board get(int index = 0) const;

private:
    temp_dir dir_;
};

// The board failure that access throws; none when it throws none.
template <typename Access> std::optional<emu::board_failure> board_failure_of(Access &&access)
{
    try {
        std::forward<Access>(access)();
    } catch (const emu::board_failure &e) {
        return e;
    }
    return std::nullopt;
}

// Its status alone.
template <typename Access> std::optional<emu::access_status> failure_status(Access &&access)
{
    const auto failure = board_failure_of(std::forward<Access>(access));
    return failure ? std::optional(failure->status()) : std::nullopt;
}

// How every program words a failed driver call on board index: "CALL on
// /dev/tsyncpciINDEX failed with code RC: the emulated board's text".
std::string driver_failure_text(const std::string &call, std::int32_t rc, int index = 0);

// The line with which a program follows a refusal of access to the board,
// for the user running the tests: "PROGRAM: add USER to group tsync
// (adduser USER tsync) and log in again" and a line end.
std::string access_hint_line(const std::string &program);

// The board's calls, blank-separated, each failed one with "=rc":
// "open HW_getTime=6 close".
std::string calls_of(const emu::board &b);

// Checks the board's LED log for the walk of the LED test: the 18 LED calls
// in order (each LED to mode 4; twice, each LED lit and darkened in turn;
// each LED to the mode of its own number; never two lit at once), each
// answered rc, each LED lit for at least the one-second pause. Times are
// only bounded below, so a loaded machine cannot break the check.
void expect_led_walk(const emu::board &b, std::int32_t rc);

} // namespace testsupport

#endif
