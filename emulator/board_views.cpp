/*
 * Renders an emulated board's state as readable text: one line per stamp, a sentence per fault
 * rule, a full status report at a given realtime, and the LED and call logs one entry per line.
 * show_text builds on stamp_text and fault_text, and on board_time_at and stamp_of for the current
 * board time. Nothing here changes the board.
 */
#include "board_views.hpp"
#include "textutil.hpp"

#include <cstdio>
#include <sstream>

#include "civil.hpp"

namespace emu {

std::string stamp_text(const stamp &s)
{
    char buf[128];
    // Day of year is padded to three digits and nanoseconds to nine, so the fraction reads as a
    // decimal: ns 5000 prints .000005000. 128 bytes hold seven ten-digit values and the fixed
    // text.
    std::snprintf(buf, sizeof buf, "%u %03u %02u:%02u:%02u.%09u sync %u", s.year, s.doy, s.hour, s.minute, s.second,
                  s.ns, s.sync);
    return buf;
}

std::string fault_text(const fault_rule &f)
{
    std::string t = std::string(op_name(f.operation)) + " answers " + std::to_string(f.rc);
    // Skip 1 and count 2 give "GI_setEdge answers 10 after 1 more call, 2 times"; no count gives
    // ", always".
    if (f.skip)
        t += " after " + std::to_string(f.skip) + " more call" + (f.skip == 1 ? "" : "s");
    if (f.count)
        t += ", " + std::to_string(*f.count) + " time" + (*f.count == 1 ? "" : "s");
    else
        t += ", always";
    return t;
}

namespace {
// Modes above led_mode_max print as unknown.
const char *led_mode_text(std::uint32_t m)
{
    switch (m) {
    case 0: return "board: sync status";
    case 1: return "board: time-stamp activity";
    case 2: return "board: 1PPS";
    case 3: return "board: reference activity";
    case 4: return "host-controlled";
    default: return "unknown";
    }
}
} // namespace

std::string show_text(const board &b, std::int64_t now_ns)
{
    std::ostringstream o;
    // Board time is computed once from now_ns, so the clock line and the board-time line agree.
    std::int64_t t = board_time_at(b, now_ns);
    if (b.clock.frozen)
        o << "clock: frozen at " << orvane::civil::utc_text(b.clock.frozen_utc_ns) << " UTC\n";
    else
        o << "clock: system clock " << (b.clock.offset_ns < 0 ? "" : "+") << b.clock.offset_ns << " ns, now "
          << orvane::civil::utc_text(t) << " UTC\n";
    o << "board time: " << stamp_text(stamp_of(b, t)) << "\n";
    o << "sync: " << b.sync << (b.sync ? " (synchronised)" : " (not synchronised)") << "\n";
    o << "year: " << b.year << (b.year ? "" : " (never set)") << "\n";
    o << "hardware time-stamping: " << on_off_word(b.hw_ts_enabled) << "\n";
    for (std::size_t i = 0; i < b.inputs.size(); ++i)
        o << "input " << i << ": edge " << edge_word(b.inputs[i].edge) << ", time-stamping "
          << on_off_word(b.inputs[i].ts_enabled) << "\n";
    for (std::size_t i = 0; i < b.leds.size(); ++i) {
        o << "led " << i << ": mode " << b.leds[i].mode << " (" << led_mode_text(b.leds[i].mode) << "), state "
          << b.leds[i].state;
        // lit or dark is shown only in host mode, the one in which the LED follows the state set
        // through EC_setState.
        if (b.leds[i].mode == led_mode_host)
            o << (b.leds[i].state ? " (lit)" : " (dark)");
        o << "\n";
    }
    o << "led operations: " << b.led_log.size() << "\n";
    o << "store: " << b.store.size() << " of " << store_capacity << " stamps\n";
    std::size_t n = 0;
    for (const auto &s : b.store)
        o << "  " << n++ << ": " << stamp_text(s) << "\n";
    o << "lost: " << b.lost << "\n";
    if (b.faults.empty())
        o << "faults: none\n";
    else
        o << "faults: " << b.faults.size() << "\n";
    for (const auto &f : b.faults)
        o << "  " << fault_text(f) << "\n";
    o << "open handles: " << b.open_handles << "\n";
    o << "calls logged: " << b.calls.size() << "\n";
    return o.str();
}

std::string led_log_text(const board &b)
{
    std::ostringstream o;
    for (const auto &e : b.led_log)
        o << orvane::civil::utc_text(e.realtime_ns) << " UTC (" << e.realtime_ns << ") " << op_name(e.operation)
          << " led " << e.led << (e.operation == op::EC_setMode ? " mode " : " state ") << e.value << " rc " << e.rc
          << "\n";
    return o.str();
}

std::string call_log_text(const board &b)
{
    std::ostringstream o;
    for (const auto &c : b.calls) {
        o << op_name(c.operation);
        if (!c.args.empty())
            o << ' ' << escape_line(c.args);
        o << " -> rc " << c.rc << "\n";
    }
    return o.str();
}

} // namespace emu
