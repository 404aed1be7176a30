#include "stop_signals.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>

#include "clock.hpp"

namespace timing {
namespace {

// The stop signals that the process was not told to ignore.
sigset_t stoppers;

} // namespace

void hold_stop_signals()
{
    sigemptyset(&stoppers);
    for (const int signal : {SIGINT, SIGTERM}) {
        // Linux keeps a blocked signal pending even when its action is to
        // ignore it: an ignored one is left out, or the wait would take it.
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&stoppers, signal);
    }
    sigprocmask(SIG_BLOCK, &stoppers, nullptr);
}

int wait_for_stop_signal(std::int64_t until_ns) noexcept
{
    for (;;) {
        const std::int64_t left = until_ns - orvane::monotonic_ns();
        const std::int64_t wait = left > 0 ? left : 0;
        const timespec timeout = orvane::timespec_of(wait);
        const int signal = sigtimedwait(&stoppers, nullptr, &timeout);
        if (signal > 0)
            return signal;
        // EINTR: another signal came by. Otherwise the time is up, unless
        // the wait ended early by our clock's reckoning.
        if (errno != EINTR && left <= 0)
            return 0;
    }
}

const char *stop_signal_name(int signal) noexcept
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

} // namespace timing
