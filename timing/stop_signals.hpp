// SIGINT and SIGTERM as a request to stop between shots: held back from
// the start, so that no shot is cut in half and no request is lost, and
// taken while the survey waits or before it sends.
#ifndef ORVANE_TIMING_STOP_SIGNALS_HPP
#define ORVANE_TIMING_STOP_SIGNALS_HPP

#include <cstdint>

namespace timing {

// Blocks SIGINT and SIGTERM for the rest of the process. One that the
// process was started ignoring (SIGINT in a background job of a shell, by
// nohup) stays ignored.
void hold_stop_signals();

// Waits until the CLOCK_MONOTONIC instant or until SIGINT or SIGTERM is
// there, whichever comes first: the signal's number, taken, or 0. An
// instant already past only looks.
int wait_for_stop_signal(std::int64_t until_ns) noexcept;

// "SIGINT", "SIGTERM".
const char *stop_signal_name(int signal) noexcept;

} // namespace timing

#endif
