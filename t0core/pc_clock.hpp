// The PC clock's own state, as the kernel keeps it for the NTP or PTP
// daemon that disciplines it (adjtimex(2), read without changing anything,
// which needs no privilege): whether it calls the clock synchronised, and
// its estimated and maximum error. What the T0 file's PC date and the
// offset measurements are worth against true time rests on it.
#ifndef ORVANE_T0CORE_PC_CLOCK_HPP
#define ORVANE_T0CORE_PC_CLOCK_HPP

#include <cstdint>
#include <optional>
#include <string>

struct timex;

namespace orvane::t0 {

struct pc_clock_state {
    bool sync = false;                   // STA_UNSYNC clear: a daemon disciplines the clock
    std::int32_t status = 0;             // the kernel's status word (STA_*), as it gives it
    std::int64_t estimated_error_ns = 0; // the kernel's figures, given in microseconds
    std::int64_t maximum_error_ns = 0;
    std::int32_t tai_offset_s = 0; // TAI minus UTC, 0 where no daemon set it
};

// The kernel's answer; none, with why, where it refused to give one (a
// sandbox's system call filter).
struct pc_clock_reading {
    std::optional<pc_clock_state> state;
    std::string refused;
};

// Reads the state now; a refusal is an answer, not a failure.
pc_clock_reading read_pc_clock();

// The one way to the kernel: adjtimex(2) with no modes, returning the
// clock state or -1 with errno. In-process tests put a query of their own
// in its place; the previous one comes back.
using kernel_clock_query = int (*)(timex *);
kernel_clock_query replace_kernel_clock_query(kernel_clock_query query) noexcept;

} // namespace orvane::t0

#endif
