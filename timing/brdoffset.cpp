// brdoffset: the board clock against the PC clock, with how sure that is.
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "clock_check.hpp"
#include "clock_json.hpp"
#include "config.hpp"
#include "errors.hpp"
#include "json.hpp"
#include "metrics.hpp"
#include "numbers.hpp"
#include "offset.hpp"
#include "option_values.hpp"
#include "options.hpp"
#include "program.hpp"
#include "standard_descriptors.hpp"

namespace {

using namespace timing;
using namespace orvane::t0;
namespace json = orvane::json;

const char *const help_text = "Usage: brdoffset [OPTION]... INDEX\n"
                              "Measures the clock of board INDEX (/dev/tsyncpciINDEX) against the PC clock\n"
                              "(CLOCK_REALTIME): each sample reads the PC clock, the board time, the PC clock\n"
                              "again; the sample with the shortest bracket gives the offset.\n"
                              "\n"
                              "  --samples N  samples to take, 1 to 100000 (default 16)\n"
                              "  --local      read the board's fields as local civil time, as zeromark does\n"
                              "               (default: as UTC)\n"
                              "  --max DURATION\n"
                              "               exit with status 2 when |offset| exceeds DURATION (250us, 1ms;\n"
                              "               a bare number is nanoseconds)\n"
                              "  --json       one JSON object instead of the table\n"
                              "  --metrics FILE\n"
                              "               also write the board's metrics for Prometheus's node exporter\n"
                              "               (textfile collector) to FILE, replacing it atomically\n"
                              "  --help       show this help and exit\n"
                              "  --version    show the version and exit\n"
                              "\n"
                              "The offset is board time minus PC time; the true offset lies within the\n"
                              "offset plus or minus the uncertainty (half the bracket and 1 ns).\n"
                              "Exit status: 0 measured; 2 measured, but the board not synchronised (its sync\n"
                              "flag 0) or the offset beyond --max; 1 failure or wrong command line (with\n"
                              "--metrics, FILE is written all the same when the board fails).\n"
                              "\n"
                              "Both clocks are judged against true time, each with its bound: the board's\n"
                              "from its sync flag and the lab's time-code accuracy (zeromark.conf), the PC's\n"
                              "from the kernel (adjtimex). The verdict names the clock to distrust; clocks\n"
                              "that disagree beyond their bounds give status 2 as well.\n";

struct options {
    int index = 0;
    int samples = default_samples;
    zone fields = zone::utc;
    std::optional<std::int64_t> max_ns;
    bool json = false;
    std::optional<std::string> metrics;
};

constexpr std::array<orvane::option_spec, 5> option_specs{
    {{"--samples", true}, {"--local", false}, {"--max", true}, {"--json", false}, {"--metrics", true}}};

std::string metrics_file(std::string_view value)
{
    if (value.empty())
        throw invalid_value("--metrics", value, "a file name");
    return std::string(value);
}

orvane::early_exit read_command_line(int argc, char **argv, options &o)
{
    std::optional<int> index;
    const orvane::option_reading reading = orvane::read_options(
        orvane::arguments_of(argc, argv), option_specs,
        [&](std::string_view name, std::string_view value) {
            if (name == "--samples")
                o.samples = integer_option(name, value, 1, max_samples);
            else if (name == "--local")
                o.fields = zone::local;
            else if (name == "--max")
                o.max_ns = orvane::duration_value(name, value, 0, INT64_MAX, 1,
                                                  "nanoseconds from 0 to 9223372036854775807");
            else if (name == "--metrics")
                o.metrics = metrics_file(value);
            else
                o.json = true;
        },
        [&](std::string_view operand) {
            if (index)
                throw orvane::usage_error("unexpected argument '" + std::string(operand) + "'");
            index = integer_option("INDEX", operand, 0, INT32_MAX);
        });
    if (reading.early == orvane::early_exit::none && !index)
        throw orvane::usage_error("missing board INDEX");
    o.index = index.value_or(0);
    return reading.early;
}

// The board measured; none, with the failure kept in failed, when it did
// not open or answer and --metrics asks for a file all the same.
std::optional<offset_measurement> measure(const options &o, std::exception_ptr &failed)
{
    try {
        return measure_board(o.index, o.samples, o.fields);
    } catch (const orvane::failure &) {
        if (!o.metrics)
            throw;
        failed = std::current_exception();
        return std::nullopt;
    }
}

// Writes the metrics file: its warnings and, for a board that failed, its
// own failure go to standard error here, since the board's failure is the
// run's report. The failure to write it, to be reported after the table.
std::exception_ptr write_metrics_file(const options &o, const std::optional<offset_measurement> &m,
                                      const orvane::monitor::clocks &seen, const orvane::record::decision &config)
{
    std::vector<std::string> warnings;
    std::optional<orvane::failure> failed;
    try {
        orvane::monitor::write_metrics(*o.metrics, o.index, m, seen, config, warnings);
    } catch (const orvane::failure &e) {
        failed.emplace("cannot write metrics " + *o.metrics + ": " + e.what());
    }
    for (const std::string &w : warnings)
        std::fprintf(stderr, "brdoffset: warning: %s\n", w.c_str());
    if (!failed)
        return nullptr;
    if (!m)
        std::fprintf(stderr, "brdoffset: %s\n", failed->what());
    return std::make_exception_ptr(*failed);
}

// A duration for people with its sign, "+" included.
std::string signed_duration(std::int64_t v)
{
    // Appended rather than prepended: GCC 12 at -O3 warns falsely about
    // the string concatenation (-Wrestrict).
    std::string text = v > 0 ? "+" : "";
    text += orvane::human_duration(v);
    return text;
}

// "board 10.001 µs (default), PC 1.000 ms (kernel)"; "none (no_sync)"
// for a clock without a bound.
std::string bounds_text(const clock_check &c)
{
    const auto one = [](const clock_bound &b) {
        return (b.ns ? orvane::human_duration(*b.ns) : std::string("none")) + " (" + std::string(b.source) + ")";
    };
    return "board " + one(c.board) + ", PC " + one(c.pc);
}

int run(int argc, char **argv)
{
    options o;
    if (orvane::print_early_exit(read_command_line(argc, argv, o), "brdoffset", help_text))
        return 0;
    // Else the board could take a closed one.
    orvane::hold_standard_descriptors_or_fail();
    std::exception_ptr board_failure;
    const std::optional<offset_measurement> measured = measure(o, board_failure);
    // The PC clock's state with the measurement; the lab's time-code
    // accuracy from the configuration, as zeromark reads it.
    orvane::monitor::clocks seen{read_pc_clock(), std::nullopt};
    const orvane::record::decision config = orvane::record::decide_from_environment();
    if (measured)
        seen.judged = check_clocks(measured->offset_ns, measured->uncertainty_ns,
                                   board_bound(measured->sync, config.accuracy), pc_bound(seen.pc));
    // The file first, so that an alert sees the board whatever becomes of
    // standard output; a board that failed leaves board_up 0 there.
    const std::exception_ptr metrics_failure = o.metrics ? write_metrics_file(o, measured, seen, config) : nullptr;
    if (board_failure)
        std::rethrow_exception(board_failure);
    const offset_measurement &m = *measured;
    const clock_check &judged = *seen.judged;

    const bool exceeded = o.max_ns && (m.offset_ns > *o.max_ns || m.offset_ns < -*o.max_ns);
    // What makes the status 2: a board that follows no time code is off
    // by an unknown amount, whatever its offset says now.
    std::vector<std::string> problems;
    if (!m.sync)
        problems.emplace_back("no_sync");
    if (exceeded)
        problems.emplace_back("exceeded");
    if (judged.disagree.value_or(false))
        problems.emplace_back("disagree");
    if (o.json) {
        json::value j = json::value::object();
        j["offset_ns"] = m.offset_ns;
        j["uncertainty_ns"] = m.uncertainty_ns;
        j["delay_ns"] = m.delay_ns;
        j["samples"] = m.samples;
        j["sync"] = m.sync;
        j["spread_ns"] = m.spread_ns;
        json::put_instant(j, "board", m.board_ns);
        json::put_instant(j, "pc", m.pc_ns);
        j["fields"] = o.fields == zone::utc ? "utc" : "local";
        j["max_ns"] = json::nullable(o.max_ns);
        j["exceeded"] = json::nullable(o.max_ns ? std::optional<bool>(exceeded) : std::nullopt);
        j["problems"] = problems;
        put_pc_clock(j, seen.pc);
        put_bound(j, "board", judged.board);
        put_bound(j, "pc", judged.pc);
        put_judgement(j, judged);
        std::printf("%s\n", json::line(j).c_str());
    } else {
        using orvane::human_duration;
        std::printf("offset       %s (board clock minus PC clock)\n", signed_duration(m.offset_ns).c_str());
        std::printf("uncertainty  %s\n", human_duration(m.uncertainty_ns).c_str());
        std::printf("bracket      %s (shortest of %d samples)\n", human_duration(m.delay_ns).c_str(), m.samples);
        std::printf("spread       %s (offsets over all samples)\n", human_duration(m.spread_ns).c_str());
        std::printf("bounds       %s\n", bounds_text(judged).c_str());
        std::printf("verdict      %s\n", explanation(judged).c_str());
        std::printf("sync         %s\n", m.sync ? "yes" : "no");
        if (o.max_ns)
            std::printf("max          %s: %s\n", human_duration(*o.max_ns).c_str(), exceeded ? "exceeded" : "kept");
        // An exceeded --max says so in the line above.
        if (!m.sync)
            std::printf("problem      no sync: the board is not synchronised to its time code\n");
        if (judged.disagree.value_or(false))
            std::printf("problem      disagree: %s\n", disagreement);
    }
    if (metrics_failure)
        std::rethrow_exception(metrics_failure);
    return problems.empty() ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    return orvane::run_program("brdoffset", [&] { return run(argc, argv); });
}
