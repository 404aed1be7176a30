/*
 * Runs the guard program once per test process and talks to it, and holds the undo steps that both
 * the test and the guard use. The first guard or unguard call spawns machine_guard on one end of a
 * socket pair and keeps the other end open for the life of the process. Each request goes out as
 * one packet of four fields, and the call waits for the single answer. The sysctl, NTP and account
 * helpers below do the undoing itself, for a test and for the guard alike.
 */
#include "machine_guard.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <mutex>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/timex.h>
#include <sys/wait.h>
#include <time.h>
#include <thread>
#include <unistd.h>

#include "testsupport.hpp"

extern char **environ;

namespace zmtest {
namespace {

// The order must match the enumerators of change: kind_name indexes this array by the enumerator's
// value, and kind_of turns a position back into an enumerator.
const char *const kind_names[] = {"sysctl", "user", "group", "lock", "ntp"};

// This process's guard and the socket to it, one request at a time. The
// socket is never closed but by the end of the process: that is what tells
// the guard to undo.
class guard_link {
  public:
    // The launcher is waited for here. It forks the real guard and exits with status 0, so a
    // status of 0 means the guard is running. Any other status, or a failed spawn, throws, and the
    // test must then make no change.
    guard_link()
    {
        int ends[2];
        // SOCK_SEQPACKET keeps each request a single message. SOCK_CLOEXEC keeps this process's
        // end out of the children it later runs; a child holding it open would stop the guard from
        // seeing this process end.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        const std::string program = testsupport::bin("machine_guard");
        char name[] = "machine_guard";
        char *argv[] = {name, nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // Once the guard holds its end, this process keeps no copy of it, so a recv here returns 0
        // when the guard is gone.
        close(ends[1]);
        int status = -1;
        if (rc == 0)
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        if (rc != 0 || status != 0) {
            close(ends[0]);
            throw std::runtime_error("cannot start " + program + ": " +
                                     (rc != 0 ? std::strerror(rc) : "status " + std::to_string(status)));
        }
        fd_ = ends[0];
    }

    // The guard's answer to one request: empty for "ok", else why not.
    std::string ask(const std::string &request, int fd)
    {
        // Calls are serialised across threads so that each answer is read by the thread that sent
        // the matching request.
        const std::lock_guard lock(mutex_);
        iovec iov{const_cast<char *>(request.data()), request.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // A descriptor is attached only for a lock. Without one, the message carries no control
        // data at all.
        if (fd >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        }
        ssize_t n = 0;
        // MSG_NOSIGNAL turns a vanished guard into an EPIPE error that is reported here, not a
        // SIGPIPE that would end the test.
        while ((n = sendmsg(fd_, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
        }
        if (n < 0)
            return std::string("cannot reach the machine's guard: ") + std::strerror(errno);
        char answer[4096];
        while ((n = recv(fd_, answer, sizeof answer, 0)) < 0 && errno == EINTR) {
        }
        if (n <= 0)
            return "the machine's guard is gone";
        const std::string text(answer, static_cast<std::size_t>(n));
        return text == "ok" ? "" : "the machine's guard: " + text;
    }

  private:
    int fd_ = -1;
    std::mutex mutex_;
};

guard_link &this_process_guard()
{
    // The guard starts on first use. If the constructor throws, the language retries the
    // initialisation on the next call.
    static guard_link link;
    return link;
}

// Every field, even an empty value, ends with a zero byte, so the guard always splits four fields.
// For example, ("-", lock, "x", "") gives "-\0lock\0x\0\0".
std::string request(const char *op, change kind, const std::string &name, const std::string &value)
{
    std::string r;
    for (const std::string &field : {std::string(op), std::string(kind_name(kind)), name, value}) {
        r += field;
        r += '\0';
    }
    return r;
}

} // namespace

const char *kind_name(change kind)
{
    // There is no range check: kind must be one of the declared enumerators.
    return kind_names[static_cast<int>(kind)];
}

bool kind_of(const std::string &name, change *kind)
{
    for (std::size_t i = 0; i < std::size(kind_names); ++i)
        if (name == kind_names[i]) {
            *kind = static_cast<change>(i);
            return true;
        }
    return false;
}

void guard(change kind, const std::string &name, const std::string &value, int fd)
{
    if (const std::string why = this_process_guard().ask(request("+", kind, name, value), fd); !why.empty())
        throw std::runtime_error(why);
}

// Unlike guard, this never throws, even when the guard cannot be started, so it can be called
// during cleanup.
std::string unguard(change kind, const std::string &name)
{
    try {
        return this_process_guard().ask(request("-", kind, name, ""), -1);
    } catch (const std::exception &e) {
        return e.what();
    }
}

std::string read_sysctl(const std::string &path)
{
    std::ifstream in(path);
    std::string value;
    in >> value;
    return value;
}

std::string write_sysctl(const std::string &path, const std::string &value)
{
    std::ofstream out(path);
    out << value << "\n";
    out.flush();
    // The value is read back, so a write that the kernel refused or stored differently counts as a
    // failure.
    if (!out || read_sysctl(path) != value)
        return "cannot set " + path + " to " + value;
    return "";
}

std::string text_of(const ntp_state &s)
{
    return std::to_string(s.status) + " " + std::to_string(s.maximum_error_us) + " " +
           std::to_string(s.estimated_error_us);
}

std::optional<ntp_state> ntp_state_of(const std::string &text)
{
    std::istringstream in(text);
    ntp_state s;
    std::string rest;
    // Exactly three numbers are accepted: "0 1000" fails for lack of one, and "0 1000 100 x" fails
    // because of the trailing word.
    if (!(in >> s.status >> s.maximum_error_us >> s.estimated_error_us) || in >> rest)
        return std::nullopt;
    return s;
}

std::optional<ntp_state> read_ntp_state()
{
    // With modes left at zero, adjtimex only reads the state.
    timex t{};
    if (adjtimex(&t) < 0)
        return std::nullopt;
    return ntp_state{t.status, t.maxerror, t.esterror};
}

std::string write_ntp_state(const ntp_state &s)
{
    // The time, the frequency and the PLL are left alone: only these three.
    timex t{};
    t.modes = ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR;
    t.status = s.status;
    t.maxerror = s.maximum_error_us;
    t.esterror = s.estimated_error_us;
    if (adjtimex(&t) < 0)
        return "cannot set the kernel's NTP state to " + text_of(s) + ": " + std::strerror(errno);
    return "";
}

ntp_state aged(ntp_state s, long seconds)
{
    constexpr long growth_us = 500, limit_us = 16'000'000; // the kernel's MAXFREQ and NTP_PHASE_LIMIT
    // For example, 1000 us aged 10 s becomes 6000 us, and 15,999,000 us aged 10 s is capped at
    // 16,000,000 us. A value already at or above the limit stays unchanged.
    if (s.maximum_error_us < limit_us)
        s.maximum_error_us = std::min(limit_us, s.maximum_error_us + growth_us * seconds);
    return s;
}

long monotonic_s()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

std::string remove_account(change kind, const std::string &name)
{
    // An account that is already gone counts as removed, not as an error.
    const bool there = kind == change::user ? getpwnam(name.c_str()) != nullptr : getgrnam(name.c_str()) != nullptr;
    std::string why;
    if (there && !account_tool({kind == change::user ? "userdel" : "groupdel", name}, &why))
        return why;
    return "";
}

bool account_tool(const std::vector<std::string> &argv, std::string *why)
{
    testsupport::command cmd;
    cmd.program = testsupport::find_tool(argv.front());
    cmd.argv = argv;
    for (int attempt = 0;; ++attempt) {
        const auto r = testsupport::run(cmd);
        if (r.status == 0)
            return true;
        // Only a failure that mentions a lock is retried, up to 101 runs 50 ms apart; any other
        // failure is reported at once as "TOOL NAME: message".
        if (r.err.find("lock") == std::string::npos || attempt == 100) {
            *why = argv.front() + " " + argv.back() + ": " + (r.err.empty() ? "failed" : r.err);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace zmtest
