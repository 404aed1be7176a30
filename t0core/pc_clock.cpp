/*
 * Reads the kernel's clock discipline state through a file-scope function pointer that tests can
 * replace. read_pc_clock passes modes 0 so nothing is changed. A negative return becomes a refusal
 * text built from errno. Otherwise the microsecond error figures are turned into nanoseconds,
 * clamped to 64 bits.
 */
#include "pc_clock.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/timex.h>

namespace orvane::t0 {
namespace {

int query_kernel(timex *t)
{
    return ::adjtimex(t);
}

kernel_clock_query current_query = query_kernel;

// The kernel's microseconds (a long, any value root gave) in nanoseconds,
// held within 64 bits.
std::int64_t ns_of_us(long us) noexcept
{
    // Any value beyond limit (about 9.2e15 us) would overflow when multiplied by 1000, so it
    // saturates at the int64 bound instead.
    constexpr long limit = std::numeric_limits<std::int64_t>::max() / 1000;
    if (us > limit)
        return std::numeric_limits<std::int64_t>::max();
    if (us < -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(us) * 1000;
}

} // namespace

pc_clock_reading read_pc_clock()
{
    timex t{};
    t.modes = 0; // read only
    pc_clock_reading r;
    // A non-negative return is the kernel's clock state and counts as an answer; only a negative
    // one is a refusal.
    if (current_query(&t) < 0) {
        r.refused = std::string("adjtimex: ") + std::strerror(errno);
        return r;
    }
    pc_clock_state s;
    // Sync rests on STA_UNSYNC alone; the clock state returned by the query is not used.
    s.sync = (t.status & STA_UNSYNC) == 0;
    s.status = t.status;
    s.estimated_error_ns = ns_of_us(t.esterror);
    s.maximum_error_ns = ns_of_us(t.maxerror);
    s.tai_offset_s = t.tai;
    r.state = s;
    return r;
}

kernel_clock_query replace_kernel_clock_query(kernel_clock_query query) noexcept
{
    // A plain swap of the file-scope pointer: the caller restores the kernel query by passing back
    // what this returns.
    const kernel_clock_query previous = current_query;
    current_query = query;
    return previous;
}

} // namespace orvane::t0
