/*
 * Turns on software transmit timestamps for a socket and reads them back from its error queue as
 * nanoseconds. request sets the socket option once; take then empties the error queue without
 * blocking and keeps the first nonzero software stamp, converted by ns_of.
 */
#include "tx_stamp.hpp"

#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <sys/socket.h>

#include "clock.hpp"

namespace orvane::tx_stamp {

bool request(int fd) noexcept
{
    // Software stamps only, without the datagram's bytes looped back.
    const unsigned flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

std::optional<std::int64_t> take(int fd) noexcept
{
    std::optional<std::int64_t> stamp;
    // Everything queued is read; the socket carries one datagram only.
    for (int round = 0; round < 64; ++round) {
        alignas(cmsghdr) char control[512];
        msghdr msg{};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            // Once a stamp is kept, later messages are still received so they leave the queue, but
            // their stamps are ignored.
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING ||
                c->cmsg_len < CMSG_LEN(sizeof(scm_timestamping)) || stamp)
                continue;
            scm_timestamping ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            // ts[0] is the software stamp slot; all zeros there means that message carried no
            // software stamp.
            if (ts.ts[0].tv_sec != 0 || ts.ts[0].tv_nsec != 0)
                stamp = ns_of(ts.ts[0]);
        }
    }
    return stamp;
}

} // namespace orvane::tx_stamp
