// Strict parsing of mbemu's options: junk and values out of range are
// refused rather than read as something else.
#include "options.hpp"

#include <arpa/inet.h>
#include <climits>
#include <string_view>

#include "board.hpp"

namespace mbemu {

// The default port is written into the text as a number, not taken from a constant.
const char *const help_text =
    "Usage: mbemu [OPTION]...\n"
    "Stands in for the acquisition motherboard: receives T0 calibration commands\n"
    "over UDP and emits the T0 pulse on an input of an emulated board.\n"
    "\n"
    "  --address ADDR     IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port PORT        UDP port, 0 for any free one (default 55555)\n"
    "  --dir DIR          directory of the board images (default $TSYNC_EMULATOR_DIR)\n"
    "  --board N          board index (default 0)\n"
    "  --input N          input the T0 signal is wired to, 0 to 3 (default 0)\n"
    "  --delay NS         rising edge NS nanoseconds after the datagram arrived (default 0)\n"
    "  --width NS         falling edge NS nanoseconds after the rising one (default 1000)\n"
    "  --jitter NS        add a random delay of 0 to NS ns, drawn per command\n"
    "  --stray N          N stray pulses after each T0 pulse, 0 to 100 (default 0)\n"
    "  --drop RATE        ignore that share of the T0 commands, 0 to 1 (default 0)\n"
    "  --seed N           seed of the jitter and drop draws (default: a random one)\n"
    "  --count N          stop after N T0 commands (ignored ones included)\n"
    "  --timeout SECONDS  stop after SECONDS (fractions allowed)\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Once ready it prints \"listening on ADDR:PORT\", then one line per datagram:\n"
    "  SECONDS.NANOSECONDS from ADDR:PORT: T0 argument N: rising edge: OUTCOME; falling edge: OUTCOME\n"
    "  SECONDS.NANOSECONDS from ADDR:PORT: rejected: REASON\n"
    "(the kernel's receive time of the datagram), and \"stopped: REASON\" at the end.\n"
    "With --jitter or --drop, \"seed N\" follows the first line; with --jitter, the\n"
    "T0 line says \"delay NS ns: \" before the edges; an ignored command's line\n"
    "ends in \"T0 argument N: dropped\"; each stray pulse adds \"; stray pulse K:\n"
    "rising edge: OUTCOME; falling edge: OUTCOME\".\n"
    "\n"
    "Exit status: 0 after a stop by count, time limit, SIGINT or SIGTERM;\n"
    "1 on an error; 2 on a wrong command line.\n";

namespace {

// 366 × 86400 = 31622400 s is the longest timeout, the figure in seconds' message.
constexpr std::int64_t ns_per_s = 1'000'000'000;
constexpr std::int64_t max_delay_ns = 60 * ns_per_s;
constexpr std::int64_t max_timeout_s = 366LL * 86400;
constexpr int max_stray = 100;

// The message reads "invalid value 'TEXT' for OPTION: expected EXPECTED".
[[noreturn]] void refuse(std::string_view option, std::string_view text, std::string_view expected)
{
    throw usage_error("invalid value '" + std::string(text) + "' for " + std::string(option) + ": expected " +
                      std::string(expected));
}

// Plain decimal digits only: no sign, blank or suffix.
std::int64_t integer(std::string_view option, std::string_view text, std::int64_t low, std::int64_t high,
                     std::string_view expected)
{
    // An empty text has no digit, so it is refused before the loop, which would otherwise return
    // 0.
    if (text.empty())
        refuse(option, text, expected);
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            refuse(option, text, expected);
        // value × 10 + digit stays within high exactly when value ≤ (high − digit) / 10: with high
        // 65535, "6553" then 6 gives 6553 > 6552 and is refused, then 5 gives 6553 ≤ 6553 and
        // 65535 passes; this also keeps the product from overflowing int64 when high is INT64_MAX.
        if (value > (high - (c - '0')) / 10)
            refuse(option, text, expected);
        value = value * 10 + (c - '0');
    }
    // Needed besides the guard: for high below 9, (high − digit) / 10 truncates toward 0, so "7"
    // with high 3 passes the loop and is only refused here; low is checked only here.
    if (value < low || value > high)
        refuse(option, text, expected);
    return value;
}

// Digits with an optional fraction of up to nine digits, in billionths; the
// whole text is named when it is refused.
std::int64_t billionths(std::string_view option, std::string_view text, std::int64_t max_whole,
                        std::string_view expected)
{
    // Without a point the whole text is the whole part; ".5" leaves an empty whole part, which
    // integer refuses, so a digit must come before the point.
    const auto point = text.find('.');
    const auto whole = text.substr(0, point);
    std::int64_t value = 0;
    try {
        // The whole part is at most max_timeout_s here, 31622400 × 1e9, well within int64.
        value = integer(option, whole, 0, max_whole, expected) * ns_per_s;
        if (point != std::string_view::npos) {
            const auto fraction = text.substr(point + 1);
            // "1." with nothing after the point is refused, as is a tenth digit, which would be
            // below a nanosecond.
            if (fraction.empty() || fraction.size() > 9)
                refuse(option, text, expected);
            // The fraction's digits are padded to nine: "0.25" reads 25 and is multiplied by 10
            // seven times to 250000000; "0.05" reads 5 and becomes 50000000.
            std::int64_t part = integer(option, fraction, 0, ns_per_s - 1, expected);
            for (auto i = fraction.size(); i < 9; ++i)
                part *= 10;
            value += part;
        }
    } catch (const usage_error &) {
        refuse(option, text, expected);
    }
    return value;
}

// Seconds above 0 with up to nine digits after the point, in nanoseconds.
std::int64_t seconds(std::string_view option, std::string_view text)
{
    constexpr std::string_view expected = "seconds above 0, at most 31622400";
    // The whole part may be 31622400 with a fraction after it, so the range check below refuses
    // anything past exactly 366 days, and also "0" or "0.000".
    const std::int64_t ns = billionths(option, text, max_timeout_s, expected);
    if (ns <= 0 || ns > max_timeout_s * ns_per_s)
        refuse(option, text, expected);
    return ns;
}

// A share from 0 to 1 in billionths.
std::uint32_t share(std::string_view option, std::string_view text)
{
    constexpr std::string_view expected = "a share from 0 to 1, at most nine digits after the point";
    // billionths takes "1.5" as 1500000000, above ns_per_s and refused below; "1" and "1.0" give
    // exactly 1e9.
    const std::int64_t value = billionths(option, text, 1, expected);
    if (value > ns_per_s)
        refuse(option, text, expected);
    // At most 1e9 here, which fits in 32 bits.
    return static_cast<std::uint32_t>(value);
}

} // namespace

// argv[0] is the program's name and is skipped; each value is read as soon as its option is met.
command_line parse(int argc, const char *const *argv, const char *env_dir)
{
    command_line cl;
    options &o = cl.opts;
    if (env_dir)
        o.dir = env_dir;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // --help and --version return at once, so words after them are never read and no directory
        // is needed.
        if (arg == "--help") {
            cl.what = action::help;
            return cl;
        }
        if (arg == "--version") {
            cl.what = action::version;
            return cl;
        }
        // A value must be joined with = or follow its option, so a word standing on its own is
        // refused.
        if (!arg.starts_with("--"))
            throw usage_error("unexpected argument '" + std::string(arg) + "'");
        // "--name value" or "--name=value"
        std::string_view name = arg, value;
        // Only the part before the first = is the name; "--port=" leaves an empty value, which
        // integer refuses, and an unknown name falls to the last branch.
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else {
            // Only known names take the next word, so an unknown option is reported as such rather
            // than swallowing a word.
            const bool known = name == "--address" || name == "--port" || name == "--dir" || name == "--board" ||
                               name == "--input" || name == "--delay" || name == "--width" || name == "--count" ||
                               name == "--timeout" || name == "--jitter" || name == "--stray" ||
                               name == "--drop" || name == "--seed";
            if (!known)
                throw usage_error("unknown option '" + std::string(arg) + "'");
            if (i + 1 >= argc)
                throw usage_error("option " + std::string(name) + " needs a value");
            // The next word is taken whatever it is: "--dir --port" sets the directory to
            // "--port".
            value = argv[++i];
        }
        if (name == "--address") {
            // parsed only tests the text; o.address keeps the text as given.
            in_addr parsed{};
            if (inet_pton(AF_INET, std::string(value).c_str(), &parsed) != 1)
                refuse(name, value, "a dotted IPv4 address");
            o.address = value;
        } else if (name == "--port") {
            o.port = static_cast<std::uint16_t>(integer(name, value, 0, 65535, "a port from 0 to 65535"));
        } else if (name == "--dir") {
            if (value.empty())
                refuse(name, value, "a directory");
            o.dir = value;
        } else if (name == "--board") {
            o.board = static_cast<int>(integer(name, value, 0, INT_MAX, "a board index from 0"));
        } else if (name == "--input") {
            o.input = static_cast<int>(integer(name, value, 0, emu::input_count - 1, "an input from 0 to 3"));
        } else if (name == "--delay") {
            // These three take bare nanoseconds only, from 0 to 60 s.
            o.delay_ns = integer(name, value, 0, max_delay_ns, "nanoseconds from 0 to 60000000000");
        } else if (name == "--width") {
            o.width_ns = integer(name, value, 0, max_delay_ns, "nanoseconds from 0 to 60000000000");
        } else if (name == "--jitter") {
            o.jitter_ns = integer(name, value, 0, max_delay_ns, "nanoseconds from 0 to 60000000000");
        } else if (name == "--stray") {
            o.stray = static_cast<int>(integer(name, value, 0, max_stray, "a count from 0 to 100"));
        } else if (name == "--drop") {
            o.drop_per_billion = share(name, value);
        } else if (name == "--seed") {
            // low is at least 0 in these calls, so the casts to unsigned keep the value.
            o.seed = static_cast<std::uint64_t>(integer(name, value, 0, INT64_MAX, "a number from 0 to 9223372036854775807"));
        } else if (name == "--count") {
            o.count = static_cast<std::uint64_t>(integer(name, value, 1, INT64_MAX, "a count from 1"));
        } else if (name == "--timeout") {
            o.timeout_ns = seconds(name, value);
        } else {
            // Reached only by the "--name=value" form, as the other form has already refused names
            // it does not know.
            throw usage_error("unknown option '" + std::string(name) + "'");
        }
    }
    // Checked after every word, so a --dir given anywhere counts; --help and --version returned
    // before this.
    if (o.dir.empty())
        throw usage_error("no board directory: give --dir or set TSYNC_EMULATOR_DIR");
    return cl;
}

} // namespace mbemu
