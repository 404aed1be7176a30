// SIGINT and SIGTERM as a request to stop, taken only where a program
// waits: held back from the start, so that no step (a shot, a pulse) is cut
// in half and no request is lost.
#ifndef ORVANE_COMMON_STOP_SIGNALS_HPP
#define ORVANE_COMMON_STOP_SIGNALS_HPP

#include <cstdint>
#include <optional>

#include "descriptor.hpp"

namespace orvane {

class stop_signals {
  public:
    // What becomes of a stop signal that the process was started ignoring
    // (SIGINT in a background job of a shell, under nohup): it stays
    // ignored, or it is taken all the same (a server that a script starts
    // in the background and stops with kill -INT).
    enum class ignored { stay_ignored, taken };

    // Blocks SIGINT and SIGTERM for the rest of the process. Throws
    // system_failure.
    explicit stop_signals(ignored started_ignoring = ignored::stay_ignored);
    stop_signals(const stop_signals &) = delete;
    stop_signals &operator=(const stop_signals &) = delete;

    // Waits until the CLOCK_MONOTONIC instant until_ns (none: no limit),
    // until a stop signal is there, or, with fd given, until fd can be
    // read, whichever comes first: the signal's number, taken, or 0 (with
    // *fd_ready telling whether fd can be read). An instant already past
    // only looks. Throws system_failure when the wait itself fails.
    int wait(std::optional<std::int64_t> until_ns, int fd = -1, bool *fd_ready = nullptr);

    // "SIGINT", "SIGTERM".
    static const char *name(int signal) noexcept;

  private:
    descriptor fd_;
};

} // namespace orvane

#endif
