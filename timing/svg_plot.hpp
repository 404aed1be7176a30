// The survey's picture: latency per shot above, a histogram below, the
// window drawn in both. Plain SVG 1.1 that any browser opens.
#ifndef ORVANE_TIMING_SVG_PLOT_HPP
#define ORVANE_TIMING_SVG_PLOT_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "survey.hpp"

namespace timing {

// latency[i]: shot i + 1's latency in ns, none for a shot without a stamp.
std::string latency_plot(const std::vector<std::optional<std::int64_t>> &latency,
                         const std::optional<latency_window> &window, const std::string &title);

} // namespace timing

#endif
