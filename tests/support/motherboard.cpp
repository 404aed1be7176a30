/*
 * Runs a UDP listener that stands in for the motherboard. The constructor binds port 55555 on the
 * address and starts a thread in loop(). That thread polls the socket and receives each datagram
 * with its kernel receive time. It then calls on_receive_ on that thread and appends the datagram
 * to got_ under mutex_. stop_ is the only signal to the thread; finish() and the destructor set it
 * and join, so got_ is complete by the time finish returns it.
 */
#include "motherboard.hpp"

#include "testsupport.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

motherboard::motherboard(std::function<void(const received &)> on_receive, std::string address)
    : address_(address.empty() ? own_loopback_address() : std::move(address)), on_receive_(std::move(on_receive))
{
    sockaddr_in local{};
    if (inet_pton(AF_INET, address_.c_str(), &local.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: " + address_);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    local.sin_family = AF_INET;
    local.sin_port = htons(55555);
    // The descriptor is closed here because a constructor that throws never runs the destructor.
    if (bind(fd_, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const std::string why = std::strerror(errno);
        close(fd_);
        throw std::runtime_error("cannot listen on " + address_ + ":55555 (" + why +
                                 "): something else holds the port zeromark sends to");
    }
    thread_ = std::thread([this] { loop(); });
}

motherboard::~motherboard()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    close(fd_);
}

std::vector<received> motherboard::finish()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    return got_;
}

void motherboard::loop()
{
    // After stop, one more short wait catches a datagram still in flight.
    for (bool last = false; !last;) {
        // stop_ is read before the poll, so once it is seen one more 20 ms wait runs; a datagram
        // arriving resets last, and draining goes on until a poll comes back empty.
        last = stop_;
        pollfd p{fd_, POLLIN, 0};
        // The 10 ms timeout bounds how long a set stop_ goes unnoticed.
        if (poll(&p, 1, last ? 20 : 10) <= 0)
            continue;
        char bytes[2048];
        iovec iov{bytes, sizeof bytes};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Datagrams longer than the 2048-byte buffer are cut to it.
        const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (n < 0)
            continue;
        received r;
        r.bytes.assign(bytes, static_cast<std::size_t>(n));
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                // For example, tv_sec 2 and tv_nsec 5 give 2000000005.
                r.realtime_ns = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
            }
        }
        // The callback runs outside mutex_, before the datagram is recorded in got_.
        if (on_receive_)
            on_receive_(r);
        std::lock_guard lock(mutex_);
        got_.push_back(std::move(r));
        last = false;
    }
}

} // namespace testsupport
