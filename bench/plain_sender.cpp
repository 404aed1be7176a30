// The plainest possible T0 sender, the yardstick of the send-path bench:
// read the clock, sendto on an unconnected socket. Prints the clock reading
// (ns since 1970) after the send.
//   t0bench_plain ADDRESS
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

#include "clock.hpp"
#include "motherboard_port.hpp"
#include "orvane_core.hpp"

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(orvane::motherboard_port);
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1)
        return 2;
    const auto msg = core::syst::commands::t0_cal::new_msg(1);
    const std::int64_t now = orvane::realtime_ns();
    if (sendto(fd, msg.bytes.data(), msg.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
        return 1;
    std::printf("%lld\n", static_cast<long long>(now));
    return 0;
}
