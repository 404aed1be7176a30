// The command line of the newer programs (brdoffset, zerosurvey, tsyncemu,
// mbemu), read one way: long options only, "--name value" or "--name=value",
// unambiguous abbreviations (an ambiguous one is called so, with the options
// it may mean); every word that does not begin with "--" is an
// operand ("-5" included), and so is every word after "--". --help and
// --version behave alike in all of them, and a wrong command line ends each
// with the same status and the same two lines on standard error.
#ifndef ORVANE_COMMON_OPTIONS_HPP
#define ORVANE_COMMON_OPTIONS_HPP

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "errors.hpp"

namespace orvane {

// The status of a wrong command line: the package's own convention, 1 for a
// failure or a wrong command line, which keeps 2 for what the programs
// measured being wrong (an unsynchronised board, a bad shot).
inline constexpr int usage_status = 1;

struct option_spec {
    std::string_view name; // "--samples"
    bool takes_value;
};

enum class early_exit { none, help, version };

struct option_reading {
    early_exit early = early_exit::none;
    int next = 0; // the first word not read: args.size(), or an operand, or the one after --help
};

// The words after the program's name, argv[1] to argv[argc - 1]; none
// where the program was started without even a name.
inline std::span<char *const> arguments_of(int argc, char **argv) noexcept
{
    return argc > 1 ? std::span<char *const>(argv + 1, static_cast<std::size_t>(argc - 1)) : std::span<char *const>();
}

// Reads args (what follows the program's or a command's own name). Each
// option goes to on_option with its canonical name and its value ("" for
// one without); each operand to on_operand, or, where on_operand is empty,
// reading stops at the first operand. "--help" and "--version", always among
// the options, end the reading. Throws usage_error for an unknown option, an
// ambiguous one ("ambiguous option '--m' (--max, --metrics)"), a missing
// value, or a value given to an option that takes none.
option_reading read_options(std::span<char *const> args, std::span<const option_spec> options,
                            const std::function<void(std::string_view name, std::string_view value)> &on_option,
                            const std::function<void(std::string_view operand)> &on_operand);

// The usage error of an option's value: "invalid value 'TEXT' for NAME:
// expected EXPECTED".
usage_error invalid_value(std::string_view name, std::string_view text, std::string_view expected);

// A duration option's value, from low to high nanoseconds: a number with a
// unit, or a bare one in bare_unit_ns (orvane::parse_duration). Else
// invalid_value, expecting bare_expected (what a bare number is, "nanoseconds
// from 0 to 100") ", or a duration with a unit (ns, us, ms, s)".
std::int64_t duration_value(std::string_view name, std::string_view text, std::int64_t low, std::int64_t high,
                            std::int64_t bare_unit_ns, std::string_view bare_expected);

// "PROGRAM (orvane-tsync) VERSION-RELEASE\n", what --version prints.
std::string version_line(std::string_view program);

// Prints on standard output what the reading asked for: help_text for
// --help, version_line(program) for --version; true when it printed, false
// (nothing printed) when the run goes on.
bool print_early_exit(early_exit early, std::string_view program, std::string_view help_text);

// Writes "PROGRAM: WHY\nTry 'PROGRAM --help' for more information.\n" to
// standard error (standard output flushed first); gives usage_status.
int report_usage_error(std::string_view program, const usage_error &e);

} // namespace orvane

#endif
