// Only the two clock readings and the board call lie inside a bracket;
// conversions and checks come after all samples.
#include "offset.hpp"

#include <vector>

#include "clock.hpp"
#include "errors.hpp"

namespace orvane::t0 {
namespace {

struct sample {
    std::int64_t before_ns = 0, after_ns = 0;
    BoardTime board{};
};

// a - b in ns, where that fits 64 bits.
std::optional<std::int64_t> difference_ns(civil::instant a, std::int64_t b_ns)
{
    const civil::instant b = civil::plus_ns(0, b_ns);
    std::int64_t s = 0, d = 0;
    if (__builtin_sub_overflow(a.seconds, b.seconds, &s))
        return std::nullopt;
    const auto whole = civil::ns_of({s, 0});
    if (!whole || __builtin_add_overflow(*whole, std::int64_t{a.nanoseconds} - b.nanoseconds, &d))
        return std::nullopt;
    return d;
}

} // namespace

offset_measurement measure_offset(const board &b, int samples, zone z)
{
    std::vector<sample> taken(static_cast<std::size_t>(samples));
    for (auto &s : taken) {
        s.before_ns = realtime_ns();
        const TSYNC_ERROR rc = TSYNC_HW_getTime(b.get(), &s.board);
        s.after_ns = realtime_ns();
        if (rc != TSYNC_SUCCESS)
            throw b.failed("TSYNC_HW_getTime", rc);
    }

    offset_measurement m;
    m.samples = samples;
    bool any = false;
    std::int64_t low = 0, high = 0;
    for (const auto &s : taken) {
        const std::int64_t delay = s.after_ns - s.before_ns;
        const civil::instant board = board_instant(s.board, z);
        // A bracket the PC clock stepped back in says nothing.
        if (delay < 0)
            continue;
        // Board time minus the midpoint, the half taken downwards; the
        // uncertainty rounds upwards to cover it.
        const auto apart = difference_ns(board, s.before_ns);
        if (!apart || *apart < INT64_MIN + delay)
            throw failure("the board clock and the PC clock are too far apart to measure in nanoseconds");
        const std::int64_t offset = *apart - delay / 2;
        if (!any || delay < m.delay_ns) {
            m.delay_ns = delay;
            m.offset_ns = offset;
            m.board = board;
            m.board_ns = civil::ns_of(board);
            m.pc_ns = s.before_ns;
            m.sync = s.board.sync != 0;
        }
        low = any && low < offset ? low : offset;
        high = any && high > offset ? high : offset;
        any = true;
    }
    if (!any)
        throw failure("the PC clock went backwards during every sample");
    m.spread_ns = high - low;
    m.uncertainty_ns = (m.delay_ns + 1) / 2 + board_resolution_ns;
    return m;
}

offset_measurement measure_board(std::int32_t index, int samples, zone z)
{
    board b;
    b.open_or_throw(index);
    const offset_measurement m = measure_offset(b, samples, z);
    b.close_or_throw();
    return m;
}

} // namespace orvane::t0
