/*
 * Opens a UDP socket to the motherboard's port, asks the kernel to stamp its transmissions, and
 * connects it so a send needs no route lookup. send_t0 reads the realtime clock just before and
 * just after one send of the T0 calibration message. transmit_stamp then fetches the kernel's
 * stamp of that datagram, but only when stamping was granted at construction. The object owns the
 * descriptor and its destructor closes it; copying is deleted.
 */
#include "t0_channel.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "clock.hpp"
#include "errors.hpp"
#include "motherboard_port.hpp"
#include "orvane_core.hpp"
#include "tx_stamp.hpp"

namespace timing {
namespace {

using orvane::failure;
using orvane::motherboard_port;

std::string endpoint(std::uint32_t address)
{
    // in_addr holds network byte order, so the host-order address is converted first.
    in_addr a{htonl(address)};
    // Zero-initialised so the buffer is a valid empty string before inet_ntop fills it.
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
    // Whatever this returns decides whether transmit_stamp ever asks the kernel.
    stamping_ = orvane::tx_stamp::request(fd_);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(motherboard_port);
    peer.sin_addr.s_addr = htonl(address);
    // Connected now, so the route is found before the clock reading and
    // the send only hands the datagram over.
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        // errno is saved because close may overwrite it before the message is built.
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
    t.before_ns = orvane::realtime_ns();
    const ssize_t sent = ::send(fd_, message.bytes.data(), message.bytes.size(), 0);
    t.after_ns = orvane::realtime_ns();
    if (sent < 0)
        throw failure(std::string("cannot send the T0 command: ") + std::strerror(errno));
    // A short count is treated like an error, so a returned send_times always means the whole
    // message went out.
    if (static_cast<std::size_t>(sent) != message.bytes.size())
        throw failure("cannot send the T0 command: the kernel took " + std::to_string(sent) + " of " +
                      std::to_string(message.bytes.size()) + " bytes");
    return t;
}

std::optional<std::int64_t> t0_channel::transmit_stamp()
{
    // Without stamping, none is returned and the socket is not touched.
    if (!stamping_)
        return std::nullopt;
    return orvane::tx_stamp::take(fd_);
}

} // namespace timing
