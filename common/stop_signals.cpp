#include "stop_signals.hpp"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "clock.hpp"
#include "errors.hpp"

namespace orvane {

stop_signals::stop_signals(ignored started_ignoring)
{
    sigset_t stoppers;
    sigemptyset(&stoppers);
    for (const int signal : {SIGINT, SIGTERM}) {
        // Linux keeps a blocked signal pending even when its action is to
        // ignore it: an ignored one is left out, or the wait would take it.
        struct sigaction action {};
        if (started_ignoring == ignored::taken || (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN))
            sigaddset(&stoppers, signal);
    }
    sigprocmask(SIG_BLOCK, &stoppers, nullptr);
    if (started_ignoring == ignored::taken) {
        // Blocked, taken from the descriptor alone; no longer discarded.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (const int signal : {SIGINT, SIGTERM})
            sigaction(signal, &action, nullptr);
    }
    fd_.reset(::signalfd(-1, &stoppers, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_.valid())
        throw system_failure("cannot wait for stop signals", errno);
}

int stop_signals::wait(std::optional<std::int64_t> until_ns, int fd, bool *fd_ready)
{
    if (fd_ready)
        *fd_ready = false;
    for (;;) {
        pollfd p[2] = {{fd_.get(), POLLIN, 0}, {fd, POLLIN, 0}};
        timespec limit{}, *limit_p = nullptr;
        if (until_ns) {
            const std::int64_t left = *until_ns - monotonic_ns();
            limit = timespec_of(left > 0 ? left : 0);
            limit_p = &limit;
        }
        const int ready = ::ppoll(p, fd >= 0 ? 2 : 1, limit_p, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throw system_failure("cannot wait for stop signals", errno);
        signalfd_siginfo info{};
        if ((p[0].revents & POLLIN) && ::read(fd_.get(), &info, sizeof info) == sizeof info)
            return static_cast<int>(info.ssi_signo);
        if (fd >= 0 && p[1].revents != 0) {
            if (fd_ready)
                *fd_ready = true;
            return 0;
        }
        // Time up, unless the wait ended early by our clock's reckoning.
        if (ready == 0 && (!until_ns || *until_ns <= monotonic_ns()))
            return 0;
    }
}

const char *stop_signals::name(int signal) noexcept
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

} // namespace orvane
