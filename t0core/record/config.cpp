/*
 * Parses the configuration text line by line into parsed_config and combines it with environment
 * variables into the decision for a run. parse_config stops at the first bad line and reports its
 * number and message. read_config turns that failure, or a read failure, into a warning and an
 * empty configuration, so a file is used whole or not at all. decide and decide_run let a set
 * variable override the file's record or strict setting, while the time-code accuracy always comes
 * from the file.
 */
#include "config.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "numbers.hpp"
#include "small_file.hpp"

namespace orvane::record {
namespace {

bool blank(char c)
{
    // Newline is left out because lines are already split on it; '\r' is included so a CRLF file
    // trims cleanly.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool control(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Tab counts as a control character here, so a tab inside a record path is refused even though
    // tabs at its ends are trimmed away.
    return u < 0x20 || u == 0x7f;
}

// Text from the file as it may go into a one-line message: bytes that are
// not printable ASCII as \xHH.
std::string shown(std::string_view s)
{
    // Example: "a\tb" becomes "a\x09b"; bytes from 0x80 up are escaped too, so UTF-8 text appears
    // as escapes.
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(u));
            out += esc;
        }
    }
    return out;
}

// Returns a fresh configuration, so settings read from earlier lines are dropped along with the
// failing one.
parsed_config failed(int line, std::string message)
{
    parsed_config p;
    p.error_line = line;
    p.error = std::move(message);
    return p;
}

const char *const no_record = "; no T0 record kept";
const char *const default_accuracy = "; the default time-code accuracy";

// The settings a configuration file may give, each at most once: its name
// and how its value is read into the parsed configuration (a message for
// a value refused, else none).
struct setting {
    std::string_view name;
    std::optional<std::string> (*read)(std::string_view value, parsed_config &into);
};

std::optional<std::string> read_record(std::string_view value, parsed_config &into)
{
    // Control characters are checked before emptiness; an empty value leaves into.record unset,
    // which means no record.
    for (const char c : value)
        if (control(c))
            return "a control character in the record file name '" + shown(value) + "'";
    if (value.empty())
        return std::nullopt; // the record off
    // Only the leading '/' is checked; anything else in the path is accepted as written.
    if (value.front() != '/')
        return "the record file is not an absolute path: '" + shown(value) + "'";
    into.record = std::string(value);
    return std::nullopt;
}

std::optional<std::string> read_strict(std::string_view value, parsed_config &into)
{
    // The match is exact and case-sensitive: "Yes" or "true" is refused.
    if (value != "yes" && value != "no")
        return "strict is '" + shown(value) + "', not yes or no";
    into.strict = value == "yes";
    return std::nullopt;
}

// Refused without its unit: a bare "1" could mean any of them.
std::optional<std::string> read_time_code_accuracy(std::string_view value, parsed_config &into)
{
    // A value ending in a digit has no unit and is refused before parse_duration sees it: "500" is
    // refused, while "500us" goes on with the range 0 to 1e9 ns.
    const auto ns = value.empty() || (value.back() >= '0' && value.back() <= '9')
                        ? std::nullopt
                        : parse_duration(value, 0, 1'000'000'000);
    if (!ns)
        return "the time-code accuracy is not a duration from 0 to 1 s with its unit (ns, us, ms, s): '" +
               shown(value) + "'";
    into.time_code_accuracy_ns = ns;
    return std::nullopt;
}

// The table's order sets both the given_on indexes and the order setting_names lists the names in.
constexpr setting settings[] = {
    {"record", read_record},
    {"strict", read_strict},
    {"time_code_accuracy", read_time_code_accuracy},
};

// With the three settings this yields "the settings are 'record', 'strict', 'time_code_accuracy'".
std::string setting_names()
{
    std::string names;
    for (const setting &s : settings)
        names += (names.empty() ? "'" : ", '") + std::string(s.name) + "'";
    return std::size(settings) == 1 ? "the one setting is " + names : "the settings are " + names;
}

} // namespace

parsed_config parse_config(std::string_view text)
{
    parsed_config p;
    // Holds, for each setting, the line it was first given on; 0 can mean "not yet" because line
    // numbers start at 1.
    std::array<int, std::size(settings)> given_on{};
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // A last line without '\n' is still parsed, and a trailing '\n' leaves text empty, so no
        // extra line is counted.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The NUL check runs on the raw line, before trimming, so a NUL anywhere on the line is
        // caught.
        if (raw.find('\0') != std::string_view::npos)
            return failed(number, "a NUL byte in the line");
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == '#')
            continue;
        // The split is at the first '=', so a value may itself contain '='.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return failed(number, "expected NAME = VALUE, found '" + shown(line) + "'");
        const std::string_view name = trimmed(line.substr(0, eq));
        const std::string_view value = trimmed(line.substr(eq + 1));
        if (name.empty())
            return failed(number, "expected NAME = VALUE, found no name before '='");
        const auto *rule = std::find_if(std::begin(settings), std::end(settings),
                                        [name](const setting &s) { return s.name == name; });
        if (rule == std::end(settings))
            return failed(number, "unknown setting '" + shown(name) + "' (" + setting_names() + ")");
        // The index comes from the matching setting's position in settings, which given_on
        // mirrors.
        int &first = given_on[static_cast<std::size_t>(rule - std::begin(settings))];
        if (first != 0)
            return failed(number, std::string(name) + " set again (first on line " + std::to_string(first) + ")");
        first = number;
        if (const auto why = rule->read(value, p))
            return failed(number, *why);
    }
    return p;
}

namespace {

// The configuration file's settings; a missing file gives none of them,
// one that is not used none either, and why in warning, ending in what
// that costs (lost: "; no T0 record kept", say).
parsed_config read_config(const char *config_env, const char *lost, std::string &warning)
{
    // An empty variable is treated like an unset one and falls back to config_path.
    const std::string path = config_env && *config_env ? config_env : config_path;
    std::optional<std::string> text;
    try {
        text = read_small_file(path, config_max_size);
    } catch (const failure &e) {
        warning = "cannot read configuration " + path + ": " + e.what() + lost;
        return {};
    }
    // When read_small_file returns nothing, the result has no settings and no warning.
    if (!text)
        return {};
    parsed_config p = parse_config(*text);
    if (p.error_line != 0) {
        warning = "configuration " + path + ":" + std::to_string(p.error_line) + ": " + p.error + lost;
        return {};
    }
    return p;
}

std::optional<std::string> record_of(const char *record_env)
{
    // Used only when the variable is set: empty means no record, and any other text is taken as
    // the path without read_record's checks.
    return *record_env ? std::optional<std::string>(record_env) : std::nullopt;
}

} // namespace

decision decide(const char *record_env, const char *config_env)
{
    // The time-code accuracy has no variable: the file is always read.
    decision d;
    // When the variable gives the record, a file that is not used costs only the accuracy, and the
    // warning says so.
    const parsed_config p = read_config(config_env, record_env ? default_accuracy : no_record, d.warning);
    // A non-null variable decides the record even when empty; otherwise the file's record, or
    // none, stands.
    d.record = record_env ? record_of(record_env) : p.record;
    if (p.time_code_accuracy_ns)
        d.accuracy = {*p.time_code_accuracy_ns, true};
    return d;
}

decision decide_from_environment()
{
    return decide(std::getenv(record_variable), std::getenv(config_variable));
}

run_decision decide_run(const char *record_env, const char *config_env, const char *strict_env)
{
    run_decision d;
    const bool strict_given = strict_env && *strict_env;
    // The time-code accuracy has no variable: the file is always read. A
    // file not used costs the first setting that it decides.
    std::string warning;
    const parsed_config config = read_config(
        config_env, !record_env ? no_record : !strict_given ? "; strict status off" : default_accuracy, warning);
    if (!warning.empty())
        d.warnings.push_back(warning);
    d.record = record_env ? record_of(record_env) : config.record;
    // The file's strict setting is taken first and then overridden below when the variable is
    // given.
    d.strict = config.strict;
    if (config.time_code_accuracy_ns)
        d.accuracy = {*config.time_code_accuracy_ns, true};
    if (strict_given) {
        const std::string_view value = strict_env;
        // Any value other than 1, yes, 0 or no turns strict off and adds a warning.
        d.strict = value == "1" || value == "yes";
        if (!d.strict && value != "0" && value != "no")
            d.warnings.push_back(std::string(strict_variable) + " is '" + shown(value) +
                                 "', not 1, yes, 0 or no; strict status off");
    }
    return d;
}

run_decision decide_run_from_environment()
{
    return decide_run(std::getenv(record_variable), std::getenv(config_variable), std::getenv(strict_variable));
}

} // namespace orvane::record
