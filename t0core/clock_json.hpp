// The clocks' state and judgement as the JSON of brdoffset and of the T0
// record give them, in the same keys (brdoffset(1), t0record(5)).
#ifndef ORVANE_T0CORE_CLOCK_JSON_HPP
#define ORVANE_T0CORE_CLOCK_JSON_HPP

#include <optional>
#include <string>

#include "clock_check.hpp"
#include "json.hpp"

namespace orvane::t0 {

// "pc_clock": the kernel's state ("sync", "status", "estimated_error_ns",
// "maximum_error_ns", "tai_offset_s"); null where it was not read or the
// kernel refused it.
void put_pc_clock(json::value &object, const std::optional<pc_clock_reading> &reading);

// "NAME_bound_ns" and "NAME_bound_source"; both null without a bound to
// speak of (no date).
void put_bound(json::value &object, const std::string &name, const std::optional<clock_bound> &bound);

// "disagree", "verdict" and "hint"; all null without a judgement.
void put_judgement(json::value &object, const std::optional<clock_check> &check);

} // namespace orvane::t0

#endif
