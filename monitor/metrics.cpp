#include "metrics.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clock.hpp"
#include "config.hpp"
#include "numbers.hpp"
#include "replace_file.hpp"
#include "scan.hpp"
#include "small_file.hpp"

namespace orvane::monitor {
namespace {

// What one check found.
struct check {
    int board = 0;
    std::optional<t0::offset_measurement> measured; // none: the board did not open or answer
    const clocks *seen = nullptr;                   // the two clocks against true time
    std::int64_t time_ns = 0;                       // when the check was made
    std::optional<record::record_summary> record;   // none: no T0 record read
};

using record::outcome_words;
using record::record_state;

// The comment line that carries the record's counts from one check to the
// next; the text format passes over comments other than HELP and TYPE.
constexpr std::string_view state_tag = "# orvane_tsync_t0_record_state";
// Larger than any exposition of ours: such a file carries no state.
constexpr std::size_t exposition_limit = 1 << 20;

// The file an earlier check wrote; empty where there is none to read.
std::string earlier_exposition(const std::string &path)
{
    try {
        return read_small_file(path, exposition_limit).value_or("");
    } catch (const failure &) {
        return "";
    }
}

class exposition_text {
  public:
    explicit exposition_text(int board) : board_("board=\"" + std::to_string(board) + "\"") {}

    exposition_text &family(std::string_view name, std::string_view type, std::string_view help)
    {
        name_ = "orvane_tsync_";
        name_ += name;
        text_ += "# HELP " + name_ + " ";
        text_ += help;
        text_ += "\n# TYPE " + name_ + " ";
        text_ += type;
        text_ += "\n";
        return *this;
    }
    // A sample of the last family, with the board label and more labels.
    exposition_text &sample(const std::string &value, const std::string &labels = "")
    {
        text_ += name_ + "{" + board_ + labels + "} " + value + "\n";
        return *this;
    }
    exposition_text &gauge(std::string_view name, std::string_view help, const std::string &value)
    {
        return family(name, "gauge", help).sample(value);
    }
    void line(const std::string &l) { text_ += l + "\n"; }
    const std::string &str() const { return text_; }

  private:
    std::string board_, name_, text_;
};

std::string flag(bool b)
{
    return b ? "1" : "0";
}

// Each field of the state line, in its order, with its name: written by
// state_line, read back by carried_state.
template <typename State, typename Visit>
void each_state_field(State &s, Visit visit)
{
    visit("device", s.device);
    visit("inode", s.inode);
    visit("offset", s.offset);
    visit("tail", s.tail);
    for (std::size_t i = 0; i < outcome_words.size(); ++i)
        visit(std::string(outcome_words[i]), s.counts.runs[i]);
    for (std::size_t i = 0; i < outcome_words.size(); ++i)
        visit("emulated_" + std::string(outcome_words[i]), s.counts.emulated_runs[i]);
    visit("malformed", s.counts.malformed);
    visit("last_end", s.last.lab);
    visit("emulated_last_end", s.last.emulated);
}

std::string state_line(const record_state &s)
{
    // Appended piece by piece: GCC 12 at -O3 misreads `"text" + std::string`
    // here as an overlapping copy (-Wrestrict).
    std::string l(state_tag);
    const auto field = [&l](const std::string &name, auto value) {
        l += ' ';
        l += name;
        l += '=';
        l += std::to_string(value);
    };
    each_state_field(s, field);
    return l;
}

// The two clocks against true time: the board's bound, the PC clock's
// state as the kernel gives it (none where it refused), and their
// judgement, the verdict and hint as labels of one sample.
void clock_series(exposition_text &e, const check &c)
{
    const clocks &seen = *c.seen;
    if (seen.judged && seen.judged->board.ns)
        e.gauge("board_bound_seconds",
                "How far the board's clock may lie from true time: the time-code accuracy plus the board's "
                "resolution; absent while it does not follow its time code.",
                exact_seconds(*seen.judged->board.ns));
    if (const auto &s = seen.pc.state) {
        e.gauge("pc_clock_synchronized",
                "1 when the kernel calls the PC clock synchronised (STA_UNSYNC clear), 0 when not.", flag(s->sync));
        e.gauge("pc_clock_maximum_error_seconds",
                "The kernel's maximum error of the PC clock: its bound against true time while synchronised.",
                exact_seconds(s->maximum_error_ns));
        e.gauge("pc_clock_estimated_error_seconds", "The kernel's estimated error of the PC clock.",
                exact_seconds(s->estimated_error_ns));
    }
    if (!seen.judged)
        return;
    const t0::clock_check &j = *seen.judged;
    if (j.disagree)
        e.gauge("clocks_disagree", "1 when the board and PC clocks disagree beyond their bounds, 0 within them.",
                flag(*j.disagree));
    std::string labels = ",verdict=\"" + std::string(t0::word(j.judged)) + "\"";
    if (j.points_to != t0::hint::none)
        labels += ",hint=\"" + std::string(t0::word(j.points_to)) + "\"";
    e.family("clocks_verdict_info", "gauge",
             "The board and PC clocks judged against true time: the verdict, and the hint where there is one.")
        .sample("1", labels);
}

// The exposition: each metric with its HELP and TYPE lines, seconds as
// exact decimals, a board label on every sample; with a record, the line
// that carries its counts to the next check.
std::string exposition(const check &c)
{
    exposition_text e(c.board);
    const bool up = c.measured.has_value();
    e.gauge("board_up", "1 when the time-code board opened and its clock was read, 0 when not.", flag(up));
    if (up) {
        const t0::offset_measurement &m = *c.measured;
        e.gauge("board_synchronized", "1 when the board follows its time code (its sync flag), 0 when not.",
                flag(m.sync));
        e.gauge("board_offset_seconds", "Board clock minus PC clock (CLOCK_REALTIME); positive: the board is ahead.",
                exact_seconds(m.offset_ns));
        e.gauge("board_offset_uncertainty_seconds", "The true offset lies within the offset plus or minus this.",
                exact_seconds(m.uncertainty_ns));
        e.gauge("board_read_seconds", "The shortest bracket of two PC clock readings around a board time read.",
                exact_seconds(m.delay_ns));
    }
    clock_series(e, c);
    e.gauge("last_check_timestamp_seconds", "When the board was last checked, by the PC clock.",
            exact_seconds(c.time_ns));
    if (!c.record)
        return e.str();
    const record::record_summary &r = *c.record;
    // The lab's runs and the rehearsals on the emulated board apart, by the
    // label emulated.
    const auto emulated_label = [](bool emulated) {
        return std::string(",emulated=\"") + (emulated ? "true" : "false") + "\"";
    };
    const std::array<std::pair<bool, const std::optional<record::run> *>, 2> lasts{
        {{false, &r.last}, {true, &r.last_emulated}}};
    // A family of the last runs, with a sample for each that has a value.
    const auto last_family = [&](std::string_view name, std::string_view help,
                                 const std::function<std::optional<std::string>(const record::run &)> &value) {
        bool named = false;
        for (const auto &[emulated, last] : lasts) {
            const std::optional<std::string> v = *last ? value(**last) : std::nullopt;
            if (!v)
                continue;
            if (!std::exchange(named, true))
                e.family(name, "gauge", help);
            e.sample(*v, emulated_label(emulated));
        }
    };
    const auto in_seconds = [](std::optional<std::int64_t> ns) {
        return ns ? std::optional(exact_seconds(*ns)) : std::nullopt;
    };
    last_family("t0_last_run_timestamp_seconds", "When the last T0 run of the T0 record ended.",
                [](const record::run &l) { return exact_seconds(l.time_ns); });
    last_family("t0_last_status", "Exit status of the last T0 run of the T0 record.",
                [](const record::run &l) { return std::to_string(l.status); });
    last_family("t0_last_dated", "1 when the last T0 run of the T0 record dated the T0 signal, 0 when not.",
                [](const record::run &l) { return flag(l.result == record::outcome::dated); });
    last_family("t0_last_latency_seconds",
                "The last T0 run's latency: the command leaving the PC to the T0 stamp, on the PC clock.",
                [&](const record::run &l) { return in_seconds(l.latency_ns); });
    last_family("t0_last_uncertainty_seconds",
                "The true latency of the last T0 run lies within its latency plus or minus this.",
                [&](const record::run &l) { return in_seconds(l.latency_uncertainty_ns); });
    e.family("t0_runs_total", "counter",
             "T0 runs of the T0 record, by outcome, rehearsals on the emulated board apart.");
    for (const bool emulated : {false, true}) {
        const auto &runs = emulated ? r.state.counts.emulated_runs : r.state.counts.runs;
        for (std::size_t i = 0; i < outcome_words.size(); ++i)
            e.sample(std::to_string(runs[i]),
                     emulated_label(emulated) + ",outcome=\"" + std::string(outcome_words[i]) + "\"");
    }
    e.family("t0_record_malformed_lines_total", "counter", "Lines of the T0 record that are no T0 run.")
        .sample(std::to_string(r.state.counts.malformed));
    e.line(state_line(r.state));
    return e.str();
}

// The record's counts as an earlier exposition carried them; none where
// the text has no such line, or one that does not read exactly.
std::optional<record_state> carried_state(std::string_view text)
{
    std::string_view line;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view l = text.substr(at, end - at);
        if (l.starts_with(state_tag) && l.size() > state_tag.size() && l[state_tag.size()] == ' ')
            line = l.substr(state_tag.size() + 1);
        at = end + 1;
    }
    if (line.empty())
        return std::nullopt;
    record_state s;
    std::vector<std::pair<std::string, std::uint64_t *>> fields;
    each_state_field(s, [&fields](const std::string &name, std::uint64_t &to) { fields.emplace_back(name, &to); });
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t blank = std::min(line.find(' '), line.size());
        const std::string_view field = line.substr(0, blank);
        const auto &[name, to] = fields[i];
        if (!field.starts_with(name) || field.size() <= name.size() || field[name.size()] != '=')
            return std::nullopt;
        const std::string_view digits = field.substr(name.size() + 1);
        // Plain digits only: parse_integer also takes leading zeros, which no
        // line of ours has.
        const auto v = parse_integer<std::uint64_t>(digits);
        if (!v || (digits.size() > 1 && digits.front() == '0'))
            return std::nullopt;
        *to = *v;
        const bool last = i + 1 == fields.size();
        if (last != (blank == line.size()))
            return std::nullopt;
        line.remove_prefix(last ? blank : blank + 1);
    }
    return s;
}

} // namespace

void write_metrics(const std::string &path, int board, const std::optional<t0::offset_measurement> &measured,
                   const clocks &seen, const record::decision &config, std::vector<std::string> &warnings)
{
    check c;
    c.board = board;
    c.measured = measured;
    c.seen = &seen;
    // zeromark dates T0 on board 0 alone: the record belongs with it, and
    // with no other board's file, which would give the same series twice.
    if (board == 0) {
        const record::decision &d = config;
        if (!d.warning.empty())
            warnings.push_back(d.warning);
        if (d.record) {
            try {
                c.record = record::read_record(*d.record, carried_state(earlier_exposition(path)));
            } catch (const failure &e) {
                warnings.push_back("cannot read T0 record " + *d.record + ": " + e.what());
            }
        }
    }
    c.time_ns = realtime_ns();
    try {
        // Mode 0644 whatever the umask, for the node exporter's user; a
        // temporary name the textfile collector passes over. Written again
        // a minute later: nothing synced.
        replace_file(path, exposition(c), 0644, durability::none);
    } catch (const system_failure &e) {
        throw failure(std::strerror(e.code()));
    }
}

} // namespace orvane::monitor
