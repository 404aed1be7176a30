// The board image's text form (see docs/emulator.md, "Image format").
#include "board.hpp"
#include "textutil.hpp"

#include <new>
#include <sstream>

#include "civil.hpp"
#include "numbers.hpp"

namespace emu {
namespace {

// Converts a board to its line-based text and back. serialize writes a header of the magic word
// and image version, then the state lines, stamps, LED log, faults and calls, and closes with an
// "end" line. parse checks the header and hands each following line to parser, which rejects
// duplicate one-off keys and lines beyond a capacity; complete() then demands every one-off line
// and one line per input and per LED. serialize_log and parse_log deal only in ledlog and call
// lines, the form a separate log file takes, and parse_log keeps the newest entries up to each
// log's capacity. Failures throw board_failure with status corrupt, running out of memory
// included; only an image version that differs gets status version.
constexpr std::string_view magic = "tsyncemu-board";

using orvane::parse_integer;

[[noreturn]] void corrupt(const std::string &why)
{
    throw board_failure(access_status::corrupt, why);
}

// Cuts at single spaces into at most max_fields pieces, the last keeping the rest of the line,
// spaces and all: split("call set 0 a b", 4) gives "call", "set", "0", "a b". Two spaces in a row
// give an empty field, and an empty line gives one empty field, so the result is never empty and
// f[0] always exists.
std::vector<std::string_view> split(std::string_view line, std::size_t max_fields)
{
    std::vector<std::string_view> out;
    while (out.size() + 1 < max_fields) {
        auto sp = line.find(' ');
        if (sp == std::string_view::npos)
            break;
        out.push_back(line.substr(0, sp));
        line.remove_prefix(sp + 1);
    }
    out.push_back(line);
    return out;
}

// "ledlog NS OP LED VALUE RC" and "call OP RC [ARGS]", in the image and
// in its log alike.
std::optional<led_event> parse_ledlog_line(std::string_view l)
{
    // With room for 64 fields a longer line keeps its extra words as separate fields, so a ledlog
    // line with a seventh word has size 7 and is refused.
    auto f = split(l, 64);
    std::optional<std::int64_t> ns;
    std::optional<op> o;
    std::optional<std::int32_t> led, val, rc;
    if (f.size() != 6 || f[0] != "ledlog" || !(ns = parse_integer<std::int64_t>(f[1])) || !(o = op_from_name(f[2])) ||
        !(led = parse_integer<std::int32_t>(f[3])) || !(val = parse_integer<std::int32_t>(f[4])) || !(rc = parse_integer<std::int32_t>(f[5])))
        return std::nullopt;
    return led_event{*ns, *o, *led, *val, *rc};
}

std::optional<call_record> parse_call_line(std::string_view l)
{
    // At most 4 fields, so the escaped arguments stay one field even when they hold spaces.
    auto g = split(l, 4);
    std::optional<op> o;
    std::optional<std::int32_t> rc;
    if (g.size() < 3 || g[0] != "call" || !(o = op_from_name(g[1])) || !(rc = parse_integer<std::int32_t>(g[2])))
        return std::nullopt;
    // No fourth field means empty arguments, matching write_call_line, which leaves the field out
    // for empty args; a fourth field that unescape_line refuses rejects the whole line.
    std::optional<std::string> args = std::string();
    if (g.size() == 4 && !(args = unescape_line(g[3])))
        return std::nullopt;
    return call_record{*o, std::move(*args), *rc};
}

void write_ledlog_line(std::ostream &o, const led_event &e)
{
    o << "ledlog " << e.realtime_ns << ' ' << op_name(e.operation) << ' ' << e.led << ' ' << e.value << ' ' << e.rc
      << '\n';
}

void write_call_line(std::ostream &o, const call_record &c)
{
    o << "call " << op_name(c.operation) << ' ' << c.rc;
    if (!c.args.empty())
        o << ' ' << escape_line(c.args);
    o << '\n';
}

// Fills b one line at a time; the seen flags catch a repeated one-off line, and seen_input and
// seen_led, one per index, let complete() find any input or LED without a line.
struct parser {
    board &b;
    bool seen_clock = false, seen_sync = false, seen_year = false, seen_hw = false, seen_lost = false,
         seen_handles = false;
    std::array<bool, input_count> seen_input{};
    std::array<bool, led_count> seen_led{};

    // A line of a kind that may repeat, up to capacity of them.
    template <typename Lines, typename Line>
    void append(Lines &lines, std::optional<Line> line, std::size_t capacity, std::string_view kind)
    {
        // The capacity is checked before the push, so an image may hold exactly capacity entries
        // of a kind; one more makes it corrupt, whereas parse_log drops the oldest instead.
        if (!line)
            corrupt("bad " + std::string(kind) + " line");
        if (lines.size() >= capacity)
            corrupt("too many " + std::string(kind) + " lines");
        lines.push_back(std::move(*line));
    }
    void once(bool &seen, std::string_view what)
    {
        if (seen)
            corrupt("duplicate " + std::string(what) + " line");
        seen = true;
    }

    void line(std::string_view l)
    {
        auto f = split(l, 64);
        auto key = f[0];
        if (key == "clock") {
            once(seen_clock, "clock");
            // A frozen clock is read as UTC text within time_year_min to time_year_max and leaves
            // the offset 0; an offset clock leaves the frozen time 0.
            if (f.size() == 3 && f[1] == "frozen") {
                const auto t = orvane::civil::parse_utc_text(f[2], time_year_min, time_year_max);
                if (!t)
                    corrupt("bad frozen time");
                b.clock = {true, *t, 0};
                return;
            }
            if (f.size() == 3 && f[1] == "offset") {
                auto o = parse_integer<std::int64_t>(f[2]);
                if (!o)
                    corrupt("bad clock offset");
                b.clock = {false, 0, *o};
                return;
            }
            corrupt("bad clock line");
        }
        if (key == "sync" || key == "year" || key == "handles") {
            // One branch for the three unsigned one-off keys: key picks both the seen flag and the
            // field that receives the value.
            bool &seen = key == "sync" ? seen_sync : key == "year" ? seen_year : seen_handles;
            once(seen, key);
            std::optional<std::uint32_t> v;
            if (f.size() != 2 || !(v = parse_integer<std::uint32_t>(f[1])))
                corrupt("bad " + std::string(key) + " line");
            (key == "sync" ? b.sync : key == "year" ? b.year : b.open_handles) = *v;
            return;
        }
        if (key == "hw_ts") {
            once(seen_hw, key);
            std::optional<bool> v;
            if (f.size() != 2 || !(v = parse_on_off(f[1])))
                corrupt("bad hw_ts line");
            b.hw_ts_enabled = *v;
            return;
        }
        if (key == "lost") {
            once(seen_lost, key);
            std::optional<std::uint64_t> v;
            if (f.size() != 2 || !(v = parse_integer<std::uint64_t>(f[1])))
                corrupt("bad lost line");
            b.lost = *v;
            return;
        }
        if (key == "input") { // input PIN edge E ts on|off
            std::optional<std::uint32_t> pin;
            std::optional<edge> e;
            std::optional<bool> ts;
            // The pin is checked against input_count before it indexes seen_input, and once()
            // comes after all checks, so a malformed line reports "bad input line", never a
            // duplicate.
            if (f.size() != 6 || !(pin = parse_integer<std::uint32_t>(f[1])) || *pin >= input_count || f[2] != "edge" ||
                !(e = parse_edge(f[3])) || f[4] != "ts" || !(ts = parse_on_off(f[5])))
                corrupt("bad input line");
            once(seen_input[*pin], "input");
            b.inputs[*pin] = {*e, *ts};
            return;
        }
        if (key == "led") { // led N mode M state S
            std::optional<std::uint32_t> n, m, st;
            // Mode may be at most led_mode_max, and state only 0 or 1.
            if (f.size() != 6 || !(n = parse_integer<std::uint32_t>(f[1])) || *n >= led_count || f[2] != "mode" ||
                !(m = parse_integer<std::uint32_t>(f[3])) || *m > led_mode_max || f[4] != "state" || !(st = parse_integer<std::uint32_t>(f[5])) ||
                *st > 1)
                corrupt("bad led line");
            once(seen_led[*n], "led");
            b.leds[*n] = {*m, *st};
            return;
        }
        if (key == "stamp") { // stamp Y D H M S NS SYNC
            if (f.size() != 8)
                corrupt("bad stamp line");
            // The seven stamp fields need only parse as unsigned 32-bit numbers; their ranges are
            // not checked here.
            std::uint32_t v[7];
            for (std::size_t i = 0; i < 7; ++i) {
                auto x = parse_integer<std::uint32_t>(f[i + 1]);
                if (!x)
                    corrupt("bad stamp line");
                v[i] = *x;
            }
            if (b.store.size() >= store_capacity)
                corrupt("more stamps than the store holds");
            b.store.push_back(stamp{v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
            return;
        }
        // The ledlog line is parsed again from the whole text l, through the same function the log
        // file uses.
        if (key == "ledlog")
            return append(b.led_log, parse_ledlog_line(l), led_log_capacity, key);
        if (key == "fault") { // fault OP RC skip K count N|always
            std::optional<op> o;
            std::optional<std::int32_t> rc;
            std::optional<std::uint32_t> skip;
            if (f.size() < 6 || !(o = op_from_name(f[1])) || !(rc = parse_integer<std::int32_t>(f[2])) || f[3] != "skip" ||
                !(skip = parse_integer<std::uint32_t>(f[4])))
                corrupt("bad fault line");
            fault_rule r{*o, *rc, *skip, std::nullopt};
            // "always" leaves count empty and "count N" sets it, so serialize writes back the same
            // form; a count of 0 is accepted.
            if (f.size() == 6 && f[5] == "always") {
            } else if (f.size() == 7 && f[5] == "count") {
                auto n = parse_integer<std::uint32_t>(f[6]);
                if (!n)
                    corrupt("bad fault line");
                r.count = *n;
            } else {
                corrupt("bad fault line");
            }
            return append(b.faults, std::optional(r), fault_capacity, key);
        }
        if (key == "call")
            return append(b.calls, parse_call_line(l), call_log_capacity, key);
        // Only the first 40 characters of an unknown line appear in the message, escaped so the
        // message stays on one line.
        corrupt("unknown line \"" + escape_line(l.substr(0, 40)) + "\"");
    }

    void complete()
    {
        // Only now, with every line read, can a missing line be told apart from one still to come.
        if (!seen_clock || !seen_sync || !seen_year || !seen_hw || !seen_lost || !seen_handles)
            corrupt("image incomplete: a clock, sync, year, hw_ts, lost or handles line is missing");
        for (bool s : seen_input)
            if (!s)
                corrupt("image incomplete: an input line is missing");
        for (bool s : seen_led)
            if (!s)
                corrupt("image incomplete: an led line is missing");
    }
};

} // namespace

std::string serialize(const board &b)
{
    std::ostringstream o;
    // The header that parse checks: the magic word and image_version, separated by one space.
    o << magic << ' ' << image_version << '\n';
    if (b.clock.frozen)
        o << "clock frozen " << orvane::civil::utc_text(b.clock.frozen_utc_ns) << '\n';
    else
        o << "clock offset " << b.clock.offset_ns << '\n';
    o << "sync " << b.sync << '\n' << "year " << b.year << '\n' << "hw_ts " << on_off_word(b.hw_ts_enabled) << '\n';
    for (std::size_t i = 0; i < b.inputs.size(); ++i)
        o << "input " << i << " edge " << edge_word(b.inputs[i].edge) << " ts " << on_off_word(b.inputs[i].ts_enabled)
          << '\n';
    for (std::size_t i = 0; i < b.leds.size(); ++i)
        o << "led " << i << " mode " << b.leds[i].mode << " state " << b.leds[i].state << '\n';
    o << "lost " << b.lost << '\n' << "handles " << b.open_handles << '\n';
    for (const auto &s : b.store)
        o << "stamp " << s.year << ' ' << s.doy << ' ' << s.hour << ' ' << s.minute << ' ' << s.second << ' ' << s.ns
          << ' ' << s.sync << '\n';
    for (const auto &e : b.led_log)
        write_ledlog_line(o, e);
    for (const auto &f : b.faults) {
        o << "fault " << op_name(f.operation) << ' ' << f.rc << " skip " << f.skip;
        if (f.count)
            o << " count " << *f.count << '\n';
        else
            o << " always\n";
    }
    for (const auto &c : b.calls)
        write_call_line(o, c);
    // parse stops at this line and accepts only its newline after it.
    o << "end\n";
    return o.str();
}

// No header and no end line, just the log lines; empty when both logs are, and update_image skips
// appending to the log file for empty entries.
std::string serialize_log(const board &b)
{
    std::ostringstream o;
    for (const auto &e : b.led_log)
        write_ledlog_line(o, e);
    for (const auto &c : b.calls)
        write_call_line(o, c);
    return o.str();
}

void parse_log(std::string_view text, board &out)
{
    // Out of memory while reading is reported as a corrupt log, just as parse reports it for an
    // image.
    try {
        // Read whole before anything is kept: a log that fails changes nothing.
        std::deque<led_event> leds;
        std::deque<call_record> calls;
        // number counts lines from 1 for messages; every line must end in a newline, so a final
        // line cut short makes the log corrupt.
        for (std::size_t number = 1; !text.empty(); ++number) {
            const auto nl = text.find('\n');
            if (nl == std::string_view::npos)
                corrupt("log line " + std::to_string(number) + " has no line end");
            const auto l = text.substr(0, nl);
            // The prefix alone decides the parser: a line starting "ledlog " that fails is corrupt
            // and is never tried as a call line.
            if (auto e = l.starts_with("ledlog ") ? parse_ledlog_line(l) : std::nullopt) {
                leds.push_back(*e);
                // The deques hold only the newest entries up to each capacity, so a log far longer
                // than what a board keeps needs no more memory than that.
                if (leds.size() > led_log_capacity)
                    leds.pop_front();
            } else if (auto c = l.starts_with("call ") ? parse_call_line(l) : std::nullopt) {
                calls.push_back(std::move(*c));
                if (calls.size() > call_log_capacity)
                    calls.pop_front();
            } else {
                corrupt("bad log line " + std::to_string(number) + " \"" + escape_line(l.substr(0, 40)) + "\"");
            }
            text.remove_prefix(nl + 1);
        }
        // Log entries follow those out already holds, and the oldest are erased down to capacity:
        // with a capacity of 100, 80 held and 50 read make 130, so the first 30 go.
        out.led_log.insert(out.led_log.end(), leds.begin(), leds.end());
        if (out.led_log.size() > led_log_capacity)
            out.led_log.erase(out.led_log.begin(),
                              out.led_log.end() - static_cast<std::ptrdiff_t>(led_log_capacity));
        for (auto &c : calls) {
            out.calls.push_back(std::move(c));
            if (out.calls.size() > call_log_capacity)
                out.calls.pop_front();
        }
    } catch (const std::bad_alloc &) {
        corrupt("out of memory reading the log");
    }
}

board parse(std::string_view text)
{
    try {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos)
            corrupt("no complete first line");
        // A limit of 3 fields makes a header with any extra word come out as 3 fields and be
        // refused.
        auto head = split(text.substr(0, nl), 3);
        if (head.size() != 2 || head[0] != magic)
            corrupt("not a tsyncemu board image");
        auto version = parse_integer<std::uint32_t>(head[1]);
        if (!version)
            corrupt("bad image version");
        // A different version gets status version instead of corrupt, so its readers can say the
        // image is of another version, not damaged.
        if (*version != static_cast<std::uint32_t>(image_version))
            throw board_failure(access_status::version, "image version " + std::to_string(*version) +
                                                            ", this emulator reads version " +
                                                            std::to_string(image_version));
        board b;
        parser p{b};
        text.remove_prefix(nl + 1);
        for (;;) {
            nl = text.find('\n');
            // With no newline, substr takes the rest of the text; "end" is checked before that
            // case, so an image whose last line is "end" without a newline is accepted.
            auto l = text.substr(0, nl);
            if (l == "end") {
                // After the end line only its own newline may follow.
                if (nl != std::string_view::npos && nl + 1 != text.size())
                    corrupt("text after the end line");
                break;
            }
            if (nl == std::string_view::npos)
                corrupt("image truncated: no end line");
            p.line(l);
            text.remove_prefix(nl + 1);
        }
        p.complete();
        return b;
    } catch (const std::bad_alloc &) {
        corrupt("out of memory reading the image");
    }
}

const char *on_off_word(bool on) noexcept { return on ? "on" : "off"; }
// Any value other than edge_falling is written as "rising".
const char *edge_word(std::uint32_t e) noexcept { return e == edge_falling ? "falling" : "rising"; }

std::optional<bool> parse_on_off(std::string_view word) noexcept
{
    return word == "on" ? std::optional(true) : word == "off" ? std::optional(false) : std::nullopt;
}

std::optional<edge> parse_edge(std::string_view word) noexcept
{
    return word == "rising" ? std::optional(edge_rising) : word == "falling" ? std::optional(edge_falling) : std::nullopt;
}

} // namespace emu
