// ntp_holder STATUS MAXIMUM ESTIMATED: holds the kernel's NTP state at
// those values (the maximum and estimated errors in microseconds), as the
// serial test of the PC clock does, until it is killed, or until SIGTERM
// ends it as a test ends, putting the state back. It leads a process group
// of its own (to be killed as a whole), and once it holds the state it
// prints its process id.
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "ntp_setting.hpp"

namespace {
volatile std::sig_atomic_t ended = 0;
void end(int)
{
    ended = 1;
}
} // namespace

int main(int argc, char **argv)
{
    const auto held = argc == 2 ? zmtest::ntp_state_of(argv[1]) : std::nullopt;
    if (!held) {
        std::fprintf(stderr, "usage: ntp_holder 'STATUS MAXIMUM ESTIMATED'\n");
        return 2;
    }
    std::signal(SIGTERM, end);
    // Killed with the test that started it, as the test's other children
    // are when the test's process group is killed.
    const pid_t test = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test)
        return 1;
    setpgid(0, 0);
    zmtest::ntp_setting setting;
    if (!setting.lack().why.empty()) {
        std::fprintf(stderr, "ntp_holder: %s\n", setting.lack().why.c_str());
        return 1;
    }
    setting.set(*held);
    std::printf("%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    while (!ended)
        pause();
    return 0;
}
