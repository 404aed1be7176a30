#include "ntp_setting.hpp"

#include <gtest/gtest.h>

#include <sys/timex.h>
#include <unistd.h>

namespace zmtest {
namespace {

const char *const ntp_lock = "orvane-tsync-test-ntp.lock";

} // namespace

ntp_setting::ntp_setting() : lock_(ntp_lock)
{
    if (geteuid() != 0) {
        lack_.why = "setting the kernel's NTP state needs root";
        return;
    }
    before_ = read_ntp_state();
    since_ = monotonic_s();
    if (!before_) {
        lack_.why = "the kernel does not give its NTP state here";
        return;
    }
    // A daemon that disciplines the clock would overwrite the state the
    // test sets, and the test would put back an old one of the daemon's.
    if ((before_->status & STA_UNSYNC) == 0) {
        lack_.why = "a time daemon disciplines the PC clock here (the kernel calls it synchronised)";
        return;
    }
    // Set as it is: a kernel that refuses (a container without
    // CAP_SYS_TIME) refuses here, before anything changed.
    if (!write_ntp_state(aged(*before_, 0)).empty())
        lack_.why = "the kernel's NTP state cannot be set here (a container?)";
}

void ntp_setting::set(const ntp_state &s)
{
    ASSERT_TRUE(lack_.why.empty()) << lack_.why;
    if (!guarded_) {
        guard(change::ntp, "adjtimex", text_of(*before_));
        guarded_ = true;
    }
    const std::string why = write_ntp_state(s);
    ASSERT_EQ(why, "");
}

ntp_setting::~ntp_setting()
{
    if (!guarded_)
        return;
    // Left to the guard when it fails here: it tries again at the end.
    std::string why = write_ntp_state(aged(*before_, monotonic_s() - since_ + 1));
    if (why.empty())
        why = unguard(change::ntp, "adjtimex");
    if (!why.empty())
        ADD_FAILURE() << why;
}

void expect_as_before(const ntp_state &before, long since)
{
    const auto after = ntp_state_at_rest();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, before.status);
    EXPECT_EQ(after->estimated_error_us, before.estimated_error_us);
    EXPECT_GE(after->maximum_error_us, before.maximum_error_us);
    EXPECT_LE(after->maximum_error_us, aged(before, monotonic_s() - since + 1).maximum_error_us);
}

std::optional<ntp_state> ntp_state_at_rest()
{
    const machine_lock lock(ntp_lock);
    return read_ntp_state();
}

} // namespace zmtest
