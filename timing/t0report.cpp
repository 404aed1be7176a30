// t0report: the T0 record summarised without jq: its runs by outcome, the
// lab's runs and the rehearsals on the emulated board apart, the last run
// of each, and the trigger's latency over them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "civil.hpp"
#include "config.hpp"
#include "errors.hpp"
#include "host.hpp"
#include "json.hpp"
#include "line.hpp"
#include "numbers.hpp"
#include "options.hpp"
#include "plot_file.hpp"
#include "program.hpp"
#include "scan.hpp"
#include "standard_descriptors.hpp"
#include "stats.hpp"
#include "svg_plot.hpp"

namespace {

using namespace timing;
namespace json = orvane::json;
namespace record = orvane::record;
using orvane::usage_error;

const char *const help_text = "Usage: t0report [OPTION]... [RECORD]\n"
                              "Summarises the T0 record RECORD (default: the record that zeromark keeps, as\n"
                              "ORVANE_T0_RECORD or /etc/orvane-tsync/zeromark.conf names it): the runs by\n"
                              "outcome, the lab's runs and those on the emulated board apart, the last run of\n"
                              "each, and the latency's median, 90th percentile, maximum and uncertainty.\n"
                              "\n"
                              "  --since DATE     only the runs from DATE on, in UTC: YYYY-MM-DD or\n"
                              "                   YYYY-MM-DDTHH:MM:SS[.FRACTION][Z]\n"
                              "  --json           one JSON object instead of the text\n"
                              "  --plot FILE.svg  draw the latency of each run over time\n"
                              "  --help           show this help and exit\n"
                              "  --version        show the version and exit\n"
                              "\n"
                              "Exit status: 0 summarised; 1 no record to read, a record or plot that cannot\n"
                              "be read or written, or a wrong command line.\n";

struct options {
    std::optional<std::string> record;
    // The --since instant in nanoseconds, already parsed, so filtering is a plain comparison.
    std::optional<std::int64_t> since_ns;
    bool json = false;
    std::optional<std::string> plot;
};

// --since and --plot take a value; --json is a bare flag.
constexpr std::array<orvane::option_spec, 3> option_specs{{{"--since", true}, {"--json", false}, {"--plot", true}}};

// A date, or a date and a time of day, in UTC.
std::int64_t since_value(std::string_view text)
{
    std::string full(text);
    // A bare date of 10 characters, YYYY-MM-DD, gets midnight appended, so it parses as
    // YYYY-MM-DDT00:00:00. Longer forms pass through unchanged.
    if (full.size() == 10)
        full += "T00:00:00";
    // Years outside the bounds given here, and text the parser refuses, fall through to the
    // invalid-value error.
    if (const auto ns = orvane::civil::parse_utc_text(full, 1678, 2261))
        return *ns;
    throw orvane::invalid_value("--since", text, "a date YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS[.FRACTION][Z], in UTC");
}

orvane::early_exit read_command_line(int argc, char **argv, options &o)
{
    const orvane::option_reading reading = orvane::read_options(
        orvane::arguments_of(argc, argv), option_specs,
        [&](std::string_view name, std::string_view value) {
            // --plot is the only spec left after --since and --json, so the last branch handles
            // it; an empty file name is refused.
            if (name == "--since")
                o.since_ns = since_value(value);
            else if (name == "--json")
                o.json = true;
            else if (value.empty())
                throw orvane::invalid_value(name, value, "a file name");
            else
                o.plot = value;
        },
        [&](std::string_view operand) {
            // A second operand is refused because only one RECORD may be named.
            if (o.record)
                throw usage_error("unexpected argument '" + std::string(operand) + "'");
            if (operand.empty())
                throw orvane::invalid_value("RECORD", operand, "a file name");
            o.record = operand;
        });
    return reading.early;
}

// The record named on the command line, else the one zeromark keeps.
std::string record_path(const options &o)
{
    if (o.record)
        return *o.record;
    // The command line wins; only without RECORD does the environment and configuration decide.
    const record::decision d = record::decide_from_environment();
    if (d.record)
        return *d.record;
    // A file not used is why there is no record, unless the variable
    // switched it off.
    if (!d.warning.empty() && !std::getenv(record::record_variable))
        throw orvane::failure(d.warning);
    // Reached when nothing names a record and either no warning applies or ORVANE_T0_RECORD is
    // set.
    throw orvane::failure("no T0 record to read: neither ORVANE_T0_RECORD nor zeromark.conf names one "
                          "(t0record(5)); give RECORD");
}

// The runs of one kind, the lab's or the emulated board's.
struct group {
    // One counter per outcome word, indexed by the run's result, so a result must lie below
    // outcome_words.size().
    std::array<std::uint64_t, record::outcome_words.size()> outcomes{};
    std::uint64_t runs = 0;
    // Overwritten by every add, so it holds the last run read in record order.
    std::optional<record::run> last; // the last in the record
    std::vector<std::int64_t> latencies, uncertainties;

    void add(const record::run &r)
    {
        ++outcomes[static_cast<std::size_t>(r.result)];
        ++runs;
        last = r;
        if (r.latency_ns)
            latencies.push_back(*r.latency_ns);
        // An uncertainty is kept only alongside a latency. A run with a latency but no uncertainty
        // grows latencies alone, so uncertainties can be shorter than latencies.
        if (r.latency_ns && r.latency_uncertainty_ns)
            uncertainties.push_back(*r.latency_uncertainty_ns);
    }
};

struct report {
    std::string path;
    group lab, emulated;
    // These lines are counted before the --since test, which needs a time that they do not have.
    std::uint64_t not_runs = 0; // lines that are no run, whatever their time
    std::vector<run_point> points;
};

report read_report(const options &o)
{
    report rep;
    rep.path = record_path(o);
    const auto each = [&](const std::optional<record::run> &r) {
        if (!r) {
            ++rep.not_runs;
            return;
        }
        // Runs before --since are dropped here, after any non-run line has already been counted.
        if (o.since_ns && r->time_ns < *o.since_ns)
            return;
        (r->emulated ? rep.emulated : rep.lab).add(*r);
        // Points are gathered only when a plot is wanted. A missing uncertainty is drawn as 0, and
        // the label reads like "<outcome word>, status 3".
        if (o.plot)
            rep.points.push_back({r->time_ns, r->latency_ns, r->latency_uncertainty_ns.value_or(0), r->emulated,
                                  std::string(record::word(r->result)) + ", status " + std::to_string(r->status)});
    };
    try {
        // A false return is reported as a missing file. Every failure is then rethrown with the
        // record's path in front.
        if (!record::read_every_line(rep.path, each))
            throw orvane::failure("No such file or directory");
    } catch (const orvane::failure &e) {
        throw orvane::failure("cannot read T0 record " + rep.path + ": " + e.what());
    }
    return rep;
}

// "2026-12-11T12:00:00Z": a run's time to the second, for people.
std::string when(std::int64_t ns)
{
    // Keeps the first 19 characters, YYYY-MM-DDTHH:MM:SS, dropping any fraction and the zone, then
    // adds Z.
    return orvane::civil::utc_text(ns).substr(0, 19) + "Z";
}

std::string outcome_counts(const group &g)
{
    // With outcome words a and b counted 3 and 2 among 5 runs, this yields "5: a 3, b 2". The
    // first word gets a space, the rest a comma and a space.
    std::string text = std::to_string(g.runs) + ":";
    for (std::size_t i = 0; i < g.outcomes.size(); ++i)
        text += (i ? ", " : " ") + std::string(record::outcome_words[i]) + " " + std::to_string(g.outcomes[i]);
    return text;
}

void print_group(const char *name, const group &g)
{
    using orvane::human_duration;
    // The name is padded to 15 columns so every value lines up under "record".
    std::printf("%-15s%s\n", name, outcome_counts(g).c_str());
    // A group with no runs prints only its count line.
    if (!g.last)
        return;
    const record::run &r = *g.last;
    std::string last = when(r.time_ns) + " " + record::word(r.result) + ", status " + std::to_string(r.status);
    if (r.latency_ns) {
        last += ", latency " + human_duration(*r.latency_ns);
        if (r.latency_uncertainty_ns)
            last += " \xC2\xB1 " + human_duration(*r.latency_uncertainty_ns);
    }
    std::printf("  last         %s\n", last.c_str());
    const auto latency = summarize(g.latencies);
    // summarize gives none for an empty series, here a group where no run had a latency.
    if (!latency) {
        std::printf("  latency      none: no run measured one\n");
        return;
    }
    std::printf("  latency      median %s, p90 %s, max %s (%zu %s)\n", human_duration(latency->median).c_str(),
                human_duration(latency->p90).c_str(), human_duration(latency->max).c_str(), g.latencies.size(),
                g.latencies.size() == 1 ? "run" : "runs");
    // The uncertainty line is omitted entirely when no run had one.
    if (const auto u = summarize(g.uncertainties))
        std::printf("  uncertainty  median %s, max %s\n", human_duration(u->median).c_str(),
                    human_duration(u->max).c_str());
}

std::string scope(const options &o)
{
    if (!o.since_ns)
        return "all runs";
    // To the second where that says it all.
    return "runs since " + (*o.since_ns % orvane::civil::ns_per_s == 0 ? when(*o.since_ns)
                                                                        : orvane::civil::rfc3339_utc(*o.since_ns));
}

void print_text(const options &o, const report &rep)
{
    std::printf("record         %s, %s\n", rep.path.c_str(), scope(o).c_str());
    print_group("lab runs", rep.lab);
    print_group("emulated runs", rep.emulated);
    // Cast because uint64_t need not be unsigned long long, which %llu expects.
    std::printf("not runs       %llu %s\n", static_cast<unsigned long long>(rep.not_runs),
                rep.not_runs == 1 ? "line" : "lines");
}

json::value json_of(const group &g)
{
    json::value o = json::value::object();
    o["runs"] = g.runs;
    json::value outcomes = json::value::object();
    for (std::size_t i = 0; i < g.outcomes.size(); ++i)
        outcomes[std::string(record::outcome_words[i])] = g.outcomes[i];
    o["outcomes"] = outcomes;
    if (g.last) {
        json::value last = json::value::object();
        json::put_instant(last, "time", g.last->time_ns);
        last["outcome"] = record::word(g.last->result);
        last["status"] = g.last->status;
        last["latency_ns"] = json::nullable(g.last->latency_ns);
        last["latency_uncertainty_ns"] = json::nullable(g.last->latency_uncertainty_ns);
        o["last"] = last;
    } else {
        o["last"] = nullptr;
    }
    const auto latency = summarize(g.latencies), u = summarize(g.uncertainties);
    // The pointer to member picks median, p90 or max from the summary, and the figure is null when
    // there is no summary.
    const auto figure = [](const std::optional<series_summary> &s, std::int64_t series_summary::*f) {
        return s ? json::value((*s).*f) : json::value(nullptr);
    };
    // "runs" here counts runs with a latency, not g.runs.
    o["latency_ns"] = {{"runs", g.latencies.size()},
                       {"median", figure(latency, &series_summary::median)},
                       {"p90", figure(latency, &series_summary::p90)},
                       {"max", figure(latency, &series_summary::max)}};
    o["uncertainty_ns"] = {{"median", figure(u, &series_summary::median)}, {"max", figure(u, &series_summary::max)}};
    return o;
}

void print_json(const options &o, const report &rep)
{
    json::value j = json::value::object();
    j["record"] = rep.path;
    json::put_instant(j, "since", o.since_ns);
    j["lab"] = json_of(rep.lab);
    j["emulated"] = json_of(rep.emulated);
    j["not_runs"] = rep.not_runs;
    std::printf("%s\n", json::line(j).c_str());
}

plot_heading heading_of(const options &o, const report &rep)
{
    // The title quotes the lab runs only; emulated runs appear only in the subtitle's count.
    const auto lab = summarize(rep.lab.latencies);
    plot_heading h;
    h.title = "T0 latency per run on " + orvane::host_name() + ": " +
              (lab ? "lab median " + orvane::human_duration(lab->median) : "no lab run measured one");
    h.subtitle = rep.path + ", " + scope(o) + ": " + std::to_string(rep.lab.runs) + " lab, " +
                 std::to_string(rep.emulated.runs) + " emulated";
    return h;
}

int run(int argc, char **argv)
{
    options o;
    if (orvane::print_early_exit(read_command_line(argc, argv, o), "t0report", help_text))
        return 0;
    orvane::hold_standard_descriptors_or_fail();
    // Made before the record is read: a picture that cannot be written is
    // found out first.
    std::optional<plot_file> plot;
    if (o.plot)
        plot.emplace(*o.plot);
    const report rep = read_report(o);
    // The picture is written before the summary is printed, so a write failure leaves no partial
    // report on stdout.
    if (plot)
        plot->write(record_plot(rep.points, heading_of(o, rep)));
    if (o.json)
        print_json(o, rep);
    else
        print_text(o, rep);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return orvane::run_program("t0report", [&] { return run(argc, argv); });
}
