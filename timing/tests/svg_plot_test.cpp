// The pictures at the ends of what they take: windows, latencies,
// uncertainties and times across the whole 64-bit range, a single value,
// all equal. The picture is well-formed with every shot or run in it and no
// figure that is not a number; the sanitizer build finds any overflow on
// the way.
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

// Each window case is crossed with every series case. With nullopt, survey_plot gets no window, so
// no stamped shot can count as outside, and the last figure svg_parts is expected to give is 0
// rather than 2.
struct window_case {
    std::string name;
    std::optional<latency_window> window;
};
// Googletest finds this overload by argument-dependent lookup and uses it when it prints a
// parameter in a failure message. Only the name is printed, so a failure names its case and does
// not dump the series.
void PrintTo(const window_case &c, std::ostream *os)
{
    *os << c.name;
}

// A nullopt latency is a shot without a stamp. The one uncertainty applies to every shot of the
// series, so the widest_uncertainty and no_uncertainty cases change it for all of them together.
struct series_case {
    std::string name;
    std::vector<std::optional<std::int64_t>> latency;
    std::int64_t uncertainty = 15'000; // of each shot
};
void PrintTo(const series_case &c, std::ostream *os)
{
    *os << c.name;
}

// Combine yields 5 windows × 9 series = 45 instances, each drawn and checked on its own.
class latency_plot_extremes : public testing::TestWithParam<std::tuple<window_case, series_case>> {};

TEST_P(latency_plot_extremes, draws_a_well_formed_picture)
{
    const auto &[w, s] = GetParam();
    std::vector<timing::shot_point> shots;
    // Three counts form the expectation. points counts stamped shots, missing counts unstamped
    // ones, and outside counts stamped shots that fall outside a given window.
    int points = 0, missing = 0, outside = 0;
    for (const auto &l : s.latency) {
        shots.push_back({l, s.uncertainty});
        // The conditional expression yields a reference to one of the two counters, so exactly one
        // of them is incremented per shot.
        ++(l ? points : missing);
        // The bool adds 0 or 1. Short-circuiting means contains is called only when the shot has a
        // stamp and there is a window.
        outside += l && w.window && !w.window->contains(*l);
    }
    // The pair is the picture's heading: a title, then the subtitle beneath it.
    const std::string svg = timing::survey_plot(shots, w.window, {"extremes", "all of them"});
    testsupport::temp_dir dir;
    // The picture goes to a file because both svg_parts and read_svg read from a path.
    testsupport::write_file(dir / "plot.svg", svg);
    EXPECT_EQ(timing_test::svg_parts(dir / "plot.svg"), "{http://www.w3.org/2000/svg}svg " + std::to_string(points) +
                                                            " " + std::to_string(missing) + " " +
                                                            (w.window ? "2" : "0"));
    const auto read = timing_test::read_svg(dir / "plot.svg");
    EXPECT_EQ(read.count("circle.outside"), outside);
    // Error bars are expected only when the uncertainty is positive, one per stamped shot. With
    // zero uncertainty none are drawn, and unstamped shots never get one.
    EXPECT_EQ(read.count("line.error-bar"), s.uncertainty > 0 ? points : 0);
    // Any attribute value containing nan or inf, in any case, fails the test and prints the whole
    // picture. This covers the cases where the span to scale over is zero, such as a single value
    // or all_equal, and the cases where it covers the whole 64-bit range.
    EXPECT_FALSE(std::regex_search(svg, std::regex("=\"[^\"]*(nan|inf)", std::regex::icase)))
        << "a figure that is not a number:\n"
        << svg;
}

// least, which is one below lowest, is still used as a latency. This lets a shot sit below even
// the lowest window.
constexpr std::int64_t lowest = INT64_MIN + 1; // what --window accepts
constexpr std::int64_t least = INT64_MIN, most = INT64_MAX;

// The generator joins both names, for example no_window_single_lowest. Each case name uses only
// letters and underscores, as test names require.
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
                                     series_case{"all_equal_highest", {most, most}},
                                     series_case{"widest_uncertainty", {0, least, most}, most},
                                     series_case{"no_uncertainty", {250'000, std::nullopt}, 0})),
    [](const auto &p) { return std::get<0>(p.param).name + "_" + std::get<1>(p.param).name; });

// What each shot is drawn as: a point with its error bar, a ring round one
// outside the window, a cross in the band of shots without a stamp; the
// legend names each, and the heading is the caller's.
TEST(survey_plot, marks_each_kind_of_shot_apart)
{
    // Three shots are stamped and two are not. With the window set to 200'000..300'000 ns, only
    // the 900'000 ns shot is outside, which gives 1 ring, 3 points and 3 error bars. The last
    // shot's zero uncertainty draws nothing, because it has no stamp.
    const std::vector<timing::shot_point> shots = {
        {250'000, 15'000}, {std::nullopt, 14'000}, {900'000, 16'000}, {260'000, 15'500}, {std::nullopt, 0}};
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "plot.svg",
                            timing::survey_plot(shots, latency_window{200'000, 300'000}, {"T0 latency on here", "5 shots"}));
    const auto svg = timing_test::read_svg(dir / "plot.svg");
    EXPECT_EQ(svg.count("circle.shot"), 3);
    EXPECT_EQ(svg.count("line.error-bar"), 3);
    EXPECT_EQ(svg.count("circle.outside"), 1);
    EXPECT_EQ(svg.count("path.no-stamp"), 2);
    EXPECT_EQ(svg.count("rect.band"), 1);
    // Nanoseconds are shown as microseconds to three decimals, so 200'000 ns becomes 200.000 µs.
    EXPECT_EQ(svg.legend, (std::vector<std::string>{"latency \u00b1 uncertainty", "outside the window", "no stamp",
                                                    "window 200.000 \u00b5s to 300.000 \u00b5s"}));
    EXPECT_EQ(svg.title, "T0 latency on here");
    EXPECT_EQ(svg.subtitle, "5 shots");
    // The raw text is searched because each shot carries a title element, numbered from 1 in input
    // order. Shot 3 is the 900'000 ns one with 16'000 ns uncertainty, and shot 2 is the first
    // unstamped one.
    const std::string text = testsupport::read_file(dir / "plot.svg");
    EXPECT_NE(text.find("<title>shot 3: 900.000 \u00b5s \u00b1 16.000 \u00b5s, outside the window</title>"),
              std::string::npos);
    EXPECT_NE(text.find("<title>shot 2: no stamp</title>"), std::string::npos);
}

// ---- the record's picture ------------------------------------------------------

struct runs_case {
    std::string name;
    // In the cases below each run is given as a time in nanoseconds, latency_ns, an uncertainty,
    // emulated, and an outcome word.
    std::vector<timing::run_point> runs;
};
void PrintTo(const runs_case &c, std::ostream *os)
{
    *os << c.name;
}

class record_plot_extremes : public testing::TestWithParam<runs_case> {};

TEST_P(record_plot_extremes, draws_a_well_formed_picture)
{
    const runs_case &c = GetParam();
    const std::string svg = timing::record_plot(c.runs, {"record", "runs"});
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "plot.svg", svg);
    int lab = 0, emulated = 0, none = 0;
    // A run without a latency counts as none whether or not it is emulated. Only runs with a
    // latency are split into emulated and lab.
    for (const auto &r : c.runs)
        ++(!r.latency_ns ? none : r.emulated ? emulated : lab);
    const auto read = timing_test::read_svg(dir / "plot.svg");
    EXPECT_EQ(read.root, "{http://www.w3.org/2000/svg}svg");
    EXPECT_EQ(read.count("circle.run"), lab);
    EXPECT_EQ(read.count("circle.emulated"), emulated);
    EXPECT_EQ(read.count("path.no-latency"), none);
    // The legend is expected to have all three entries even for no_runs.
    EXPECT_EQ(read.legend, (std::vector<std::string>{"lab run: latency \u00b1 uncertainty", "emulated run",
                                                     "no latency"}));
    EXPECT_FALSE(std::regex_search(svg, std::regex("=\"[^\"]*(nan|inf)", std::regex::icase)))
        << "a figure that is not a number:\n"
        << svg;
}

constexpr std::int64_t noon = 1796990400LL * 1'000'000'000; // 2026-12-11 12:00 UTC

// One hour is 3'600'000'000'000 ns. In years_apart, 40 × 31'536'000'000'000'000 ns is forty
// 365-day years, about 1.26e18, which keeps the later time near 3.06e18 and below INT64_MAX. The
// case times_at_both_ends instead puts time and latency at both ends of the range.
INSTANTIATE_TEST_SUITE_P(
    runs, record_plot_extremes,
    testing::Values(runs_case{"no_runs", {}}, runs_case{"one_run", {{noon, 253'968, 17'103, false, "dated"}}},
                    runs_case{"none_with_latency",
                              {{noon, std::nullopt, 0, false, "no_stamp"}, {noon + 1, std::nullopt, 0, true, "error"}}},
                    runs_case{"lab_and_emulated",
                              {{noon, 253'968, 17'103, false, "dated"},
                               {noon + 3'600'000'000'000, 250'112, 16'000, true, "dated"},
                               {noon + 7'200'000'000'000, std::nullopt, 0, false, "no_stamp"}}},
                    runs_case{"times_at_both_ends",
                              {{least, 1, 1, false, "dated"}, {most, most, most, true, "dated"},
                               {0, least, 0, false, "dated"}}},
                    runs_case{"years_apart", {{noon, 1, 0, false, "dated"}, {noon + 40 * 31'536'000'000'000'000, 2, 0, false, "dated"}}}),
    [](const auto &p) { return p.param.name; });

} // namespace
