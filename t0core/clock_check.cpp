#include "clock_check.hpp"

#include "board_time.hpp"

namespace orvane::t0 {
namespace {

// Sums and products of bounds and offsets that any 64-bit figures give,
// without overflow.
using wide = __int128;

// One figure "far" wider or tighter than another: an order of magnitude.
constexpr wide far = 10;

constexpr wide second_ns = 1'000'000'000;
constexpr wide hour_ns = 3600 * second_ns;
constexpr wide day_ns = 24 * hour_ns;

wide magnitude(wide v)
{
    return v < 0 ? -v : v;
}

// Whether offset lies within tolerance of a whole number of units, from 1
// to most either way. Only where the tolerance is far tighter than the
// unit: a looser one comes within reach of a whole unit by chance.
bool whole_units(wide offset, wide tolerance, wide unit, wide most)
{
    if (tolerance * far > unit)
        return false;
    const wide n = (offset + (offset < 0 ? -unit : unit) / 2) / unit; // nearest
    return n != 0 && magnitude(n) <= most && magnitude(offset - n * unit) <= tolerance;
}

// A whole year (365 or 366 days, the board's year set wrong keeps the day
// of the year), a whole number of hours as far as civil zones lie from UTC,
// a whole number of seconds under a minute (one leap second, or the 18 or
// 37 of a time code in GPS or TAI time).
hint hint_of(wide offset, wide tolerance)
{
    if (whole_units(offset, tolerance, 365 * day_ns, 1) || whole_units(offset, tolerance, 366 * day_ns, 1))
        return hint::year;
    if (whole_units(offset, tolerance, hour_ns, 14))
        return hint::zone;
    if (whole_units(offset, tolerance, second_ns, 59))
        return hint::leap_second;
    return hint::none;
}

} // namespace

clock_bound board_bound(bool sync, const time_code_accuracy &accuracy)
{
    if (!sync)
        return {std::nullopt, "no_sync"};
    return {accuracy.ns + board_resolution_ns, accuracy.configured ? "configured" : "default"};
}

clock_bound pc_bound(const pc_clock_reading &reading)
{
    if (!reading.state || reading.state->maximum_error_ns < 0)
        return {std::nullopt, "unreadable"};
    if (!reading.state->sync)
        return {std::nullopt, "no_sync"};
    return {reading.state->maximum_error_ns, "kernel"};
}

std::string_view word(verdict v) noexcept
{
    switch (v) {
    case verdict::agree:
        return "agree";
    case verdict::pc:
        return "pc";
    case verdict::board:
        return "board";
    case verdict::time_code_or_board:
        return "time_code_or_board";
    case verdict::undecided:
        return "undecided";
    }
    return "undecided";
}

std::string_view word(hint h) noexcept
{
    switch (h) {
    case hint::zone:
        return "zone";
    case hint::year:
        return "year";
    case hint::leap_second:
        return "leap second";
    case hint::none:
        return "";
    }
    return "";
}

clock_check check_clocks(std::int64_t offset_ns, std::int64_t uncertainty_ns, const clock_bound &board,
                         const clock_bound &pc)
{
    clock_check c;
    c.board = board;
    c.pc = pc;
    if (!board.ns || !pc.ns) {
        // Without a bound on one side the offset proves nothing against
        // it; that clock is the one to distrust.
        c.judged = board.ns ? verdict::pc : pc.ns ? verdict::board : verdict::undecided;
        return c;
    }
    const wide offset = offset_ns, bounds = wide{*board.ns} + *pc.ns;
    // The least the true offset can be.
    const wide apart = magnitude(offset) - uncertainty_ns;
    c.disagree = apart > bounds;
    if (!*c.disagree) {
        c.judged = verdict::agree;
        return c;
    }
    if (wide{*pc.ns} * far <= apart)
        c.judged = verdict::time_code_or_board;
    else if (wide{*pc.ns} >= wide{*board.ns} * far)
        c.judged = verdict::pc;
    else
        c.judged = verdict::undecided;
    c.points_to = hint_of(offset, bounds + uncertainty_ns);
    return c;
}

std::string explanation(const clock_check &c)
{
    std::string why;
    switch (c.judged) {
    case verdict::agree:
        why = "the offset lies within the two bounds";
        break;
    case verdict::pc:
        why = c.disagree                 ? "the PC clock's bound is far the wider"
              : c.pc.source == "no_sync" ? "the PC clock is not synchronised"
                                         : "the PC clock's state cannot be read";
        break;
    case verdict::board:
        why = "the board does not follow its time code";
        break;
    case verdict::time_code_or_board:
        why = "the PC clock is synchronised far tighter than the disagreement";
        break;
    case verdict::undecided:
        why = c.disagree ? "neither bound is far the tighter" : "neither clock has a bound";
        break;
    }
    std::string text(word(c.judged));
    text += ": " + why;
    switch (c.points_to) {
    case hint::zone:
        text += "; a whole number of hours: likely a zone error";
        break;
    case hint::year:
        text += "; a whole year: likely a wrong year setting";
        break;
    case hint::leap_second:
        text += "; whole seconds: likely a leap second handled differently";
        break;
    case hint::none:
        break;
    }
    return text;
}

} // namespace orvane::t0
