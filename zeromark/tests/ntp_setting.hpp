// The kernel's NTP state of the PC clock (machine_guard.hpp's ntp_state)
// set for a test and put back after it, also when the test fails, and by
// the process's guard when the test is killed. Machine-wide: a test holding
// it runs alone (ctest RUN_SERIAL), and holds the machine's lock for it, so
// that test runs from two checkouts take turns.
#ifndef ORVANE_ZEROMARK_TESTS_NTP_SETTING_HPP
#define ORVANE_ZEROMARK_TESTS_NTP_SETTING_HPP

#include <optional>

#include "classic_open.hpp"
#include "machine_guard.hpp"
#include "testsupport.hpp"

namespace zmtest {

class ntp_setting {
  public:
    // Takes the lock and reads the state as it is.
    ntp_setting();
    ~ntp_setting();
    ntp_setting(const ntp_setting &) = delete;
    ntp_setting &operator=(const ntp_setting &) = delete;

    // Why the state cannot be set here, if it cannot (for TEST_NEEDS).
    const testsupport::missing &lack() const { return lack_; }
    // Sets it, the guard told first; fails the test when the kernel refuses.
    void set(const ntp_state &s);
    // The state when the test took it.
    const ntp_state &before() const { return *before_; }

  private:
    machine_lock lock_; // first taken, last let go
    std::optional<ntp_state> before_;
    long since_ = 0; // when it was read, in seconds of CLOCK_MONOTONIC
    bool guarded_ = false;
    testsupport::missing lack_;
};

// The state as it is when no test holds it (read under the lock).
std::optional<ntp_state> ntp_state_at_rest();

// Checks that the state at rest is before, taken at since (monotonic_s),
// as the kernel holds it now: the status word and the estimated error as
// they were, the maximum error grown no more than the kernel grows it.
void expect_as_before(const ntp_state &before, long since);

} // namespace zmtest

#endif
