// tsyncemu's commands, one function each, and the table that names them
// with their options (tsyncemu(1)). Their changes are not driver calls:
// they consult no fault rules and are not logged.
#include "tsyncemu_commands.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string_view>

#include "board.hpp"
#include "board_views.hpp"
#include "civil.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "numbers.hpp"
#include "textutil.hpp"

namespace tsyncemu {
namespace {

using orvane::failure;
using orvane::parse_integer;
using orvane::usage_error;

// The board a command works on: its image, and its name in what is printed.
struct board_ref {
    // Path of the board's image file, which run_command builds with emu::image_path from the
    // directory and the index.
    std::string image;
    std::string name; // "board 3"
};

} // namespace

// One row of the commands table. read_command finds a row by name and checks the operand count and
// options against it; run_command then calls run with the board.
struct command {
    std::string_view name;
    // Bounds on the operands left once read_command has removed the board index. For set, 2 covers
    // "sync on" and 4 covers "input 2 edge falling".
    std::size_t min_words, max_words; // after the board index
    std::span<const orvane::option_spec> options;
    void (*run)(const board_ref &board, const command_line &line);
};

namespace {

// Unwraps a parse result, or throws usage_error quoting the rejected text. For example,
// need(nullopt, "input", "x") throws with the message: bad input "x".
template <typename T>
T need(std::optional<T> value, const std::string &what, std::string_view text)
{
    if (!value)
        throw usage_error("bad " + what + " \"" + std::string(text) + "\"");
    return *value;
}

// An option's value; null when it was not given.
const std::string *option(const command_line &line, std::string_view name)
{
    // line.options compares with std::less<>, so find takes the string_view without building a
    // std::string.
    const auto it = line.options.find(name);
    return it == line.options.end() ? nullptr : &it->second;
}

// An input of the board: a number, and one of the board's.
std::uint32_t input(std::string_view text)
{
    const auto pin = need(parse_integer<std::uint32_t>(text), "input", text);
    // pin is unsigned, so a negative word fails in parse_integer rather than here. Only 0 to
    // input_count - 1 get through to index the board's inputs.
    if (pin >= emu::input_count)
        throw usage_error("input " + std::string(text) + " out of range 0.." + std::to_string(emu::input_count - 1));
    return pin;
}

// A time word: UTC, ns since 1970, in the years a board takes.
std::int64_t time_word(std::string_view text)
{
    // Parsing is bounded by time_year_min..time_year_max, so a time outside the years a board
    // takes is reported as a bad time.
    return need(orvane::civil::parse_utc_text(text, emu::time_year_min, emu::time_year_max), "time", text);
}

void create(const board_ref &board, const command_line &line)
{
    // Both --frozen and --offset set the clock, so at most one may be given. With neither, the
    // clock keeps the value emu::board starts with.
    const std::string *frozen = option(line, "--frozen"), *offset = option(line, "--offset");
    if (frozen && offset)
        throw usage_error("give --frozen or --offset, not both");
    emu::board b;
    if (frozen)
        b.clock = {true, time_word(*frozen), 0};
    if (offset)
        b.clock.offset_ns = need(parse_integer<std::int64_t>(*offset), "offset", *offset);
    // A switch is stored with an empty value, so only its presence is tested: any --no-sync gives
    // sync 0.
    b.sync = option(line, "--no-sync") ? 0 : 1;
    const bool force = option(line, "--force") != nullptr;
    // With --force, a true result from create_image passes through as a replacement; without
    // --force it is reported as the board already existing.
    if (emu::create_image(board.image, b, force) && !force)
        throw failure(board.name + " already exists at " + board.image + " (use --force to replace it)");
    std::printf("created %s at %s\n", board.name.c_str(), board.image.c_str());
}

void show(const board_ref &board, const command_line &)
{
    // The current real time is passed so that the shown text describes the board at the moment of
    // the command.
    const emu::board b = emu::read_image(board.image);
    std::printf("%s: %s\n%s", board.name.c_str(), board.image.c_str(),
                emu::show_text(b, orvane::realtime_ns()).c_str());
}

// The change of one setting: "hw-ts on", "input 2 edge falling", "offset -5".
std::function<bool(emu::board &)> setting(const std::vector<std::string> &w)
{
    // Every word is parsed and checked here, before update_image runs, so a bad word throws before
    // the image is touched; each returned lambda only assigns and returns true. set's minimum of
    // two operands guarantees that w[0] exists.
    if (w[0] == "input" && w.size() == 4 && (w[2] == "ts" || w[2] == "edge")) {
        const std::uint32_t pin = input(w[1]);
        if (w[2] == "ts") {
            const bool on = need(emu::parse_on_off(w[3]), "on/off", w[3]);
            return [=](emu::board &b) { return b.inputs[pin].ts_enabled = on, true; };
        }
        const emu::edge e = need(emu::parse_edge(w[3]), "edge", w[3]);
        return [=](emu::board &b) { return b.inputs[pin].edge = e, true; };
    }
    if (w.size() == 2 && w[0] == "hw-ts") {
        const bool on = need(emu::parse_on_off(w[1]), "on/off", w[1]);
        return [=](emu::board &b) { return b.hw_ts_enabled = on, true; };
    }
    if (w.size() == 2 && w[0] == "sync") {
        const bool on = need(emu::parse_on_off(w[1]), "on/off", w[1]);
        return [=](emu::board &b) { return b.sync = on ? 1 : 0, true; };
    }
    if (w.size() == 2 && w[0] == "frozen") {
        const std::int64_t t = time_word(w[1]);
        // Choosing frozen zeroes the offset, and choosing offset clears the frozen flag and time,
        // so a clock is never left in both modes.
        return [=](emu::board &b) { return b.clock = {true, t, 0}, true; };
    }
    if (w.size() == 2 && w[0] == "offset") {
        const std::int64_t ns = need(parse_integer<std::int64_t>(w[1]), "offset", w[1]);
        return [=](emu::board &b) { return b.clock = {false, 0, ns}, true; };
    }
    throw usage_error("unknown setting: set INDEX hw-ts|sync|input|frozen|offset ...");
}

void set(const board_ref &board, const command_line &line)
{
    // The echo lists the operands after the index. For example, "set 3 hw-ts on" prints "board 3:
    // hw-ts on".
    emu::update_image(board.image, setting(line.words));
    std::string text;
    for (const auto &w : line.words)
        text += " " + w;
    std::printf("%s:%s\n", board.name.c_str(), text.c_str());
}

void stamp(const board_ref &board, const command_line &line)
{
    // The input and both options are checked before the image is opened, so a bad word changes
    // nothing.
    const std::uint32_t pin = input(line.words[0]);
    std::optional<emu::edge> direction;
    std::optional<std::int64_t> at;
    if (const auto *e = option(line, "--edge"))
        direction = need(emu::parse_edge(*e), "edge", *e);
    if (const auto *t = option(line, "--at"))
        at = time_word(*t);
    emu::edge_outcome outcome{};
    std::int64_t when = 0;
    emu::update_image(board.image, [&](emu::board &b) {
        // Without --at, the edge is timed by the board's own clock at this moment, frozen or
        // offset, not by the raw real time.
        when = at ? *at : emu::board_time_at(b, orvane::realtime_ns());
        const auto e = direction ? *direction : static_cast<emu::edge>(b.inputs[pin].edge);
        outcome = emu::apply_edge(b, static_cast<int>(pin), e, when);
        // Only a taken stamp, or one lost because the store is full, is reported to update_image
        // as a change; any other outcome reports none.
        return outcome == emu::edge_outcome::taken || outcome == emu::edge_outcome::lost_full;
    });
    std::printf("%s input %u at %s UTC: %s\n", board.name.c_str(), pin, orvane::civil::utc_text(when).c_str(),
                std::string(emu::edge_outcome_text(outcome)).c_str());
}

void push(const board_ref &board, const command_line &line)
{
    // SYNC defaults to 1 when only six words are given. push always takes at least six words, so
    // the other six fields are always overwritten.
    std::uint32_t v[7] = {0, 0, 0, 0, 0, 0, 1};
    for (std::size_t i = 0; i < line.words.size(); ++i)
        v[i] = need(parse_integer<std::uint32_t>(line.words[i]), "number", line.words[i]);
    const emu::stamp s{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    bool full = false;
    emu::update_image(board.image, [&](emu::board &b) {
        // Once the store holds store_capacity records, the new record is dropped and only lost
        // grows; the lambda returns true in both cases.
        full = b.store.size() >= emu::store_capacity;
        full ? static_cast<void>(++b.lost) : b.store.push_back(s);
        return true;
    });
    std::printf("%s: %s %s\n", board.name.c_str(), full ? "store full, record lost:" : "pushed",
                emu::stamp_text(s).c_str());
}

void fault(const board_ref &board, const command_line &line)
{
    emu::fault_rule r;
    // --after sets skip, and --times sets count. A count of zero is refused, while an absent
    // --times leaves count empty.
    r.operation = need(emu::op_from_name(line.words[0]), "operation", line.words[0]);
    r.rc = need(parse_integer<std::int32_t>(line.words[1]), "return code", line.words[1]);
    if (const auto *after = option(line, "--after"))
        r.skip = need(parse_integer<std::uint32_t>(*after), "count", *after);
    if (const auto *times = option(line, "--times")) {
        r.count = need(parse_integer<std::uint32_t>(*times), "count", *times);
        if (*r.count == 0)
            throw usage_error("--times needs a count of at least 1");
    }
    emu::update_image(board.image, [&](emu::board &b) {
        // The limit is checked against the rules held in the image inside the update; a full list
        // throws failure instead of adding a rule.
        if (b.faults.size() >= emu::fault_capacity)
            throw failure(board.name + " holds " + std::to_string(emu::fault_capacity) + " fault rules already");
        b.faults.push_back(r);
        return true;
    });
    std::printf("%s: fault rule: %s\n", board.name.c_str(), emu::fault_text(r).c_str());
}

void clear_faults(const board_ref &board, const command_line &line)
{
    std::optional<emu::op> o;
    if (!line.words.empty())
        o = need(emu::op_from_name(line.words[0]), "operation", line.words[0]);
    std::size_t removed = 0;
    emu::update_image(board.image, [&](emu::board &b) {
        // With no OP every rule matches; with one, only that operation's rules are erased.
        // erase_if returns how many went, so 1 prints "1 fault rule removed" and 3 prints "3 fault
        // rules removed".
        removed = std::erase_if(b.faults, [&](const emu::fault_rule &f) { return !o || f.operation == *o; });
        return true;
    });
    std::printf("%s: %zu fault rule%s removed\n", board.name.c_str(), removed, removed == 1 ? "" : "s");
}

void leds(const board_ref &board, const command_line &)
{
    // leds and calls only read the image and print its log text unchanged.
    std::fputs(emu::led_log_text(emu::read_image(board.image)).c_str(), stdout);
}

void calls(const board_ref &board, const command_line &)
{
    std::fputs(emu::call_log_text(emu::read_image(board.image)).c_str(), stdout);
}

void remove_board(const board_ref &board, const command_line &)
{
    emu::remove_image(board.image);
    std::printf("removed %s (%s)\n", board.name.c_str(), board.image.c_str());
}

// A true flag marks an option that takes a value. read_command merges all these lists, so an
// option is first read for any command and only afterwards checked against the chosen command's
// own list.
constexpr orvane::option_spec create_options[] = {
    {"--frozen", true}, {"--offset", true}, {"--no-sync", false}, {"--force", false}};
constexpr orvane::option_spec stamp_options[] = {{"--edge", true}, {"--at", true}};
constexpr orvane::option_spec fault_options[] = {{"--after", true}, {"--times", true}};

// Looked up by name. The counts exclude the board index: push takes YEAR DOY HOUR MIN SEC NS and
// an optional SYNC, which gives 6..7.
const command commands[] = {
    {"create", 0, 0, create_options, create},
    {"show", 0, 0, {}, show},
    {"set", 2, 4, {}, set},
    {"stamp", 1, 1, stamp_options, stamp},
    {"push", 6, 7, {}, push},
    {"fault", 2, 2, fault_options, fault},
    {"clear-faults", 0, 1, {}, clear_faults},
    {"leds", 0, 0, {}, leds},
    {"calls", 0, 0, {}, calls},
    {"remove", 0, 0, {}, remove_board},
};

} // namespace

command_line read_command(std::span<char *const> words)
{
    if (words.empty())
        throw usage_error("no command given");
    const std::string name = words[0];
    // The options of every command are read alike, so that one given to
    // another command is named as such.
    std::vector<orvane::option_spec> all;
    for (const auto &c : commands)
        all.insert(all.end(), c.options.begin(), c.options.end());
    command_line line;
    line.early = orvane::read_options(
                     words.subspan(1), all,
                     [&](std::string_view o, std::string_view value) {
                         if (!line.options.emplace(o, value).second)
                             throw usage_error("option " + std::string(o) + " given twice");
                     },
                     [&](std::string_view word) { line.words.emplace_back(word); })
                     .early;
    // On --help or --version nothing more is checked, so even an unknown command name returns here
    // for main to print the early exit.
    if (line.early != orvane::early_exit::none)
        return line;
    const auto c = std::find_if(std::begin(commands), std::end(commands), [&](const command &k) { return k.name == name; });
    // An unknown word is named as such, not as a command short of its index.
    if (c == std::end(commands))
        throw usage_error("unknown command \"" + name + "\"");
    line.what = c;
    if (line.words.empty())
        throw usage_error(name + " needs a board index");
    // The index must parse within 0..INT_MAX. It is then erased, so words holds only the operands
    // that min_words and max_words count.
    line.index = need(parse_integer<int>(line.words[0], 0, INT_MAX), "board index", line.words[0]);
    line.words.erase(line.words.begin());
    if (line.words.size() < c->min_words || line.words.size() > c->max_words)
        throw usage_error("wrong number of arguments for " + name);
    // For example, "stamp 1 0 --after 2" reads without error and is refused here: option --after
    // does not go with stamp.
    for (const auto &given : line.options)
        if (std::none_of(c->options.begin(), c->options.end(), [&](const auto &o) { return o.name == given.first; }))
            throw usage_error("option " + given.first + " does not go with " + name);
    return line;
}

void run_command(const std::string &dir, const command_line &line)
{
    // Builds the board reference from dir and line.index: the image path from emu::image_path, and
    // a name such as "board 3" that every command's messages use.
    line.what->run({emu::image_path(dir, line.index), "board " + std::to_string(line.index)}, line);
}

} // namespace tsyncemu
