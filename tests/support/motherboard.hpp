// A stand-in motherboard for the tests: a UDP listener on zeromark's fixed
// port 55555 of a loopback address of the process's own, that notes the
// kernel receive time of every datagram and can act on the board when one
// arrives.
#ifndef ORVANE_TESTSUPPORT_MOTHERBOARD_HPP
#define ORVANE_TESTSUPPORT_MOTHERBOARD_HPP

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct received {
    std::int64_t realtime_ns = 0; // kernel receive time
    std::string bytes;
};

class motherboard {
public:
    // Listens on address:55555 (by default own_loopback_address()); throws
    // when that is taken, naming it.
    explicit motherboard(std::function<void(const received &)> on_receive = {}, std::string address = {});
    ~motherboard();
    motherboard(const motherboard &) = delete;
    motherboard &operator=(const motherboard &) = delete;

    const std::string &address() const { return address_; }

    // Stops listening (waiting for a last datagram in flight) and returns
    // all that arrived.
    std::vector<received> finish();

private:
    void loop();

    std::string address_;
    int fd_ = -1;
    std::function<void(const received &)> on_receive_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<received> got_;
    std::thread thread_;
};

} // namespace testsupport

#endif
