#include "t0_channel.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "command_line.hpp"
#include "orvane_core.hpp"

namespace timing {
namespace {

std::string endpoint(std::uint32_t address)
{
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(motherboard_port);
}

} // namespace

t0_channel::t0_channel(std::uint32_t address)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw failure(std::string("cannot create a UDP socket: ") + std::strerror(errno));
    // Software stamps only, without the datagram's bytes looped back.
    const unsigned flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
    stamping_ = ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(motherboard_port);
    peer.sin_addr.s_addr = htonl(address);
    // Connected now, so the route is found before the clock reading and
    // the send only hands the datagram over.
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        const int e = errno;
        ::close(fd_);
        throw failure("cannot connect to " + endpoint(address) + ": " + std::strerror(e));
    }
}

t0_channel::~t0_channel()
{
    ::close(fd_);
}

send_times t0_channel::send_t0()
{
    const auto message = core::syst::commands::t0_cal::new_msg(1);
    send_times t;
    t.before_ns = realtime_ns();
    const ssize_t sent = ::send(fd_, message.bytes.data(), message.bytes.size(), 0);
    t.after_ns = realtime_ns();
    if (sent < 0)
        throw failure(std::string("cannot send the T0 command: ") + std::strerror(errno));
    if (static_cast<std::size_t>(sent) != message.bytes.size())
        throw failure("cannot send the T0 command: the kernel took " + std::to_string(sent) + " of " +
                      std::to_string(message.bytes.size()) + " bytes");
    return t;
}

std::optional<std::int64_t> t0_channel::transmit_stamp()
{
    if (!stamping_)
        return std::nullopt;
    // Everything queued is read; the first software stamp is the datagram's
    // (the socket carries nothing else).
    std::optional<std::int64_t> stamp;
    for (;;) {
        alignas(cmsghdr) char control[512];
        msghdr msg{};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return stamp;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING ||
                c->cmsg_len < CMSG_LEN(sizeof(scm_timestamping)) || stamp)
                continue;
            scm_timestamping ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            if (ts.ts[0].tv_sec != 0 || ts.ts[0].tv_nsec != 0)
                stamp = static_cast<std::int64_t>(ts.ts[0].tv_sec) * 1'000'000'000 + ts.ts[0].tv_nsec;
        }
    }
}

} // namespace timing
