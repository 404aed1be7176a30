/*
 * Sends the T0 calibration datagram to the motherboard through the core library's UDP object and
 * brackets the send with two CLOCK_REALTIME readings. It also notes a monotonic time, so that the
 * wait for the pulse counts from the send's return. connect must come before send. transmit_stamp
 * reads the socket's error queue after the send, and only finds a stamp when connect managed to
 * switch stamping on.
 */
#include "command.hpp"

#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <sys/socket.h>

#include "clock.hpp"

namespace orvane::t0 {

t0_command::t0_command()
{
    udp_.initialize();
}

void t0_command::connect(std::uint32_t address, bool stamping)
{
    udp_.set_connection(address, 0, motherboard_port);
    if (!stamping)
        return;
    // Software stamps only, without the datagram's bytes looped back.
    const unsigned flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
    // stamping_ is true only when the kernel accepts the option; a refusal does not fail connect,
    // it only makes transmit_stamp return none later.
    stamping_ = ::setsockopt(udp_.fd(), SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

send_times t0_command::send()
{
    const auto message = core::syst::commands::t0_cal::new_msg(1);
    send_times t;
    t.before_ns = realtime_ns();
    udp_.send(message, 1);
    t.after_ns = realtime_ns();
    // Taken on the monotonic clock, so a step of the PC clock between the send and the wait
    // neither lengthens nor shortens wait_for_pulse.
    sent_monotonic_ns_ = monotonic_ns();
    return t;
}

void t0_command::wait_for_pulse() const
{
    sleep_until_monotonic(sent_monotonic_ns_ + t0_wait_ns);
}

std::optional<std::int64_t> t0_command::transmit_stamp()
{
    if (!stamping_)
        return std::nullopt;
    std::optional<std::int64_t> stamp;
    // Everything queued is read; the socket carries one datagram only.
    for (int round = 0; round < 64; ++round) {
        alignas(cmsghdr) char control[512];
        msghdr msg{};
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // MSG_DONTWAIT ends the loop as soon as the error queue is empty, instead of blocking; the
        // round limit bounds it otherwise.
        if (::recvmsg(udp_.fd(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            // Once a stamp is held, later control messages are skipped, so the first software
            // stamp found is the one returned.
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING ||
                c->cmsg_len < CMSG_LEN(sizeof(scm_timestamping)) || stamp)
                continue;
            scm_timestamping ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            // ts[0] carries the software stamp; when it is all zero the kernel put no software
            // stamp in this message.
            if (ts.ts[0].tv_sec != 0 || ts.ts[0].tv_nsec != 0)
                stamp = ns_of(ts.ts[0]);
        }
    }
    return stamp;
}

} // namespace orvane::t0
