// mbemu: the acquisition motherboard's stand-in. Receives T0 calibration
// commands over UDP and answers each with the T0 pulse on the emulated board.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <netinet/in.h>
#include <memory>
#include <poll.h>
#include <random>
#include <span>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "clock.hpp"
#include "descriptor.hpp"
#include "command_line.hpp"
#include "draws.hpp"
#include "board.hpp"
#include "errors.hpp"
#include "options.hpp"
#include "orvane_core.hpp"
#include "output.hpp"
#include "program.hpp"
#include "stop_signals.hpp"
#include "pulse.hpp"

namespace {

using orvane::ns_per_s;
using orvane::system_failure;

std::string endpoint(const sockaddr_in &a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// The board directory by its absolute path: the first line names the
// board image in it, so that an mbemu left running on another directory is
// told apart from the one meant.
std::string absolute_dir(const std::string &dir)
{
    std::string path = std::filesystem::absolute(dir).lexically_normal().string();
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The board image that the pulses go to, there from the start. Without it
// (a wrong or missing directory) mbemu fails before anything listens: a
// motherboard that pulses on no board would swallow the commands meant for
// a working one. Later pulses on a board gone meanwhile are logged as not
// applied.
std::string checked_board_image(const mbemu::options &o)
{
    const std::string dir = absolute_dir(o.dir), image = emu::image_path(dir, o.board);
    try {
        (void)emu::read_image(image);
    } catch (const emu::board_failure &e) {
        if (e.status() != emu::access_status::missing)
            throw;
        throw orvane::failure(std::string(e.what()) + " (tsyncemu --dir " + dir + " create " +
                              std::to_string(o.board) + " makes one)");
    }
    return image;
}

// Binds the socket to the address and port, and says where it listens and
// where its pulses go.
void listen_on(int fd, const mbemu::options &o, const std::string &image)
{
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        const int err = errno;
        throw system_failure("cannot enable receive time stamps", err);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(o.port);
    local.sin_addr = o.address;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int err = errno;
        throw system_failure("cannot listen on " + endpoint(local), err);
    }
    socklen_t size = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr *>(&local), &size);
    std::printf("listening on %s, board image %s, input %d\n", endpoint(local).c_str(), image.c_str(), o.input);
}

// One datagram: the kernel's receive time (CLOCK_REALTIME), its sender and
// its bytes. False when nothing is waiting.
struct datagram {
    std::int64_t received_ns = 0;
    sockaddr_in from{};
    std::size_t size = 0;
    unsigned char bytes[65536];
};

bool receive(int fd, datagram &d)
{
    iovec iov{d.bytes, sizeof d.bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_name = &d.from;
    msg.msg_namelen = sizeof d.from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
            return false;
        throw system_failure("cannot receive", err);
    }
    d.size = static_cast<std::size_t>(n);
    d.received_ns = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            d.received_ns = orvane::ns_of(ts);
        }
    }
    if (d.received_ns == 0)
        d.received_ns = orvane::realtime_ns();
    return true;
}

// Stray pulses follow the T0 pulse this far apart beyond its width, so that
// each gives one stamp whichever edge is active.
constexpr std::int64_t stray_gap_ns = 10'000;

// Logs the datagram and answers a T0 command (or, drawn to, ignores it);
// true for a T0 command.
bool handle(const mbemu::options &o, mbemu::draws &chance, const std::string &image, const datagram &d)
{
    const auto cmd = core::syst::commands::t0_cal::decode(d.bytes, d.size);
    std::printf("%lld.%09lld from %s: ", static_cast<long long>(d.received_ns / ns_per_s),
                static_cast<long long>(d.received_ns % ns_per_s), endpoint(d.from).c_str());
    if (!cmd.ok) {
        std::printf("rejected: %s\n", cmd.why.c_str());
    } else if (chance.drop(o.drop_per_billion)) {
        std::printf("T0 argument %u: dropped\n", static_cast<unsigned>(cmd.argument));
    } else {
        std::string line = "T0 argument " + std::to_string(cmd.argument) + ": ";
        std::int64_t delay = o.delay_ns;
        if (o.jitter_ns > 0) {
            delay += chance.jitter(o.jitter_ns);
            line += "delay " + std::to_string(delay) + " ns: ";
        }
        const std::int64_t rising = d.received_ns + delay;
        line += mbemu::emit_pulse(image, o.input, rising, o.width_ns);
        for (int k = 1; k <= o.stray; ++k)
            line += "; stray pulse " + std::to_string(k) + ": " +
                    mbemu::emit_pulse(image, o.input, rising + k * (o.width_ns + stray_gap_ns), o.width_ns);
        std::printf("%s\n", line.c_str());
    }
    return cmd.ok;
}

int serve(const mbemu::options &o)
{
    // SIGINT and SIGTERM are taken only while waiting, so a pulse is
    // never cut in half; also where a shell started mbemu in the background.
    orvane::stop_signals stop(orvane::stop_signals::ignored::taken);

    const std::string image = checked_board_image(o);
    const orvane::descriptor socket_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket_fd.valid()) {
        const int err = errno;
        throw system_failure("cannot create socket", err);
    }
    const int fd = socket_fd.get();
    listen_on(fd, o, image);
    // A seed of its own is one that --seed takes back: 63 bits.
    std::random_device entropy;
    const std::uint64_t seed =
        o.seed ? *o.seed : ((std::uint64_t{entropy()} << 32) ^ entropy()) & std::uint64_t{INT64_MAX};
    if (o.jitter_ns > 0 || o.drop_per_billion > 0)
        std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    // Each line of the log goes out at once, to be followed through a pipe;
    // one that cannot be written ends the run, and run_program says why.
    if (!orvane::flush_stdout())
        return 1;
    mbemu::draws chance(seed);
    const std::int64_t deadline = o.timeout_ns ? orvane::monotonic_ns() + *o.timeout_ns : 0;
    const auto d = std::make_unique<datagram>();
    std::uint64_t commands = 0;
    std::string reason;
    while (reason.empty()) {
        if (o.timeout_ns && deadline - orvane::monotonic_ns() <= 0) {
            reason = "time limit";
            break;
        }
        bool ready = false;
        const std::optional<std::int64_t> until = o.timeout_ns ? std::optional(deadline) : std::nullopt;
        if (const int signal = stop.wait(until, fd, &ready)) {
            reason = orvane::stop_signals::name(signal);
            break;
        }
        // One datagram per turn: the time limit and the stop signals are
        // looked at again before the next, however fast they come.
        if (!ready || !receive(fd, *d))
            continue;
        const bool t0_command = handle(o, chance, image, *d);
        if (!orvane::flush_stdout())
            return 1;
        if (t0_command && o.count && ++commands >= *o.count)
            reason = "count reached";
    }
    std::printf("stopped: %s\n", reason.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return orvane::run_program("mbemu", [&] {
        const auto line = mbemu::read_command_line(orvane::arguments_of(argc, argv), std::getenv("TSYNC_EMULATOR_DIR"));
        if (orvane::print_early_exit(line.early, "mbemu", mbemu::help_text()))
            return 0;
        return serve(line.opts);
    });
}
