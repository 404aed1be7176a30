// Human-readable views of a board, for tsyncemu.
#ifndef ORVANE_EMULATOR_BOARD_VIEWS_HPP
#define ORVANE_EMULATOR_BOARD_VIEWS_HPP

#include "board.hpp"

#include <cstdint>
#include <string>

namespace emu {

// "2026 345 12:00:00.000000000 sync 1" (raw fields, never range-checked).
std::string stamp_text(const stamp &s);
// "HW_getTime answers 10 after 2 calls, 3 times" / "..., always".
std::string fault_text(const fault_rule &f);
// The whole state (tsyncemu show), at system realtime now_ns.
std::string show_text(const board &b, std::int64_t now_ns);
// One line per LED operation (tsyncemu leds).
std::string led_log_text(const board &b);
// One line per logged driver call, oldest first (tsyncemu calls).
std::string call_log_text(const board &b);

} // namespace emu

#endif
