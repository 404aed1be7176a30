// One open board, closed on every path; driver failures as text.
#ifndef ORVANE_TIMING_BOARD_HANDLE_HPP
#define ORVANE_TIMING_BOARD_HANDLE_HPP

#include <string>

#include "tsync.h"

namespace timing {

// "CALL: the driver's text (code N)" for a failed driver call.
std::string driver_failure(const char *call, TSYNC_ERROR rc);

class board_handle {
  public:
    // Opens /dev/tsyncpci<index>; throws failure when it does not open.
    explicit board_handle(int index);
    // Closes what close() did not, its result unread: a run that ends by
    // an error has its report already.
    ~board_handle();
    board_handle(const board_handle &) = delete;
    board_handle &operator=(const board_handle &) = delete;

    TSYNC_BoardHandle get() const noexcept { return handle_; }
    // Throws failure when the close fails.
    void close();

  private:
    TSYNC_BoardHandle handle_ = nullptr;
    bool open_ = false;
};

} // namespace timing

#endif
