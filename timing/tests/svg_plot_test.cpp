// The survey's picture at the ends of what it accepts: windows and
// latencies across the whole 64-bit range, a single value, all equal. The
// picture is well-formed with every shot in it and no figure that is not a
// number; the sanitizer build finds any overflow on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "svg_plot.hpp"
#include "timing_support.hpp"

namespace {

using timing::latency_window;

struct window_case {
    std::string name;
    std::optional<latency_window> window;
};
void PrintTo(const window_case &c, std::ostream *os)
{
    *os << c.name;
}

struct series_case {
    std::string name;
    std::vector<std::optional<std::int64_t>> latency;
};
void PrintTo(const series_case &c, std::ostream *os)
{
    *os << c.name;
}

class latency_plot_extremes : public testing::TestWithParam<std::tuple<window_case, series_case>> {};

TEST_P(latency_plot_extremes, draws_a_well_formed_picture)
{
    const auto &[w, s] = GetParam();
    const std::string svg = timing::latency_plot(s.latency, w.window, "extremes");
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "plot.svg", svg);
    int points = 0, missing = 0;
    for (const auto &l : s.latency)
        ++(l ? points : missing);
    EXPECT_EQ(timing_test::svg_parts(dir / "plot.svg"), "{http://www.w3.org/2000/svg}svg " + std::to_string(points) +
                                                            " " + std::to_string(missing) + " " +
                                                            (w.window ? "2" : "0"));
    EXPECT_FALSE(std::regex_search(svg, std::regex("=\"[^\"]*(nan|inf)", std::regex::icase)))
        << "a figure that is not a number:\n"
        << svg;
}

constexpr std::int64_t lowest = INT64_MIN + 1; // what --window accepts
constexpr std::int64_t least = INT64_MIN, most = INT64_MAX;

INSTANTIATE_TEST_SUITE_P(
    ranges, latency_plot_extremes,
    testing::Combine(testing::Values(window_case{"no_window", std::nullopt},
                                     window_case{"widest_window", latency_window{lowest, most}},
                                     window_case{"window_at_the_top", latency_window{most, most}},
                                     window_case{"window_at_the_bottom", latency_window{lowest, lowest}},
                                     window_case{"zero_window", latency_window{0, 0}}),
                     testing::Values(series_case{"no_shots", {}},
                                     series_case{"no_stamps", {std::nullopt, std::nullopt}},
                                     series_case{"single_highest", {most}}, series_case{"single_lowest", {least}},
                                     series_case{"both_ends", {least, std::nullopt, most, 0}},
                                     series_case{"all_equal", {250'000, 250'000, 250'000}},
                                     series_case{"all_equal_highest", {most, most}})),
    [](const auto &p) { return std::get<0>(p.param).name + "_" + std::get<1>(p.param).name; });

} // namespace
