// One board, as every program and brdlink reach it: its device path, an
// open handle that is closed on every path, the store read out, and a
// failed driver call in words. The board's own wording of its open, close
// and error messages, which users and their scripts read, is here too.
#ifndef ORVANE_T0CORE_BOARD_SESSION_HPP
#define ORVANE_T0CORE_BOARD_SESSION_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "board_path.hpp"
#include "errors.hpp"
#include "tsync_driver.h"

namespace orvane::t0 {

// The driver's text of a return code; if_none where the library gives
// none, which the driver promises never to do, so that a library that does
// cannot crash a program.
inline constexpr const char *no_driver_text = "no text from the driver";
const char *driver_text(TSYNC_ERROR rc, const char *if_none = no_driver_text) noexcept;

// A driver call that failed: "CALL on DEVICE failed with code N: TEXT",
// the text the driver's for the code (looked up once, where text is not
// given: a caller that printed it has it).
class driver_failure : public failure {
  public:
    driver_failure(std::string call, std::string device, TSYNC_ERROR code, const char *text = nullptr);
    const std::string &call() const noexcept { return call_; }
    TSYNC_ERROR code() const noexcept { return code_; }

  private:
    std::string call_;
    TSYNC_ERROR code_;
};

// The failure of an open of board index at device: with the hint of an
// access refused where it was one (board_library.hpp).
driver_failure open_failure(std::int32_t index, const char *device, TSYNC_ERROR rc);

// A board, open from a successful open() until close(), abandon() or the
// end of its scope (which closes it, the result unread: a run that ends by
// an error has its report already).
class board {
  public:
    board() = default;
    ~board();
    board(const board &) = delete;
    board &operator=(const board &) = delete;

    // Opens board index (its path is path() from now on); the driver's code.
    TSYNC_ERROR open(std::int32_t index) noexcept;
    // The driver's code; the board is not ours any more whatever it says.
    TSYNC_ERROR close() noexcept;
    // Lets go of the board without closing it.
    void abandon() noexcept { open_ = false; }

    // The same, throwing driver_failure for a failed call.
    void open_or_throw(std::int32_t index);
    void close_or_throw();
    // driver_failure for call on this board.
    driver_failure failed(const char *call, TSYNC_ERROR rc) const;

    TSYNC_BoardHandle get() const noexcept { return handle_; }
    const char *path() const noexcept { return path_.data(); }

  private:
    board_path_text path_{};
    TSYNC_BoardHandle handle_ = nullptr;
    bool open_ = false;
};

// The open board's time-stamp store read out (which empties it): the
// driver's code and, after a successful read, the count of stamps the
// store held. None where the driver wrote no count, or one no store of
// TSYNC_FIFO_ENTRIES can hold (a driver whose record differs from ours):
// not guessed at.
struct store_reading {
    TSYNC_ERROR rc = TSYNC_SUCCESS;
    std::optional<std::uint32_t> count;
};
store_reading read_store(TSYNC_BoardHandle board) noexcept;

// The same on an open board, throwing driver_failure: the count.
std::optional<std::uint32_t> drain(const board &b);
// The earliest stamp since the store was last emptied, taken out of it;
// none when the store is empty. Throws driver_failure.
std::optional<BoardTime> first_stamp(const board &b);

// The board's wording of its open, close and error messages, each with a
// line end: "NAME: !Could not open <PATH> : rc <N>",
// "NAME: error closing <PATH> rc: <N>", "  Error: TEXT.".
void print_open_failure(const char *name, const char *path, TSYNC_ERROR rc);
void print_close_failure(const char *name, const char *path, TSYNC_ERROR rc);
void print_driver_error(const char *text);

} // namespace orvane::t0

#endif
