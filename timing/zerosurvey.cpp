// zerosurvey: the T0 trigger's latency over many shots, from the kernel's
// transmit stamp of the command to the board's stamp of the pulse, with
// every shot that went wrong counted.
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "civil.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "host.hpp"
#include "json.hpp"
#include "numbers.hpp"
#include "option_values.hpp"
#include "options.hpp"
#include "orvane_core.hpp"
#include "output.hpp"
#include "plot_file.hpp"
#include "program.hpp"
#include "shot.hpp"
#include "standard_descriptors.hpp"
#include "stats.hpp"
#include "stop_signals.hpp"
#include "survey.hpp"
#include "svg_plot.hpp"

namespace {

using namespace timing;
using namespace orvane::t0;
namespace json = orvane::json;
using orvane::failure;
using orvane::usage_error;

// Printed by print_early_exit on --help. Its exit-status paragraph matches what run returns: 128
// plus the stop signal when one ended the survey, else 2 when anomalies::total is above zero, else
// 0.
const char *const help_text = "Usage: zerosurvey [OPTION]... MOTHERBOARD_IP\n"
                              "Sends the T0 calibration command to MOTHERBOARD_IP, UDP port 55555, shot after\n"
                              "shot, and measures each time how long after the command the board stamped the\n"
                              "T0 pulse: the board's stamp, brought onto the PC clock by the board's offset,\n"
                              "minus the kernel's transmit stamp of the command. Board 0 is used.\n"
                              "Every shot triggers the acquisition system's T0.\n"
                              "\n"
                              "  --shots N            shots to fire, 1 to 100000 (default 10)\n"
                              "  --interval S         seconds from one shot's start to the next, 0 to 3600\n"
                              "                       (default 1; or with a unit: 200ms)\n"
                              "  --window LOW:HIGH    latencies outside LOW..HIGH are anomalies, each a\n"
                              "                       duration (200us:300us; bare: nanoseconds) (default:\n"
                              "                       no window)\n"
                              "  --json               one JSON object per shot and a summary object\n"
                              "  --plot FILE.svg      draw the latencies per shot and their histogram\n"
                              "  --help               show this help and exit\n"
                              "  --version            show the version and exit\n"
                              "\n"
                              "SIGINT (Ctrl-C) or SIGTERM stops the survey before its next shot; the shots\n"
                              "made are summarised and plotted.\n"
                              "\n"
                              "Exit status: 0 every shot clean; 2 a shot without a stamp, with extra or stale\n"
                              "stamps, without sync or outside the window; 1 failure or wrong command line;\n"
                              "128 + the signal's number (130 SIGINT, 143 SIGTERM) when one stopped the survey.\n";

// The command line as read_command_line leaves it. An option that is not given keeps its default,
// so a bare address fires 10 shots one second apart, with no window and text on stdout.
struct options {
    int shots = 10;
    std::int64_t interval_ns = orvane::ns_per_s;
    // Empty means no latency is ever judged outside, so the outside count stays 0.
    std::optional<latency_window> window;
    bool json = false;
    std::optional<std::string> plot;
    // address_text is the operand as typed and is used by the likely causes and the plot subtitle.
    // address is what core::utils::value made of it and is set only when that call succeeded.
    std::string address_text;
    std::uint32_t address = 0;
};

// Reads LOW:HIGH for --window. The text is split at its first colon, and each side goes through
// parse_duration with the range INT64_MIN + 1 to INT64_MAX. For example "300us:200us" parses but
// is refused because LOW is above HIGH; equal bounds are accepted. Every refusal is a usage_error
// that quotes the whole text.
latency_window window_value(std::string_view text)
{
    const auto refuse = [text](const char *why) {
        std::string message = "invalid value '";
        message += text;
        message += "' for --window: ";
        message += why;
        return usage_error(message);
    };
    const auto colon = text.find(':');
    const auto bound = [&](std::string_view part) { return orvane::parse_duration(part, INT64_MIN + 1, INT64_MAX); };
    // Without a colon both bounds stay empty, so a missing separator and an unparsable side reach
    // the same refusal below.
    const auto low = colon == std::string_view::npos ? std::nullopt : bound(text.substr(0, colon));
    const auto high = colon == std::string_view::npos ? std::nullopt : bound(text.substr(colon + 1));
    if (!low || !high)
        throw refuse("expected LOW:HIGH, each a duration with a unit (ns, us, ms, s) or a number of nanoseconds");
    if (*low > *high)
        throw refuse("LOW is above HIGH");
    return latency_window{*low, *high};
}

// The second field marks options that take a value; --json alone takes none. The callback in
// read_command_line relies on this list, because its last branch treats every name not matched
// before it as --plot.
constexpr std::array<orvane::option_spec, 5> option_specs{
    {{"--shots", true}, {"--interval", true}, {"--window", true}, {"--json", false}, {"--plot", true}}};

// Fills o from argv. read_options calls the first lambda for options and the second for operands.
// When it reports an early exit such as --help, that exit is returned before the address is
// checked, so --help works without an address; otherwise exactly one operand is needed.
orvane::early_exit read_command_line(int argc, char **argv, options &o)
{
    std::optional<std::string> address;
    const orvane::option_reading reading = orvane::read_options(
        orvane::arguments_of(argc, argv), option_specs,
        [&](std::string_view name, std::string_view value) {
            if (name == "--shots")
                o.shots = integer_option(name, value, 1, 100000);
            else if (name == "--interval")
                o.interval_ns = seconds_option(name, value, 3600);
            else if (name == "--window")
                o.window = window_value(value);
            else if (name == "--json")
                o.json = true;
            else if (value.empty())
                throw invalid_value(name, value, "a file name");
            else
                o.plot = value;
        },
        [&](std::string_view operand) {
            // The first operand is the address; any further operand is refused.
            if (address)
                throw usage_error("unexpected argument '" + std::string(operand) + "'");
            address = operand;
        });
    if (reading.early != orvane::early_exit::none)
        return reading.early;
    if (!address)
        throw usage_error("missing MOTHERBOARD_IP");
    // The same rule as zeromark's: a dotted IPv4 address or nothing is sent.
    try {
        // A conversion failure arrives as core::error and is turned into a usage_error, so a bad
        // address is reported like any other command-line mistake.
        o.address = core::utils::value(*address);
    } catch (const core::error &e) {
        throw usage_error(e.what());
    }
    o.address_text = *address;
    return orvane::early_exit::none;
}

// Per-kind counts over all judged shots. One shot can add to several kinds, so total counts
// problems, not bad shots: a shot with no stamp and no sync adds 2. run only compares total with
// zero.
struct anomalies {
    int no_stamp = 0, extra = 0, stale = 0, no_sync = 0, outside = 0;
    int total() const { return no_stamp + extra + stale + no_sync + outside; }
};

// A shot_record together with judge's verdict. outside is set only when a latency exists and a
// window was given.
struct judged_shot {
    shot_record r;
    bool outside = false;
    std::string note; // "" when there is nothing to say
};

// Checks each kind on its own, adds to a's counts and appends one note per finding, joined by ";
// ". For example, a record with no t0_ns and sync holding false counts one no_stamp and one
// no_sync and gets the note "no stamp; no sync". The last two checks only add notes: a missing
// store count or kernel transmit stamp counts toward no anomaly, and so never toward exit status
// 2.
judged_shot judge(const shot_record &r, const std::optional<latency_window> &window, anomalies &a)
{
    judged_shot j{r, false, ""};
    const auto add = [&](const char *note) { j.note += (j.note.empty() ? "" : "; ") + std::string(note); };
    const auto latency = r.latency_ns();
    if (!r.t0_ns) {
        ++a.no_stamp;
        add("no stamp");
    }
    // An empty count reads as 0 here and so is never an anomaly; it gets its own note further
    // down.
    if (r.extra.value_or(0) > 0) {
        ++a.extra;
        add("extra stamps");
    }
    if (r.stale.value_or(0) > 0) {
        ++a.stale;
        add("stale stamps");
    }
    // Compares an optional with false, which is true only when sync holds false. A record without
    // a sync value therefore counts nothing.
    if (r.sync == false) {
        ++a.no_sync;
        add("no sync");
    }
    // A record without a latency is never outside, whatever the window.
    if (latency && window && !window->contains(*latency)) {
        j.outside = true;
        ++a.outside;
        add("outside the window");
    }
    if (!r.stale || !r.extra)
        add("the driver gave no store count");
    if (!r.tx_ns)
        add("no kernel transmit stamp: latency from the clock before the send");
    return j;
}

// Text right-aligned in a column of width characters (a UTF-8 character,
// "µ" among them, takes one).
std::string column(const std::string &text, std::size_t width)
{
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one per character. "1.5
    // µs" is 7 bytes but 6 characters, so in width 13 it gets 7 spaces. Text wider than width gets
    // no padding and is not cut.
    std::size_t characters = 0;
    for (const char c : text)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return std::string(width > characters ? width - characters : 0, ' ') + text;
}

// A duration for the table, "-" for none.
std::string figure(std::optional<std::int64_t> v)
{
    return v ? orvane::human_duration(*v) : "-";
}

// The table's columns: the shot, three durations, the store's counts, sync
// and notes.
const char *const table_heading = " shot      latency        offset  uncertainty stale extra sync  notes\n";
// With %5d for the shot, these widths line up with table_heading: " shot" is 5 characters, "
// latency" 13, "        offset" 14 and "  uncertainty" 13. After them, " %5s" twice covers stale
// and extra, and " %4s" covers sync.
constexpr std::size_t latency_width = 13, offset_width = 14, uncertainty_width = 13;

// "?" marks a count the driver did not give, the same case that judge notes as giving no store
// count.
std::string count(std::optional<std::uint32_t> v)
{
    return v ? std::to_string(*v) : "?";
}

// Prints one shot, either as one JSON line or as one table row. Empty optionals become null in
// JSON and "-" or "?" in the table. The sync column reads yes, no, or "-" when the record holds no
// sync value.
void print_shot(int number, const judged_shot &j, bool json)
{
    const shot_record &r = j.r;
    if (json) {
        json::value o = json::value::object();
        o["shot"] = number;
        json::put_instant(o, "before", r.sent.before_ns);
        json::put_instant(o, "after", r.sent.after_ns);
        json::put_instant(o, "tx", r.tx_ns);
        json::put_instant(o, "t0", r.t0_ns);
        o["offset_ns"] = r.offset.offset_ns;
        o["uncertainty_ns"] = r.offset.uncertainty_ns;
        o["latency_ns"] = json::nullable(r.latency_ns());
        o["stale"] = json::nullable(r.stale);
        o["extra"] = json::nullable(r.extra);
        o["sync"] = json::nullable(r.sync);
        o["outside"] = j.outside;
        // An empty note is written as null, not as an empty string.
        o["note"] = j.note.empty() ? json::value(nullptr) : json::value(j.note);
        std::printf("%s\n", json::line(o).c_str());
    } else {
        // The two spaces before the note appear only when there is a note, so a clean row ends at
        // the sync column.
        std::printf("%5d%s%s%s %5s %5s %4s%s%s\n", number, column(figure(r.latency_ns()), latency_width).c_str(),
                    column(figure(r.offset.offset_ns), offset_width).c_str(),
                    column(figure(r.offset.uncertainty_ns), uncertainty_width).c_str(), count(r.stale).c_str(),
                    count(r.extra).c_str(), r.sync ? (*r.sync ? "yes" : "no") : "-", j.note.empty() ? "" : "  ",
                    j.note.c_str());
    }
}

// Why every shot may have found no stamp, most likely first: what a
// rehearsal and a lab get wrong.
std::string likely_causes(const std::string &address)
{
    return "likely      no motherboard answers at " + address +
           " (off, a wrong address, or no mbemu listening there)\n"
           "            mbemu pulses on another board: its first line names its board image\n"
           "            the T0 cable is out\n"
           "            time-stamping is off on the board (brdmark) or on the input (brdpinmark)\n"
           "            the input stamps the other edge (brdflank)\n";
}

// shots: those made; stop_signal: the signal that ended the survey
// before all were made, or 0.
void print_summary(const options &o, int shots, const std::optional<series_summary> &s, int with_latency,
                   const anomalies &a, int stop_signal)
{
    // In JSON mode one final object, marked "summary": true so it can be told from the per-shot
    // lines, holds every figure. Its latency fields are null when s is empty, and interrupted
    // names the stop signal or is null.
    if (o.json) {
        // Takes a pointer to a series_summary member, such as &series_summary::median, and reads
        // that field of *s, or gives null when there is no summary.
        const auto figure_of = [&s](std::int64_t series_summary::*f) {
            return s ? json::value((*s).*f) : json::value(nullptr);
        };
        json::value summary = json::value::object();
        summary["summary"] = true;
        summary["shots"] = shots;
        summary["with_latency"] = with_latency;
        summary["latency_ns"] = {{"median", figure_of(&series_summary::median)},
                                 {"min", figure_of(&series_summary::min)},
                                 {"max", figure_of(&series_summary::max)},
                                 {"spread", figure_of(&series_summary::spread)}};
        summary["anomalies"] = {{"no_stamp", a.no_stamp}, {"extra", a.extra},     {"stale", a.stale},
                                {"no_sync", a.no_sync},   {"outside", a.outside}};
        summary["window"] =
            o.window ? json::value{{"low", o.window->low}, {"high", o.window->high}} : json::value(nullptr);
        // planned is what --shots asked for; shots falls short of it only when the loop ended
        // early.
        summary["planned"] = o.shots;
        summary["interrupted"] = stop_signal ? json::value(orvane::stop_signals::name(stop_signal)) : json::value(nullptr);
        std::printf("%s\n", json::line(summary).c_str());
        return;
    }
    using orvane::human_duration;
    if (s)
        std::printf("\nlatency     median %s, min %s, max %s, spread %s (%d of %d shots)\n",
                    human_duration(s->median).c_str(), human_duration(s->min).c_str(), human_duration(s->max).c_str(),
                    human_duration(s->spread).c_str(), with_latency, shots);
    else
        std::printf("\nlatency     none: no shot found a stamp (%d shots)\n", shots);
    const std::string window =
        o.window ? "window " + human_duration(o.window->low) + " to " + human_duration(o.window->high) : "no window";
    std::printf("anomalies   no stamp %d, extra %d, stale %d, no sync %d, outside %d (%s)\n", a.no_stamp, a.extra,
                a.stale, a.no_sync, a.outside, window.c_str());
    // The causes are printed only when at least one shot was made and none had a latency; a survey
    // stopped before its first shot prints none.
    if (!s && shots > 0)
        std::printf("%s", likely_causes(o.address_text).c_str());
    if (stop_signal)
        std::printf("interrupted after %d of %d shots (%s)\n", shots, o.shots, orvane::stop_signals::name(stop_signal));
}

// The picture's title: where and when the survey ran, and its median.
plot_heading plot_heading_of(const options &o, std::int64_t started_at, std::size_t shots,
                             const std::optional<series_summary> &s)
{
    // Keeps the first 16 characters of the UTC text. The title joins their first 10 with
    // characters 11 to 15, with a blank between, so the character at index 10 is dropped.
    const std::string when = orvane::civil::utc_text(started_at).substr(0, 16);
    plot_heading h;
    h.title = "T0 latency on " + orvane::host_name() + ", " + when.substr(0, 10) + " " + when.substr(11) + " UTC, " +
              (s ? "median " + orvane::human_duration(s->median) : "no stamp found");
    // Singular only for exactly one: 1 gives "1 shot", 3 gives "3 shots".
    h.subtitle = std::to_string(shots) + (shots == 1 ? " shot" : " shots") + " to " + o.address_text;
    return h;
}

// Runs the survey in order: command line, signal handling, standard descriptors, plot file, then
// one shot per interval. Each shot is judged, printed and kept. Afterwards the plot is written
// from what was gathered, even when a shot failed, and only then is that failure rethrown or the
// summary printed. Returns 0 after --help or --version.
int run(int argc, char **argv)
{
    options o;
    if (orvane::print_early_exit(read_command_line(argc, argv, o), "zerosurvey", help_text))
        return 0;
    // From here on SIGINT and SIGTERM wait to be taken between shots.
    orvane::stop_signals stop;
    // Else the board or the socket could take a closed one.
    orvane::hold_standard_descriptors_or_fail();
    std::optional<plot_file> plot;
    if (o.plot)
        plot.emplace(*o.plot);

    if (!o.json)
        std::printf("%s", table_heading);
    // points gets an entry for every shot printed, with or without a latency, so its size is the
    // number of shots made. found holds only the latencies and feeds summarize, so its size is
    // with_latency.
    std::vector<shot_point> points;
    std::vector<std::int64_t> found;
    anomalies a;
    // Holds the exception that ended the shots, kept so the plot is still written before it is
    // rethrown.
    std::exception_ptr stopped;
    int stop_signal = 0;
    // Taken before a shot sends: no T0 command follows a stop signal.
    const auto may_send = [&] {
        stop_signal = stop.wait(0);
        return stop_signal == 0;
    };
    // start, on the monotonic clock, schedules the shots; started_at, on the real-time clock, only
    // dates the plot title.
    const std::int64_t start = orvane::monotonic_ns(), started_at = orvane::realtime_ns();
    for (int i = 0; i < o.shots; ++i) {
        // Each deadline counts from start, not from the end of the previous shot, so a slow shot
        // does not push the later ones. With a 1 s interval the third shot (i = 2) waits until
        // start + 2,000,000,000 ns. The largest product, 99,999 shots times 3600 s, is about
        // 3.6e17 ns and fits in int64.
        if ((stop_signal = stop.wait(start + i * o.interval_ns)) != 0)
            break;
        try {
            const auto shot = fire_shot(o.address, may_send);
            if (!shot)
                break;
            const judged_shot j = judge(*shot, o.window, a);
            // Shots are numbered from 1 in the output, while i counts from 0.
            print_shot(i + 1, j, o.json);
            points.push_back({j.r.latency_ns(), j.r.offset.uncertainty_ns});
            if (points.back().latency_ns)
                found.push_back(*points.back().latency_ns);
            // Nobody to read the results: no more T0 commands.
            orvane::check_stdout();
        } catch (...) {
            stopped = std::current_exception();
            break;
        }
    }
    // An empty summary makes the text summary, the plot title and the JSON figures all report that
    // no latency was found.
    const std::optional<series_summary> summary = summarize(found);
    try {
        if (plot)
            plot->write(survey_plot(points, o.window, plot_heading_of(o, started_at, points.size(), summary)));
    } catch (...) {
        // A plot failure is rethrown only when the shots ran without an exception. Otherwise it is
        // dropped, so the earlier exception is the one reported.
        if (!stopped) // what stopped the survey is the failure to report
            throw;
    }
    if (stopped)
        std::rethrow_exception(stopped);
    // Reached only when no shot threw.
    print_summary(o, static_cast<int>(points.size()), summary, static_cast<int>(found.size()), a, stop_signal);
    // A stop signal decides the status ahead of any anomaly: SIGINT, signal 2, gives 130.
    if (stop_signal)
        return 128 + stop_signal;
    return a.total() > 0 ? 2 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    return orvane::run_program("zerosurvey", [&] { return run(argc, argv); });
}
