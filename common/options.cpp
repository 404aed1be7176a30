// On getopt_long, fed one "--" word at a time: the operands, negative
// numbers among them, are told apart here, so that getopt_long never takes
// "-5" for options and never permutes.
#include "options.hpp"

#include <cstdio>
#include <getopt.h>
#include <vector>

#include "numbers.hpp"
#include "orvane_version.h"

namespace orvane {
namespace {

constexpr int help_value = 1, version_value = 2, first_value = 3;

bool is_option_word(std::string_view word) { return word.starts_with("--") && word != "--"; }

// What getopt_long refused without naming an option of the table: an
// unknown option, or an abbreviation of several (getopt_long tells the two
// apart only in the message it prints, which opterr keeps quiet).
usage_error refused_option(const std::string &given, const std::vector<::option> &table)
{
    const std::string_view abbreviation = std::string_view(given).substr(2);
    std::string meant;
    int count = 0;
    for (const ::option &o : table)
        if (o.name && std::string_view(o.name).starts_with(abbreviation))
            meant += (count++ ? ", --" : "--") + std::string(o.name);
    if (count > 1 && !abbreviation.empty())
        return usage_error("ambiguous option '" + given + "' (" + meant + ")");
    return usage_error("unknown option '" + given + "'");
}

} // namespace

option_reading read_options(std::span<char *const> args, std::span<const option_spec> options,
                            const std::function<void(std::string_view, std::string_view)> &on_option,
                            const std::function<void(std::string_view)> &on_operand)
{
    // getopt_long wants NUL-terminated names and an argv with a name first.
    std::vector<std::string> names;
    for (const auto &o : options)
        names.emplace_back(o.name.substr(2));
    std::vector<::option> table;
    for (std::size_t i = 0; i < options.size(); ++i)
        table.push_back({names[i].c_str(), options[i].takes_value ? required_argument : no_argument, nullptr,
                         first_value + static_cast<int>(i)});
    table.push_back({"help", no_argument, nullptr, help_value});
    table.push_back({"version", no_argument, nullptr, version_value});
    table.push_back({nullptr, 0, nullptr, 0});

    option_reading reading;
    bool operands_only = false;
    ::opterr = 0;
    for (std::size_t at = 0; at < args.size();) {
        const std::string_view word = args[at];
        if (operands_only || !is_option_word(word)) {
            if (!operands_only && word == "--") {
                operands_only = true;
                ++at;
                continue;
            }
            if (!on_operand) {
                reading.next = static_cast<int>(at);
                return reading;
            }
            on_operand(word);
            ++at;
            continue;
        }
        // The option word and the one after it, which may be its value, as
        // a command line of their own: each call starts getopt_long afresh.
        static char self[] = "orvane";
        char *line[] = {self, args[at], at + 1 < args.size() ? args[at + 1] : nullptr, nullptr};
        const int count = line[2] ? 3 : 2;
        ::optind = 0;
        int index = -1;
        const int c = ::getopt_long(count, line, "+:", table.data(), &index);
        const std::string name(word.substr(0, word.find('=')));
        if (c == '?') {
            if (::optopt >= first_value)
                throw usage_error("option --" + names[static_cast<std::size_t>(::optopt - first_value)] +
                                  " takes no value");
            throw refused_option(name, table);
        }
        if (c == ':')
            throw usage_error("option " + name + " needs a value");
        at += static_cast<std::size_t>(::optind - 1);
        if (c == help_value || c == version_value) {
            reading.early = c == help_value ? early_exit::help : early_exit::version;
            reading.next = static_cast<int>(at);
            return reading;
        }
        const auto &spec = options[static_cast<std::size_t>(c - first_value)];
        on_option(spec.name, spec.takes_value && ::optarg ? std::string_view(::optarg) : std::string_view());
    }
    reading.next = static_cast<int>(args.size());
    return reading;
}

std::string version_line(std::string_view program)
{
    return std::string(program) + " (" ORVANE_PACKAGE_NAME ") " ORVANE_VERSION "-" ORVANE_RELEASE "\n";
}

usage_error invalid_value(std::string_view name, std::string_view text, std::string_view expected)
{
    // Appended piece by piece: GCC 12 at -O3 misreads `"text" + std::string`
    // as an overlapping copy (-Wrestrict).
    std::string why = "invalid value '";
    why += text;
    why += "' for ";
    why += name;
    why += ": expected ";
    why += expected;
    return usage_error(why);
}

std::int64_t duration_value(std::string_view name, std::string_view text, std::int64_t low, std::int64_t high,
                            std::int64_t bare_unit_ns, std::string_view bare_expected)
{
    if (const auto ns = parse_duration(text, low, high, bare_unit_ns))
        return *ns;
    std::string expected(bare_expected);
    expected += ", or a duration with a unit (ns, us, ms, s)";
    throw invalid_value(name, text, expected);
}

bool print_early_exit(early_exit early, std::string_view program, std::string_view help_text)
{
    const std::string text = early == early_exit::help ? std::string(help_text) : version_line(program);
    if (early != early_exit::none)
        std::fwrite(text.data(), 1, text.size(), stdout);
    return early != early_exit::none;
}

int report_usage_error(std::string_view program, const usage_error &e)
{
    std::fflush(stdout);
    const std::string p(program);
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", p.c_str(), e.what(), p.c_str());
    return usage_status;
}

} // namespace orvane
