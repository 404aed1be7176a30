// Offset measurement. Only the two clock readings and the board call lie
// inside a bracket; conversions and checks come after all samples.
#include "offset.hpp"

#include <vector>

#include "clock.hpp"
#include "driver_calls.hpp"
#include "errors.hpp"

namespace timing {
namespace {

struct sample {
    std::int64_t before_ns = 0, after_ns = 0;
    BoardTime board{};
};

} // namespace

offset_measurement measure_offset(TSYNC_BoardHandle board, int samples, zone z)
{
    std::vector<sample> taken(static_cast<std::size_t>(samples));
    for (auto &s : taken) {
        s.before_ns = orvane::realtime_ns();
        const TSYNC_ERROR rc = TSYNC_HW_getTime(board, &s.board);
        s.after_ns = orvane::realtime_ns();
        if (rc != TSYNC_SUCCESS)
            throw driver_failure("TSYNC_HW_getTime", rc);
    }

    offset_measurement m;
    m.samples = samples;
    bool any = false;
    std::int64_t low = 0, high = 0;
    for (const auto &s : taken) {
        const std::int64_t delay = s.after_ns - s.before_ns;
        const std::int64_t board_ns = board_instant(s.board, z);
        // A bracket the PC clock stepped back in says nothing.
        if (delay < 0)
            continue;
        // Board time minus the midpoint, the half taken downwards; the
        // uncertainty rounds upwards to cover it.
        const std::int64_t offset = board_ns - s.before_ns - delay / 2;
        if (!any || delay < m.delay_ns) {
            m.delay_ns = delay;
            m.offset_ns = offset;
            m.board_ns = board_ns;
            m.pc_ns = s.before_ns;
            m.sync = s.board.sync != 0;
        }
        low = any && low < offset ? low : offset;
        high = any && high > offset ? high : offset;
        any = true;
    }
    if (!any)
        throw orvane::failure("the PC clock went backwards during every sample");
    m.spread_ns = high - low;
    m.uncertainty_ns = (m.delay_ns + 1) / 2 + board_resolution_ns;
    return m;
}

} // namespace timing
