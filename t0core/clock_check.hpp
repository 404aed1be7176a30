// The board clock and the PC clock held against each other, each with its
// bound against true time: whether their measured offset lies within the
// two bounds, and beyond them, which clock the evidence names. Written once
// for zeromark's record and warning, brdoffset and the monitor's metrics;
// brdoffset(1) gives the rules.
#ifndef ORVANE_T0CORE_CLOCK_CHECK_HPP
#define ORVANE_T0CORE_CLOCK_CHECK_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc_clock.hpp"

namespace orvane::t0 {

// How far a clock's date may lie from true time, and where that figure
// comes from: "configured" or "default" (the board: the lab's time-code
// accuracy plus the board's resolution), "kernel" (the PC: the kernel's
// maximum error). Without a bound, the source says why: "no_sync" (the
// board follows no time code, the kernel calls the PC clock unsynchronised)
// or "unreadable" (the kernel would not give the PC clock's state).
struct clock_bound {
    std::optional<std::int64_t> ns;
    std::string_view source;
};

// What the lab's time-code source and the board's decoding of it promise
// together, against true time.
struct time_code_accuracy {
    std::int64_t ns = 0;
    bool configured = false; // false: the default
};
// The default: a time-code generator that follows UTC within a microsecond
// (GPS-disciplined), decoded within a few (t0record(5) gives the reasons).
inline constexpr std::int64_t default_time_code_accuracy_ns = 10'000;

// The board's bound for a time it gave with the sync flag `sync`.
clock_bound board_bound(bool sync, const time_code_accuracy &accuracy);
// The PC clock's bound: the kernel's maximum error while it calls the
// clock synchronised.
clock_bound pc_bound(const pc_clock_reading &reading);

enum class verdict { agree, pc, board, time_code_or_board, undecided };
// "agree", "pc", "board", "time_code_or_board", "undecided".
std::string_view word(verdict v) noexcept;

// What the size of a disagreement points to.
enum class hint { none, zone, year, leap_second };
// "zone", "year", "leap second"; "" for none.
std::string_view word(hint h) noexcept;

struct clock_check {
    clock_bound board, pc;
    // The offset less its uncertainty beyond the sum of the two bounds;
    // none where a clock has no bound to hold it against.
    std::optional<bool> disagree;
    verdict judged = verdict::undecided;
    enum hint points_to = hint::none;
};

// The judgement of an offset measured between the two clocks (board minus
// PC, true within +- uncertainty_ns).
clock_check check_clocks(std::int64_t offset_ns, std::int64_t uncertainty_ns, const clock_bound &board,
                         const clock_bound &pc);

// What a disagreement beyond the bounds is called wherever it is said.
inline constexpr const char *disagreement = "the board and PC clocks disagree beyond their bounds";

// The judgement in words, for a person: "WORD: WHY" and where there is a
// hint, "; ...: likely ...".
std::string explanation(const clock_check &c);

} // namespace orvane::t0

#endif
