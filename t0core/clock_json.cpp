/*
 * Writes clock-check results into a JSON object under fixed keys, putting null wherever a reading,
 * bound or judgement is absent so that each key is written either way.
 */
#include "clock_json.hpp"

namespace orvane::t0 {

void put_pc_clock(json::value &object, const std::optional<pc_clock_reading> &reading)
{
    // Both a missing reading and a reading without a kernel state give a null pc_clock.
    if (!reading || !reading->state) {
        object["pc_clock"] = nullptr;
        return;
    }
    const pc_clock_state &s = *reading->state;
    object["pc_clock"] = {{"sync", s.sync},
                          {"status", s.status},
                          {"estimated_error_ns", s.estimated_error_ns},
                          {"maximum_error_ns", s.maximum_error_ns},
                          {"tai_offset_s", s.tai_offset_s}};
}

void put_bound(json::value &object, const std::string &name, const std::optional<clock_bound> &bound)
{
    object[name + "_bound_ns"] = json::nullable(bound ? bound->ns : std::nullopt);
    object[name + "_bound_source"] = bound ? json::value(std::string(bound->source)) : json::value(nullptr);
}

void put_judgement(json::value &object, const std::optional<clock_check> &check)
{
    // Without a check, all three judgement keys are still written, each as null.
    if (!check) {
        for (const char *name : {"disagree", "verdict", "hint"})
            object[name] = nullptr;
        return;
    }
    object["disagree"] = json::nullable(check->disagree);
    object["verdict"] = std::string(word(check->judged));
    // hint::none is written as null, not as its empty word.
    object["hint"] =
        check->points_to == hint::none ? json::value(nullptr) : json::value(std::string(word(check->points_to)));
}

} // namespace orvane::t0
