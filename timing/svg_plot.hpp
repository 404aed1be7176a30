// The pictures of the T0 trigger's latency, drawn alike: a survey's shots
// (latency per shot above, a histogram below, the window drawn in both)
// and the T0 record's runs (latency per run over time). Each point carries
// its uncertainty as an error bar; what has no latency (a shot without a
// stamp, a run that dated nothing) sits in a band of its own below the
// chart; a legend names every mark. Plain SVG 1.1 that any browser opens.
#ifndef ORVANE_TIMING_SVG_PLOT_HPP
#define ORVANE_TIMING_SVG_PLOT_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "survey.hpp"

namespace timing {

// The picture's heading: the title (what, where, when, the median) and a
// line under it.
struct plot_heading {
    std::string title, subtitle;
};

// One shot of a survey: its latency in ns, none without a stamp, and how
// sure that is.
struct shot_point {
    std::optional<std::int64_t> latency_ns;
    std::int64_t uncertainty_ns = 0;
};

// shots[i] is shot i + 1. A shot outside the window is marked apart.
std::string survey_plot(const std::vector<shot_point> &shots, const std::optional<latency_window> &window,
                        const plot_heading &heading);

// One run of the T0 record.
struct run_point {
    std::int64_t time_ns = 0;               // when the run ended
    std::optional<std::int64_t> latency_ns; // none: the run measured none
    std::int64_t uncertainty_ns = 0;
    bool emulated = false;
    std::string label; // what its tooltip says after the time ("dated, status 0")
};

// The runs over time, lab runs and emulated ones marked apart.
std::string record_plot(const std::vector<run_point> &runs, const plot_heading &heading);

} // namespace timing

#endif
