// machine_holder SYMLINKS REGULAR: holds fs.protected_symlinks and
// fs.protected_regular at those values, and a lab's users, as a lab test
// does; machine_holder ntp 'STATUS MAXIMUM ESTIMATED': holds the kernel's
// NTP state at those values, as the serial test of the PC clock does. It
// holds them until it is killed, or until SIGTERM ends it as a test ends,
// undoing them. It leads a process group of its own (to be killed as a
// whole), and once it holds them it prints its process id and, with the
// lab's users, the real names of alice, bob and lab on one line.
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "classic_open.hpp"
#include "lab_users.hpp"
#include "ntp_setting.hpp"

namespace {
volatile std::sig_atomic_t ended = 0;
void end(int)
{
    ended = 1;
}

// Holds the NTP state until the end; the status.
int hold_ntp(const zmtest::ntp_state &held)
{
    zmtest::ntp_setting setting;
    if (const std::string why = setting.lack().why; !why.empty()) {
        std::fprintf(stderr, "machine_holder: %s\n", why.c_str());
        return 1;
    }
    setting.set(held);
    std::printf("%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    while (!ended)
        pause();
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    const bool ntp = argc == 3 && std::string(argv[1]) == "ntp";
    const std::optional<zmtest::ntp_state> held = ntp ? zmtest::ntp_state_of(argv[2]) : std::nullopt;
    if (argc != 3 || (ntp && !held)) {
        std::fprintf(stderr, "usage: machine_holder SYMLINKS REGULAR\n"
                             "       machine_holder ntp 'STATUS MAXIMUM ESTIMATED'\n");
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
    if (held)
        return hold_ntp(*held);
    try {
        const zmtest::protections_setting setting({std::stoi(argv[1]), std::stoi(argv[2])});
        if (const std::string why = setting.lack().why; !why.empty()) {
            std::fprintf(stderr, "machine_holder: %s\n", why.c_str());
            return 1;
        }
        const zmtest::lab_users users;
        std::printf("%d %s %s %s\n", static_cast<int>(getpid()), users.name("alice").c_str(), users.name("bob").c_str(),
                    users.name("lab").c_str());
        std::fflush(stdout);
        while (!ended)
            pause();
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "machine_holder: %s\n", e.what());
        return 1;
    }
}
