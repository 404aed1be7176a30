// Stop signals are taken only when the program waits for them, each once.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "clock.hpp"
#include "stop_signals.hpp"

namespace {

// Runs body in a child with SIGINT at action, and gives its exit status.
template <typename Body>
int in_child(void (*action)(int), Body body)
{
    // Forking keeps signal dispositions and any fatal signal out of the test process; a child
    // killed by a signal reports 100 plus the signal number, which no body's own return codes
    // reach.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The disposition is set before body runs, so a stop_signals built inside sees SIGINT as
        // the process started with it.
        std::signal(SIGINT, action);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(stop_signals, are_held_back_until_the_wait_and_taken_once)
{
    EXPECT_EQ(in_child(SIG_DFL,
                       [] {
                           orvane::stop_signals stop;
                           ::raise(SIGTERM); // held back: the process lives on
                           // The first wait must report SIGTERM and the second nothing: a
                           // held-back signal is handed out by wait once.
                           if (stop.wait(0) != SIGTERM)
                               return 1;
                           return stop.wait(0) == 0 ? 0 : 2; // taken once
                       }),
              0);
}

TEST(stop_signals, one_started_ignored_stays_ignored_unless_taken)
{
    const auto after_sigint = [](orvane::stop_signals::ignored how) {
        return [how] {
            orvane::stop_signals stop(how);
            ::raise(SIGINT);
            // The deadline is 10 ms after now on the monotonic clock, so the stay_ignored case
            // returns instead of blocking; the child exits 1 only when SIGINT was reported.
            return stop.wait(orvane::monotonic_ns() + 10'000'000) == SIGINT ? 1 : 0;
        };
    };
    // Both children start with SIGINT ignored; only the taken mode may report it.
    EXPECT_EQ(in_child(SIG_IGN, after_sigint(orvane::stop_signals::ignored::stay_ignored)), 0);
    EXPECT_EQ(in_child(SIG_IGN, after_sigint(orvane::stop_signals::ignored::taken)), 1);
}

TEST(stop_signals, a_readable_descriptor_ends_the_wait)
{
    EXPECT_EQ(in_child(SIG_DFL,
                       [] {
                           orvane::stop_signals stop;
                           int fds[2];
                           // One byte in the pipe makes fds[0] readable at once; a setup failure
                           // exits 3, distinct from the assertion's 1.
                           if (::pipe(fds) != 0 || ::write(fds[1], "x", 1) != 1)
                               return 3;
                           bool ready = false;
                           // With no deadline, wait must return 0 and set ready, since the
                           // descriptor and not a signal ended it.
                           return stop.wait(std::nullopt, fds[0], &ready) == 0 && ready ? 0 : 1;
                       }),
              0);
}

} // namespace
