// Strict reading of mbemu's options: junk and values out of range are
// refused rather than read as something else.
#include "command_line.hpp"

#include <arpa/inet.h>
#include <climits>
#include <string_view>
#include <vector>

#include "clock.hpp"
#include "board.hpp"
#include "numbers.hpp"

namespace mbemu {

// The port default is spliced in from orvane::motherboard_port, so the text follows that constant
// rather than repeating its number.
std::string help_text()
{
    return "Usage: mbemu [OPTION]...\n"
           "Stands in for the acquisition motherboard: receives T0 calibration commands\n"
           "over UDP and emits the T0 pulse on an input of an emulated board.\n"
           "\n"
           "  --address ADDR     IPv4 address to listen on (default 127.0.0.1)\n"
           "  --port PORT        UDP port, 0 for any free one (default " +
           std::to_string(orvane::motherboard_port) +
           ")\n"
           "  --dir DIR          directory of the board images (default $TSYNC_EMULATOR_DIR)\n"
           "  --board N          board index (default 0)\n"
           "  --input N          input the T0 signal is wired to, 0 to 3 (default 0)\n"
           "  --delay DURATION   rising edge DURATION after the datagram arrived (default 0)\n"
           "  --width DURATION   falling edge DURATION after the rising one (default 1us)\n"
           "  --jitter DURATION  add a random delay of 0 to DURATION, drawn per command\n"
           "  --stray N          N stray pulses after each T0 pulse, 0 to 100 (default 0)\n"
           "  --drop RATE        ignore that share of the T0 commands, 0 to 1 (default 0)\n"
           "  --seed N           seed of the jitter and drop draws (default: a random one)\n"
           "  --count N          stop after N T0 commands (ignored ones included)\n"
           "  --timeout SECONDS  stop after SECONDS (fractions allowed, or a unit: 500ms)\n"
           "  --help             show this help and exit\n"
           "  --version          show the version and exit\n"
           "\n"
           "A DURATION is a number with a unit, ns, us, ms or s (250us, 1.5ms), or a bare\n"
           "number of nanoseconds.\n"
           "\n"
           "The board image must be there: without one mbemu fails before it listens.\n"
           "Once ready it prints \"listening on ADDR:PORT, board image IMAGE, input N\",\n"
           "then one line per datagram:\n"
           "  SECONDS.NANOSECONDS from ADDR:PORT: T0 argument N: rising edge: OUTCOME; falling edge: OUTCOME\n"
           "  SECONDS.NANOSECONDS from ADDR:PORT: rejected: REASON\n"
           "(the kernel's receive time of the datagram), and \"stopped: REASON\" at the end.\n"
           "With --jitter or --drop, \"seed N\" follows the first line; with --jitter, the\n"
           "T0 line says \"delay NS ns: \" before the edges; an ignored command's line\n"
           "ends in \"T0 argument N: dropped\"; each stray pulse adds \"; stray pulse K:\n"
           "rising edge: OUTCOME; falling edge: OUTCOME\".\n"
           "\n"
           "Exit status: 0 after a stop by count, time limit, SIGINT or SIGTERM;\n"
           "1 on an error or a wrong command line.\n";
}

namespace {

using orvane::ns_per_s;
using text = std::string_view;

// 60 s is 60000000000 ns, the figure in delay_range; 366 days is 366 × 86400 = 31622400 s, the
// figure in the --timeout message, and in nanoseconds it still fits in 64 bits.
constexpr std::int64_t max_delay_ns = 60 * ns_per_s;
constexpr std::int64_t max_timeout_s = 366LL * 86400;
constexpr int max_stray = 100;
constexpr text delay_range = "nanoseconds from 0 to 60000000000";

// Being noreturn lets each reader end on refuse without a value to return; the error names the
// option, the text as given and what was expected.
[[noreturn]] void refuse(text option, text value, text expected)
{
    throw orvane::invalid_value(option, value, expected);
}

// Plain decimal digits only: no sign, blank or suffix.
template <typename T>
T integer(text option, text value, T low, T high, text expected)
{
    // orvane::parse_integer gives nothing both for text it will not read and for a number outside
    // low..high, and both end in the same refusal.
    const auto number = orvane::parse_integer<T>(value, low, high);
    if (!number)
        refuse(option, value, expected);
    return *number;
}

// Digits with an optional fraction of up to nine digits, from 0 to
// max_whole, in billionths.
std::int64_t billionths(text option, text value, std::int64_t max_whole, text expected)
{
    // For example "0.25" is 250000000 billionths; text that orvane::parse_billionths will not
    // take, or whose whole part is above max_whole, is refused.
    const auto number = orvane::parse_billionths(value, max_whole);
    if (!number)
        refuse(option, value, expected);
    return *number;
}

// A time from the datagram's arrival, or a pulse's width.
std::int64_t delay(text option, text value)
{
    // The 1 here, against ns_per_s for --timeout, matches the help text: a bare delay is read as
    // nanoseconds, a bare timeout as seconds.
    return orvane::duration_value(option, value, 0, max_delay_ns, 1, delay_range);
}

// Each option and what its value sets.
struct setting {
    // The name is the option as typed, dashes included; set is a plain function pointer, which the
    // captureless lambdas below convert to.
    text name;
    void (*set)(options &o, text name, text value);
};

// The one table of options: read_command_line builds read_options' list of known names from it and
// looks up each setter in it, so adding an option means one entry here.
const setting settings[] = {
    {"--address",
     [](options &o, text name, text value) {
         // inet_pton writes straight into o.address, in network order, and returns 1 only for a
         // dotted IPv4 address.
         if (inet_pton(AF_INET, std::string(value).c_str(), &o.address) != 1)
             refuse(name, value, "a dotted IPv4 address");
     }},
    {"--port",
     [](options &o, text name, text value) {
         // 0 is kept: it asks for any free port.
         o.port = integer<std::uint16_t>(name, value, 0, 65535, "a port from 0 to 65535");
     }},
    {"--dir",
     [](options &o, text name, text value) {
         // An empty directory is refused because an empty o.dir is how read_command_line tells
         // that no directory was given.
         if (value.empty())
             refuse(name, value, "a directory");
         o.dir = value;
     }},
    {"--board", [](options &o, text name, text value) { o.board = integer(name, value, 0, INT_MAX, "a board index from 0"); }},
    {"--input",
     [](options &o, text name, text value) {
         // The upper bound follows emu::input_count; the message's range is fixed text.
         o.input = integer(name, value, 0, emu::input_count - 1, "an input from 0 to 3");
     }},
    {"--delay", [](options &o, text name, text value) { o.delay_ns = delay(name, value); }},
    {"--width", [](options &o, text name, text value) { o.width_ns = delay(name, value); }},
    {"--jitter", [](options &o, text name, text value) { o.jitter_ns = delay(name, value); }},
    {"--stray", [](options &o, text name, text value) { o.stray = integer(name, value, 0, max_stray, "a count from 0 to 100"); }},
    {"--drop",
     [](options &o, text name, text value) {
         // A share from 0 to 1, in billionths.
         o.drop_per_billion = static_cast<std::uint32_t>(
             billionths(name, value, 1, "a share from 0 to 1, at most nine digits after the point"));
     }},
    {"--seed",
     [](options &o, text name, text value) {
         // The cap at INT64_MAX is the 63 bits serve masks its own random seed to, so a printed
         // seed can be given back here.
         o.seed = integer<std::uint64_t>(name, value, 0, INT64_MAX, "a number from 0 to 9223372036854775807");
     }},
    {"--count",
     [](options &o, text name, text value) { o.count = integer<std::uint64_t>(name, value, 1, INT64_MAX, "a count from 1"); }},
    {"--timeout",
     [](options &o, text name, text value) {
         // From 1 ns to 366 days; a bare number counts as seconds, so "500ms" and "1.5" both fit.
         o.timeout_ns = orvane::duration_value(name, value, 1, max_timeout_s * ns_per_s, ns_per_s,
                                               "seconds above 0, at most 31622400");
     }},
};

} // namespace

// The environment's directory is set first, so a --dir option read later replaces it.
command_line read_command_line(std::span<char *const> args, const char *env_dir)
{
    command_line cl;
    options &o = cl.opts;
    if (env_dir)
        o.dir = env_dir;
    std::vector<orvane::option_spec> specs;
    // Each option is marked as taking a value.
    for (const auto &s : settings)
        specs.push_back({s.name, true});
    cl.early = orvane::read_options(
                   args, specs,
                   [&](text name, text value) {
                       // Every name read_options reports is matched against the table by a linear
                       // search; a name absent from the table would set nothing here.
                       for (const auto &s : settings)
                           if (s.name == name)
                               s.set(o, name, value);
                   },
                   [](text word) { throw orvane::usage_error("unexpected argument '" + std::string(word) + "'"); })
                   .early;
    // After --help or --version the options are not read whole, so a missing directory is no error
    // then.
    if (cl.early == orvane::early_exit::none && o.dir.empty())
        throw orvane::usage_error("no board directory: give --dir or set TSYNC_EMULATOR_DIR");
    return cl;
}

} // namespace mbemu
