// Drawing in plain SVG: axes, ticks, labels and the legend by hand, nothing
// to load. Each picture in three steps: the data, the scales that map it
// onto the drawing, and the markup, whose pieces (heading, legend, latency
// axis, points with their error bars, the band of what has no latency) both
// pictures share. Every figure is drawn in double, never in int64_t
// arithmetic: a window may span the whole 64-bit range, and so may the
// latencies.
#include "svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>

#include "civil.hpp"
#include "numbers.hpp"

namespace timing {
namespace {

// ---- the scales --------------------------------------------------------------

// 1, 2 or 5 times a power of ten, giving about `count` steps over range.
double nice_step(double range, double count)
{
    const double raw = range / count;
    if (!(raw > 0) || !std::isfinite(raw)) // nothing to step over (no shots)
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double m = raw / power;
    return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * power;
}

// Digits after the point that a tick step needs.
int decimals_for(double step)
{
    return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
}

// A value range mapped onto a span of the drawing, rounded out to ticks.
struct scale {
    double lo, hi, step;
    scale(double low, double high, double ticks)
    {
        // At least 1 and a billionth of the magnitude wide, so that ticks
        // stay apart in double precision.
        const double least = std::max(1.0, std::max(std::abs(low), std::abs(high)) * 1e-9);
        if (high - low < least) {
            low -= least;
            high += least;
        }
        step = nice_step(high - low, ticks);
        lo = std::floor(low / step) * step;
        hi = std::ceil(high / step) * step;
    }
    double at(double v, double from, double to) const { return from + (v - lo) / (hi - lo) * (to - from); }
    // at(), kept within from..to: an error bar may reach beyond the scale.
    double clamped(double v, double from, double to) const
    {
        return std::clamp(at(v, from, to), std::min(from, to), std::max(from, to));
    }
    int ticks() const { return static_cast<int>(std::lround((hi - lo) / step)); }
    double tick(int i) const { return lo + i * step; }
};

// The width of a window in ns.
double width_of(const latency_window &w)
{
    return static_cast<double>(w.high) - static_cast<double>(w.low);
}

// A point that has a latency: its value and its uncertainty in ns.
struct measured {
    double latency, uncertainty;
};

// The latency range a chart shows: every point with its error bar, and the
// window.
scale latency_scale(const std::vector<measured> &points, const std::optional<latency_window> &window)
{
    double low = 0, high = 1000;
    bool any = false;
    const auto take = [&](double lo, double hi) {
        low = any ? std::min(low, lo) : lo;
        high = any ? std::max(high, hi) : hi;
        any = true;
    };
    for (const measured &p : points)
        take(p.latency - p.uncertainty, p.latency + p.uncertainty);
    if (window)
        take(static_cast<double>(window->low), static_cast<double>(window->high));
    return scale(low, high, 6);
}

// The unit that the latency axis is labelled in: that of its largest end.
orvane::duration_unit unit_of(const scale &s)
{
    const double largest = std::min(std::max(std::abs(s.lo), std::abs(s.hi)), 9.2e18);
    return orvane::unit_for(static_cast<std::int64_t>(largest));
}

// ---- the histogram -----------------------------------------------------------

// The values counted in bins of a round width over the latency scale.
struct histogram {
    double first = 0, bin = 1; // the first bin's start, the bins' width
    std::vector<std::size_t> counts;
    std::size_t most = 1; // the largest count, at least 1
};

// The bin of a value offset_in_bins from the first bin's start, kept
// within 0..bins-1 whatever rounding did at the edges: a double out of
// size_t's range has no conversion.
std::size_t bin_of(double offset_in_bins, std::size_t bins)
{
    if (!(offset_in_bins > 0))
        return 0;
    if (offset_in_bins >= static_cast<double>(bins - 1))
        return bins - 1;
    return static_cast<std::size_t>(offset_in_bins);
}

histogram histogram_of(const std::vector<measured> &points, const scale &ns)
{
    histogram h;
    h.bin = nice_step(ns.hi - ns.lo, std::clamp(4 * std::sqrt(static_cast<double>(points.size())), 10.0, 60.0));
    h.first = std::floor(ns.lo / h.bin) * h.bin;
    const auto bins = static_cast<std::size_t>(std::max(1.0, std::ceil((ns.hi - h.first) / h.bin)));
    h.counts.assign(bins, 0);
    for (const measured &p : points)
        ++h.counts[bin_of((p.latency - h.first) / h.bin, bins)];
    h.most = std::max<std::size_t>(1, *std::max_element(h.counts.begin(), h.counts.end()));
    return h;
}

// ---- the markup --------------------------------------------------------------

constexpr double width = 800;
constexpr double left = 90, right = 770;
constexpr double top1 = 90, bottom1 = 310;     // the latency chart
constexpr double band_top = 318, band_bottom = 338; // what has no latency
constexpr double labels_y = band_bottom + 16;  // the horizontal axis's labels
constexpr double top2 = 410, bottom2 = 620;    // the survey's histogram

std::string fixed(double v, int decimals = 1)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Text as XML character data or an attribute value.
std::string escaped(const std::string &s)
{
    std::string out;
    for (const char c : s) {
        const char *entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : nullptr;
        if (entity)
            out += entity;
        else
            out += c;
    }
    return out;
}

// <title>TEXT</title>, a tooltip; nothing for no text.
std::string tooltip(const std::string &title)
{
    return title.empty() ? "" : "<title>" + escaped(title) + "</title>";
}

std::string line(double x1, double y1, double x2, double y2, const std::string &cls)
{
    return "<line class=\"" + cls + "\" x1=\"" + fixed(x1) + "\" y1=\"" + fixed(y1) + "\" x2=\"" + fixed(x2) +
           "\" y2=\"" + fixed(y2) + "\"/>\n";
}

std::string text(double x, double y, const std::string &anchor, const std::string &content,
                 const std::string &extra = "")
{
    return "<text x=\"" + fixed(x) + "\" y=\"" + fixed(y) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
           escaped(content) + "</text>\n";
}

std::string rect(double x, double y, double w, double h, const std::string &cls, const std::string &title = "")
{
    std::string r = "<rect class=\"" + cls + "\" x=\"" + fixed(x) + "\" y=\"" + fixed(y) + "\" width=\"" +
                    fixed(std::max(w, 0.0)) + "\" height=\"" + fixed(std::max(h, 0.0)) + "\"";
    return title.empty() ? r + "/>\n" : r + ">" + tooltip(title) + "</rect>\n";
}

std::string circle(double x, double y, double r, const std::string &cls, const std::string &title = "")
{
    const std::string c =
        "<circle class=\"" + cls + "\" cx=\"" + fixed(x) + "\" cy=\"" + fixed(y) + "\" r=\"" + fixed(r) + "\"";
    return title.empty() ? c + "/>\n" : c + ">" + tooltip(title) + "</circle>\n";
}

// A cross centred on x, y.
std::string cross(double x, double y, const std::string &cls, const std::string &title = "")
{
    const std::string p = "<path class=\"" + cls + "\" d=\"M" + fixed(x - 4) + " " + fixed(y - 4) + " L" +
                          fixed(x + 4) + " " + fixed(y + 4) + " M" + fixed(x - 4) + " " + fixed(y + 4) + " L" +
                          fixed(x + 4) + " " + fixed(y - 4) + "\"";
    return title.empty() ? p + "/>\n" : p + ">" + tooltip(title) + "</path>\n";
}

// Ticks and labels of a vertical axis at x = left, from top to bottom.
std::string y_axis(const scale &s, double top, double bottom, double unit, const std::string &label)
{
    std::string out = line(left, top, left, bottom, "axis");
    const int decimals = decimals_for(s.step / unit);
    for (int i = 0; i <= s.ticks(); ++i) {
        const double v = s.tick(i);
        const double y = s.at(v, bottom, top);
        out += line(left - 5, y, right, y, "grid");
        out += text(left - 8, y + 4, "end", fixed(v / unit, decimals));
    }
    const double middle = (top + bottom) / 2;
    return out + text(24, middle, "middle", label, " transform=\"rotate(-90 24 " + fixed(middle) + ")\"");
}

// The latency axis of the upper chart, labelled in its unit.
std::string latency_axis(const scale &ns)
{
    const orvane::duration_unit unit = unit_of(ns);
    return y_axis(ns, top1, bottom1, static_cast<double>(unit.ns), "latency (" + std::string(unit.name) + ")");
}

// The document's start, its style, the title and the line under it.
std::string document(double height, const plot_heading &heading)
{
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
                      fixed(width, 0) + "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " + fixed(width, 0) +
                      " " + fixed(height, 0) +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n" + tooltip(heading.title) +
                      "\n<style>\n"
                      ".axis { stroke: #000; } .grid { stroke: #ddd; }\n"
                      ".window, .key-window { fill: #2a2; fill-opacity: 0.12; stroke: #2a2; stroke-dasharray: 6 4; }\n"
                      ".shot, .run, .key-shot { fill: #1f5fbf; }\n"
                      ".emulated, .key-emulated { fill: #fff; stroke: #888; stroke-width: 1.5; }\n"
                      ".trace { fill: none; stroke: #1f5fbf; stroke-opacity: 0.4; }\n"
                      ".error-bar, .key-error-bar { stroke: #1f5fbf; stroke-opacity: 0.6; }\n"
                      ".outside, .key-outside { fill: none; stroke: #e07000; stroke-width: 2; }\n"
                      ".no-stamp, .no-latency, .key-no-stamp { stroke: #c00; stroke-width: 2; }\n"
                      ".band { fill: #c00; fill-opacity: 0.06; }\n"
                      ".bar { fill: #1f5fbf; fill-opacity: 0.7; }\n"
                      "</style>\n"
                      "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    svg += text(width / 2, 24, "middle", heading.title, " class=\"title\" font-size=\"15\"");
    return svg + text(width / 2, 44, "middle", heading.subtitle, " class=\"subtitle\"");
}

// One entry of the legend: its mark drawn at x, y (the middle of its
// swatch), and its words.
struct legend_entry {
    std::function<std::string(double x, double y)> mark;
    std::string words;
};

// The legend, a row under the heading; its words are the texts of the
// group "legend".
std::string legend(const std::vector<legend_entry> &entries)
{
    std::string svg = "<g class=\"legend\">\n";
    // Each entry as wide as its words need, at some 6.5 px a character.
    double x = left;
    constexpr double y = 66;
    for (const legend_entry &e : entries) {
        svg += e.mark(x + 8, y - 4);
        svg += text(x + 20, y, "start", e.words);
        x += 44 + 6.5 * static_cast<double>(e.words.size());
    }
    return svg + "</g>\n";
}

legend_entry point_entry(const std::string &cls, const std::string &words)
{
    return {[cls](double x, double y) {
                return line(x, y - 7, x, y + 7, "key-error-bar") + circle(x, y, 3.5, cls);
            },
            words};
}

legend_entry outside_entry()
{
    return {[](double x, double y) { return circle(x, y, 3.5, "key-shot") + circle(x, y, 7, "key-outside"); },
            "outside the window"};
}

legend_entry no_latency_entry(const std::string &words)
{
    return {[](double x, double y) { return cross(x, y, "key-no-stamp"); }, words};
}

legend_entry window_entry(const latency_window &w)
{
    return {[](double x, double y) { return rect(x - 8, y - 6, 16, 12, "key-window"); },
            "window " + orvane::human_duration(w.low) + " to " + orvane::human_duration(w.high)};
}

// The band below the chart where what has no latency sits, with its name.
std::string no_latency_band(const std::string &name)
{
    return rect(left, band_top, right - left, band_bottom - band_top, "band") +
           text(left - 8, (band_top + band_bottom) / 2 + 4, "end", name);
}

// A point with its error bar, on the chart's scale ns.
std::string point(double x, const measured &p, const scale &ns, const std::string &cls, const std::string &title)
{
    std::string svg;
    if (p.uncertainty > 0)
        svg += line(x, ns.clamped(p.latency - p.uncertainty, bottom1, top1), x,
                    ns.clamped(p.latency + p.uncertainty, bottom1, top1), "error-bar");
    return svg + circle(x, ns.at(p.latency, bottom1, top1), 3.5, cls, title);
}

// "253.968 µs ± 15.001 µs".
std::string with_uncertainty(std::int64_t latency_ns, std::int64_t uncertainty_ns)
{
    return orvane::human_duration(latency_ns) + " \xC2\xB1 " + orvane::human_duration(uncertainty_ns);
}

// ---- the survey --------------------------------------------------------------

constexpr double survey_height = 670;

std::vector<measured> measured_of(const std::vector<shot_point> &shots)
{
    std::vector<measured> points;
    for (const shot_point &s : shots)
        if (s.latency_ns)
            points.push_back({static_cast<double>(*s.latency_ns), static_cast<double>(s.uncertainty_ns)});
    return points;
}

// The upper chart: each shot's latency with its error bar, a ring round
// a shot outside the window, a cross in the band for a shot without a
// stamp.
std::string shots_chart(const std::vector<shot_point> &shots, const std::optional<latency_window> &window,
                        const scale &ns)
{
    const std::size_t count = shots.size();
    const auto shot_x = [&](std::size_t i) {
        return left +
               (static_cast<double>(i) + 0.5) / static_cast<double>(std::max<std::size_t>(count, 1)) * (right - left);
    };
    std::string svg = latency_axis(ns);
    if (window)
        svg += rect(left, ns.at(static_cast<double>(window->high), bottom1, top1), right - left,
                    width_of(*window) / (ns.hi - ns.lo) * (bottom1 - top1), "window");
    svg += line(left, bottom1, right, bottom1, "axis");
    svg += no_latency_band("no stamp");
    const auto shot_step = static_cast<std::size_t>(std::max(1.0, nice_step(static_cast<double>(count), 10)));
    for (std::size_t i = 0; i < count; ++i)
        if ((i + 1) % shot_step == 0 || i == 0)
            svg += text(shot_x(i), labels_y, "middle", std::to_string(i + 1));
    svg += text((left + right) / 2, labels_y + 18, "middle", "shot");
    std::string trace;
    for (std::size_t i = 0; i < count; ++i)
        if (shots[i].latency_ns)
            trace += fixed(shot_x(i)) + "," + fixed(ns.at(static_cast<double>(*shots[i].latency_ns), bottom1, top1)) +
                     " ";
    if (!trace.empty())
        svg += "<polyline class=\"trace\" points=\"" + trace + "\"/>\n";
    for (std::size_t i = 0; i < count; ++i) {
        const shot_point &s = shots[i];
        const double x = shot_x(i);
        const std::string name = "shot " + std::to_string(i + 1) + ": ";
        if (!s.latency_ns) {
            svg += cross(x, (band_top + band_bottom) / 2, "no-stamp", name + "no stamp");
            continue;
        }
        const bool outside = window && !window->contains(*s.latency_ns);
        const measured p{static_cast<double>(*s.latency_ns), static_cast<double>(s.uncertainty_ns)};
        svg += point(x, p, ns, "shot",
                     name + with_uncertainty(*s.latency_ns, s.uncertainty_ns) + (outside ? ", outside the window" : ""));
        if (outside)
            svg += circle(x, ns.at(p.latency, bottom1, top1), 7, "outside");
    }
    return svg;
}

// The lower chart: the histogram's bars, the window over them.
std::string histogram_chart(const histogram &h, const std::optional<latency_window> &window, double unit_ns,
                            const std::string &unit)
{
    const std::size_t bins = h.counts.size();
    const scale x(h.first, h.first + static_cast<double>(bins) * h.bin, 6);
    const scale count(0, static_cast<double>(h.most), std::min<double>(static_cast<double>(h.most), 5));
    std::string svg = y_axis(count, top2, bottom2, 1, "shots");
    if (window)
        svg += rect(x.at(static_cast<double>(window->low), left, right), top2,
                    width_of(*window) / (x.hi - x.lo) * (right - left), bottom2 - top2, "window");
    for (std::size_t b = 0; b < bins; ++b) {
        if (h.counts[b] == 0)
            continue;
        const double from = h.first + static_cast<double>(b) * h.bin;
        const double y = count.at(static_cast<double>(h.counts[b]), bottom2, top2);
        svg += rect(x.at(from, left, right) + 1, y, (right - left) * h.bin / (x.hi - x.lo) - 2, bottom2 - y, "bar",
                    fixed(from / unit_ns, 3) + " to " + fixed((from + h.bin) / unit_ns, 3) + " " + unit + ": " +
                        std::to_string(h.counts[b]) + (h.counts[b] == 1 ? " shot" : " shots"));
    }
    svg += line(left, bottom2, right, bottom2, "axis");
    const int decimals = decimals_for(x.step / unit_ns);
    for (int i = 0; i <= x.ticks(); ++i) {
        const double v = x.tick(i);
        svg += line(x.at(v, left, right), bottom2, x.at(v, left, right), bottom2 + 5, "axis");
        svg += text(x.at(v, left, right), bottom2 + 18, "middle", fixed(v / unit_ns, decimals));
    }
    svg += text((left + right) / 2, bottom2 + 36, "middle", "latency (" + unit + ")");
    return svg;
}

// ---- the record --------------------------------------------------------------

constexpr double record_height = 390;

// A time range mapped onto the chart's width, its ticks at round UTC times:
// seconds to years, some four to eight of them.
struct time_scale {
    double lo = 0, hi = 1; // ns since 1970
    std::int64_t step_s = 1;

    explicit time_scale(const std::vector<run_point> &runs)
    {
        if (!runs.empty()) {
            const auto [first, last] = std::minmax_element(
                runs.begin(), runs.end(), [](const run_point &a, const run_point &b) { return a.time_ns < b.time_ns; });
            lo = static_cast<double>(first->time_ns);
            hi = static_cast<double>(last->time_ns);
        }
        // A minute either side of a single instant; a margin otherwise.
        const double margin = hi == lo ? 60e9 : std::max((hi - lo) * 0.04, 1e9);
        lo -= margin;
        hi += margin;
        static constexpr std::int64_t steps[] = {1,     2,     5,      10,     15,     30,      60,      120,
                                                 300,   600,   900,    1800,   3600,   7200,    10800,   21600,
                                                 43200, 86400, 172800, 604800, 1209600, 2592000, 7776000, 31536000};
        for (const std::int64_t s : steps) {
            step_s = s;
            if ((hi - lo) / (static_cast<double>(s) * 1e9) <= 7)
                break;
        }
    }
    double at(double ns) const { return left + (ns - lo) / (hi - lo) * (right - left); }
    // The ticks' instants, in ns since 1970.
    std::vector<double> ticks() const
    {
        std::vector<double> t;
        const double step = static_cast<double>(step_s) * 1e9;
        for (double v = std::ceil(lo / step) * step; v <= hi && t.size() < 100; v += step)
            t.push_back(v);
        return t;
    }
    // A tick's label, as fine as the step needs.
    std::string label(double ns) const
    {
        // A tick in the margin beyond the 64-bit range takes the range's end.
        const double within = std::clamp(ns, -9.2e18, 9.2e18);
        const std::string utc = orvane::civil::utc_text(static_cast<std::int64_t>(within)); // YYYY-MM-DDTHH:MM:SS...
        if (step_s >= 86400)
            return utc.substr(0, 10);
        if (step_s >= 60)
            return utc.substr(5, 5) + " " + utc.substr(11, 5);
        return utc.substr(11, 8);
    }
};

std::string runs_chart(const std::vector<run_point> &runs, const scale &ns)
{
    const time_scale t(runs);
    std::string svg = latency_axis(ns);
    svg += line(left, bottom1, right, bottom1, "axis");
    svg += no_latency_band("no latency");
    for (const double v : t.ticks()) {
        svg += line(t.at(v), bottom1, t.at(v), bottom1 + 5, "axis");
        svg += text(t.at(v), labels_y, "middle", t.label(v));
    }
    svg += text((left + right) / 2, labels_y + 18, "middle", "time (UTC)");
    for (const run_point &r : runs) {
        const double x = t.at(static_cast<double>(r.time_ns));
        const std::string name =
            orvane::civil::rfc3339_utc(r.time_ns) + (r.emulated ? " (emulated): " : ": ") + r.label;
        if (!r.latency_ns) {
            svg += cross(x, (band_top + band_bottom) / 2, "no-latency", name);
            continue;
        }
        svg += point(x, {static_cast<double>(*r.latency_ns), static_cast<double>(r.uncertainty_ns)}, ns,
                     r.emulated ? "emulated" : "run", name + ", " + with_uncertainty(*r.latency_ns, r.uncertainty_ns));
    }
    return svg;
}

} // namespace

std::string survey_plot(const std::vector<shot_point> &shots, const std::optional<latency_window> &window,
                        const plot_heading &heading)
{
    const std::vector<measured> points = measured_of(shots);
    const scale ns = latency_scale(points, window);
    const orvane::duration_unit unit = unit_of(ns);
    std::vector<legend_entry> entries = {point_entry("key-shot", "latency \xC2\xB1 uncertainty"), outside_entry(),
                                         no_latency_entry("no stamp")};
    if (window)
        entries.push_back(window_entry(*window));
    return document(survey_height, heading) + legend(entries) + shots_chart(shots, window, ns) +
           histogram_chart(histogram_of(points, ns), window, static_cast<double>(unit.ns), std::string(unit.name)) +
           "</svg>\n";
}

std::string record_plot(const std::vector<run_point> &runs, const plot_heading &heading)
{
    std::vector<measured> points;
    for (const run_point &r : runs)
        if (r.latency_ns)
            points.push_back({static_cast<double>(*r.latency_ns), static_cast<double>(r.uncertainty_ns)});
    const std::vector<legend_entry> entries = {point_entry("key-shot", "lab run: latency \xC2\xB1 uncertainty"),
                                               point_entry("key-emulated", "emulated run"),
                                               no_latency_entry("no latency")};
    return document(record_height, heading) + legend(entries) + runs_chart(runs, latency_scale(points, std::nullopt)) +
           "</svg>\n";
}

} // namespace timing
