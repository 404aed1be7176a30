// The board's device path and one open board, for every program and brdlink.
// Nothing here prints or throws: each caller words its own messages, as its
// users have always read them.
#ifndef ORVANE_COMMON_BOARD_DEVICE_HPP
#define ORVANE_COMMON_BOARD_DEVICE_HPP

#include <array>
#include <cstdint>

#include "tsync.h"

namespace orvane {

// "/dev/" + "tsyncpci" + the index, built with "%s%s%d" as the driver names
// its nodes: at most 24 characters for any 32-bit index, and the NUL.
using board_path_text = std::array<char, 25>;
board_path_text board_path(std::int32_t index) noexcept;

// The driver's text of a return code; if_none where the library gives none,
// which the driver promises never to do, so that a stand-in that does cannot
// crash a program.
const char *driver_text(TSYNC_ERROR rc, const char *if_none) noexcept;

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

    TSYNC_BoardHandle get() const noexcept { return handle_; }
    const char *path() const noexcept { return path_.data(); }

  private:
    board_path_text path_{};
    TSYNC_BoardHandle handle_ = nullptr;
    bool open_ = false;
};

} // namespace orvane

#endif
