// machine_guard: when a test process ends, however it ends, undoes the
// changes to the machine that the test had not undone itself
// (machine_guard.hpp). Standard input is its end of the test's socket. It
// goes on in a process of its own and ends at once, status 0, once that
// one runs. That one undoes, newest first, when the socket closes or on
// SIGTERM, then lets go of the test's locks. It says each change it undid, and each it could not, on
// standard error; status 1 when one could not be undone.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "machine_guard.hpp"

namespace {

using zmtest::change;

struct held {
    change kind;
    std::string name, value;
    int fd = -1;
    long since = 0; // when the guard took it, in seconds of CLOCK_MONOTONIC
};


// A name the shadow tools accept and never take for an option.
bool account_name(const std::string &name)
{
    if (name.empty() || name.size() > 32 || name[0] == '-')
        return false;
    for (const char c : name)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// Why the request cannot be held, or nothing.
std::string refusal(const held &h)
{
    switch (h.kind) {
    case change::sysctl:
        if (!h.name.starts_with("/proc/sys/") || h.name.find("..") != std::string::npos || h.value.empty())
            return "not a setting under /proc/sys with its value: " + h.name;
        return "";
    case change::user:
    case change::group:
        return account_name(h.name) ? "" : "not an account name: " + h.name;
    case change::lock:
        return h.fd >= 0 ? "" : "no descriptor with the lock " + h.name;
    case change::ntp:
        return h.name == "adjtimex" && zmtest::ntp_state_of(h.value) ? "" : "not an NTP state: " + h.value;
    }
    return "unknown change";
}

// Undoes one change; false when it could not.
bool undo(const held &h)
{
    std::string why;
    switch (h.kind) {
    case change::sysctl:
        why = zmtest::write_sysctl(h.name, h.value);
        if (why.empty())
            std::fprintf(stderr, "machine_guard: %s put back to %s\n", h.name.c_str(), h.value.c_str());
        break;
    case change::user:
    case change::group:
        why = zmtest::remove_account(h.kind, h.name);
        if (why.empty())
            std::fprintf(stderr, "machine_guard: %s %s removed\n", zmtest::kind_name(h.kind), h.name.c_str());
        break;
    case change::lock:
        close(h.fd);
        break;
    case change::ntp: {
        // As the kernel would hold it now, had the test not changed it.
        const zmtest::ntp_state s = zmtest::aged(*zmtest::ntp_state_of(h.value), zmtest::monotonic_s() - h.since + 1);
        why = zmtest::write_ntp_state(s);
        if (why.empty())
            std::fprintf(stderr, "machine_guard: the kernel's NTP state put back to %s\n", zmtest::text_of(s).c_str());
        break;
    }
    }
    if (!why.empty())
        std::fprintf(stderr, "machine_guard: %s\n", why.c_str());
    return why.empty();
}

// One request: its fields, and the descriptor that came with it.
bool receive(std::vector<std::string> *fields, int *fd)
{
    char data[8192];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = 0;
    while ((n = recvmsg(0, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return false;
    *fd = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(fd, CMSG_DATA(c), sizeof *fd);
    fields->clear();
    const std::string packet(data, static_cast<std::size_t>(n));
    for (std::size_t at = 0, end; (end = packet.find('\0', at)) != std::string::npos; at = end + 1)
        fields->push_back(packet.substr(at, end - at));
    return true;
}

} // namespace

int main()
{
    // Nothing of the test's but the socket and standard error: a pipe of
    // the test's kept open here would keep its reader waiting.
    close_range(3, ~0U, 0);
    // Out of the test's process tree as well as its session: at a test's
    // timeout ctest kills the test's children too, found by their parent.
    if (const pid_t guard = fork(); guard != 0)
        return guard < 0 ? 1 : 0;
    // In a session of its own it has no terminal; a closed standard error
    // is no reason to stop.
    for (const int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT})
        std::signal(sig, SIG_IGN);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    const int term_fd = signalfd(-1, &term, SFD_CLOEXEC);

    std::vector<held> changes;
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {term_fd, POLLIN, 0}};
        if (poll(fds, term_fd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
        std::vector<std::string> fields;
        int fd = -1;
        if (!receive(&fields, &fd))
            break;
        held h{};
        std::string answer = "ok";
        if (fields.size() != 4 || (fields[0] != "+" && fields[0] != "-") || !zmtest::kind_of(fields[1], &h.kind)) {
            answer = "not a request";
        } else if (fields[0] == "+") {
            h.name = fields[2];
            h.value = fields[3];
            h.fd = fd;
            h.since = zmtest::monotonic_s();
            fd = -1;
            answer = refusal(h);
            if (answer.empty()) {
                changes.push_back(h);
                answer = "ok";
            } else if (h.fd >= 0) {
                close(h.fd);
            }
        } else {
            for (auto it = changes.rbegin(); it != changes.rend(); ++it)
                if (it->kind == h.kind && it->name == fields[2]) {
                    if (it->kind == change::lock)
                        close(it->fd);
                    changes.erase(std::next(it).base());
                    break;
                }
        }
        if (fd >= 0)
            close(fd);
        send(0, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    bool all = true;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
        all = undo(*it) && all;
    return all ? 0 : 1;
}
