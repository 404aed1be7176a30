// Drawing in plain SVG: axes, ticks and labels by hand, nothing to load.
// The picture in three steps: the data (the series and its histogram), the
// scales that map it onto the drawing, and the markup. Every figure is
// drawn in double, never in int64_t arithmetic: a window may span the whole
// 64-bit range, and so may the latencies.
#include "svg_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace timing {
namespace {

// ---- the data ----------------------------------------------------------------

using series = std::vector<std::optional<std::int64_t>>;

// The latencies found, and the range the picture has to show: theirs, and
// the window's.
struct found_values {
    std::vector<double> values;
    double low = 0, high = 0;
};

found_values values_of(const series &latency, const std::optional<latency_window> &window)
{
    found_values f;
    for (const auto &l : latency)
        if (l)
            f.values.push_back(static_cast<double>(*l));
    const std::vector<double> &values = f.values;
    f.low = values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    f.high = values.empty() ? 1000 : *std::max_element(values.begin(), values.end());
    if (window) {
        f.low = values.empty() ? static_cast<double>(window->low) : std::min(f.low, static_cast<double>(window->low));
        f.high =
            values.empty() ? static_cast<double>(window->high) : std::max(f.high, static_cast<double>(window->high));
    }
    return f;
}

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
    int ticks() const { return static_cast<int>(std::lround((hi - lo) / step)); }
    double tick(int i) const { return lo + i * step; }
};

// The width of a window in ns.
double width_of(const latency_window &w)
{
    return static_cast<double>(w.high) - static_cast<double>(w.low);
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

histogram histogram_of(const std::vector<double> &values, const scale &ns)
{
    histogram h;
    h.bin = nice_step(ns.hi - ns.lo, std::clamp(4 * std::sqrt(static_cast<double>(values.size())), 10.0, 60.0));
    h.first = std::floor(ns.lo / h.bin) * h.bin;
    const auto bins = static_cast<std::size_t>(std::max(1.0, std::ceil((ns.hi - h.first) / h.bin)));
    h.counts.assign(bins, 0);
    for (const double v : values)
        ++h.counts[bin_of((v - h.first) / h.bin, bins)];
    h.most = std::max<std::size_t>(1, *std::max_element(h.counts.begin(), h.counts.end()));
    return h;
}

// ---- the markup --------------------------------------------------------------

constexpr double width = 800, height = 660;
constexpr double left = 90, right = 770;
constexpr double top1 = 70, bottom1 = 310;  // latency per shot
constexpr double top2 = 390, bottom2 = 610; // histogram
constexpr double us = 1000;                 // the labels are in microseconds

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
    return title.empty() ? r + "/>\n" : r + "><title>" + escaped(title) + "</title></rect>\n";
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

// The document's start, its style, the title and the window's line.
std::string heading(const std::optional<latency_window> &window, const std::string &title)
{
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
                      fixed(width, 0) + "\" height=\"" + fixed(height, 0) + "\" viewBox=\"0 0 " + fixed(width, 0) +
                      " " + fixed(height, 0) +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                      "<style>\n"
                      ".axis { stroke: #000; } .grid { stroke: #ddd; }\n"
                      ".window { fill: #2a2; fill-opacity: 0.12; stroke: #2a2; stroke-dasharray: 6 4; }\n"
                      ".shot { fill: #1f5fbf; } .trace { fill: none; stroke: #1f5fbf; stroke-opacity: 0.4; }\n"
                      ".no-stamp { stroke: #c00; stroke-width: 2; } .bar { fill: #1f5fbf; fill-opacity: 0.7; }\n"
                      "</style>\n"
                      "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    svg += text(width / 2, 24, "middle", title, " font-size=\"15\"");
    svg += text(width / 2, 44, "middle",
                window ? "window " + fixed(static_cast<double>(window->low) / us, 3) + " to " +
                             fixed(static_cast<double>(window->high) / us, 3) + " \xC2\xB5s (shaded)"
                       : "no window");
    return svg;
}

// The upper panel: each shot's latency on the scale ns, a cross for a shot
// without a stamp.
std::string latency_panel(const series &latency, const std::optional<latency_window> &window, const scale &ns)
{
    const std::size_t shots = latency.size();
    const auto shot_x = [&](std::size_t i) {
        return left +
               (static_cast<double>(i) + 0.5) / static_cast<double>(std::max<std::size_t>(shots, 1)) * (right - left);
    };
    std::string svg = y_axis(ns, top1, bottom1, us, "latency (\xC2\xB5s)");
    if (window)
        svg += rect(left, ns.at(static_cast<double>(window->high), bottom1, top1), right - left,
                    width_of(*window) / (ns.hi - ns.lo) * (bottom1 - top1), "window");
    svg += line(left, bottom1, right, bottom1, "axis");
    const auto shot_step = static_cast<std::size_t>(std::max(1.0, nice_step(static_cast<double>(shots), 10)));
    for (std::size_t i = 0; i < shots; ++i)
        if ((i + 1) % shot_step == 0 || i == 0)
            svg += text(shot_x(i), bottom1 + 16, "middle", std::to_string(i + 1));
    svg += text((left + right) / 2, bottom1 + 34, "middle", "shot");
    std::string trace;
    for (std::size_t i = 0; i < shots; ++i)
        if (latency[i])
            trace += fixed(shot_x(i)) + "," + fixed(ns.at(static_cast<double>(*latency[i]), bottom1, top1)) + " ";
    if (!trace.empty())
        svg += "<polyline class=\"trace\" points=\"" + trace + "\"/>\n";
    for (std::size_t i = 0; i < shots; ++i) {
        const double x = shot_x(i);
        const std::string shot = "shot " + std::to_string(i + 1) + ": ";
        if (latency[i]) {
            svg += "<circle class=\"shot\" cx=\"" + fixed(x) + "\" cy=\"" +
                   fixed(ns.at(static_cast<double>(*latency[i]), bottom1, top1)) + "\" r=\"3.5\"><title>" + shot +
                   std::to_string(*latency[i]) + " ns</title></circle>\n";
        } else {
            const double y = bottom1 - 8;
            svg += "<path class=\"no-stamp\" d=\"M" + fixed(x - 4) + " " + fixed(y - 4) + " L" + fixed(x + 4) + " " +
                   fixed(y + 4) + " M" + fixed(x - 4) + " " + fixed(y + 4) + " L" + fixed(x + 4) + " " + fixed(y - 4) +
                   "\"><title>" + shot + "no stamp</title></path>\n";
        }
    }
    return svg;
}

// The lower panel: the histogram's bars, the window over them.
std::string histogram_panel(const histogram &h, const std::optional<latency_window> &window)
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
                    fixed(from / us, 3) + " to " + fixed((from + h.bin) / us, 3) +
                        " \xC2\xB5s: " + std::to_string(h.counts[b]) + (h.counts[b] == 1 ? " shot" : " shots"));
    }
    svg += line(left, bottom2, right, bottom2, "axis");
    const int decimals = decimals_for(x.step / us);
    for (int i = 0; i <= x.ticks(); ++i) {
        const double v = x.tick(i);
        svg += line(x.at(v, left, right), bottom2, x.at(v, left, right), bottom2 + 5, "axis");
        svg += text(x.at(v, left, right), bottom2 + 18, "middle", fixed(v / us, decimals));
    }
    svg += text((left + right) / 2, bottom2 + 36, "middle", "latency (\xC2\xB5s)");
    return svg;
}

} // namespace

std::string latency_plot(const series &latency, const std::optional<latency_window> &window, const std::string &title)
{
    const found_values found = values_of(latency, window);
    const scale ns(found.low, found.high, 6);
    const histogram h = histogram_of(found.values, ns);
    return heading(window, title) + latency_panel(latency, window, ns) + histogram_panel(h, window) + "</svg>\n";
}

} // namespace timing
