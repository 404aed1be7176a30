// Edges reach the board image one at a time, each at its own instant, so
// that a board read in between sees the store as the real board would.
#include "pulse.hpp"

#include <ctime>

#include "clock.hpp"
#include "board.hpp"

namespace mbemu {
namespace {

std::string status_text(emu::access_status s)
{
    switch (s) {
    case emu::access_status::missing: return "no board image";
    case emu::access_status::access: return "board image not accessible";
    case emu::access_status::corrupt: return "board image corrupt";
    case emu::access_status::version: return "board image of an unknown version";
    case emu::access_status::device: return "a device node, not a board image";
    }
    return "board image not usable";
}

std::string emit_edge(const std::string &image, int input, emu::edge direction, std::int64_t realtime_ns)
{
    orvane::sleep_until(CLOCK_REALTIME, realtime_ns);
    emu::edge_outcome outcome{};
    try {
        emu::update_image(image, [&](emu::board &b) {
            outcome = emu::apply_edge(b, input, direction, emu::board_time_at(b, realtime_ns));
            return outcome == emu::edge_outcome::taken || outcome == emu::edge_outcome::lost_full;
        });
    } catch (const emu::board_failure &e) {
        return "not applied: " + status_text(e.status()) + " (" + e.what() + ")";
    }
    return std::string(emu::edge_outcome_text(outcome));
}

} // namespace

std::string emit_pulse(const std::string &image, int input, std::int64_t rising_ns, std::int64_t width_ns)
{
    std::string text = "rising edge: " + emit_edge(image, input, emu::edge_rising, rising_ns);
    text += "; falling edge: " + emit_edge(image, input, emu::edge_falling, rising_ns + width_ns);
    return text;
}

} // namespace mbemu
