// What brdoffset and zerosurvey share at their edges: strict option
// reading, the failure type, the standard descriptors and the exit.
#ifndef ORVANE_TIMING_COMMAND_LINE_HPP
#define ORVANE_TIMING_COMMAND_LINE_HPP

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace timing {

// A command line that cannot be run; what() says why.
class usage_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A run that cannot go on (a board call failed, a send failed, ...).
class failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct option_spec {
    std::string_view name; // "--samples"
    bool takes_value;
};

// Walks the arguments: "--name value", "--name=value" and "--flag" go to
// on_option, anything else (and everything after "--") to on_operand.
// "--help" and "--version" end the walk: the text to print for them is
// returned (help_text, or the version line of program); none otherwise.
// Throws usage_error for an unknown option, a missing value or a value
// given to a flag.
std::optional<std::string>
read_arguments(int argc, const char *const *argv, const char *program, const char *help_text,
               std::initializer_list<option_spec> options,
               const std::function<void(std::string_view name, std::string_view value)> &on_option,
               const std::function<void(std::string_view operand)> &on_operand);

// Plain decimal digits within low..high; an optional leading '-' only when
// low is negative. Anything else throws usage_error naming the option.
std::int64_t integer_value(std::string_view option, std::string_view text, std::int64_t low, std::int64_t high);

// Seconds as digits with an optional fraction of up to nine digits, from 0
// to max_seconds; returned in nanoseconds.
std::int64_t seconds_value(std::string_view option, std::string_view text, std::int64_t max_seconds);

// The standard descriptors 0 to 2, where closed, held on /dev/null so that
// neither the board nor a socket takes one of them. Throws failure.
void hold_standard_descriptors();

// Runs body and turns its outcome into the exit status: usage_error gives
// "NAME: why" and the hint to --help, any other error "NAME: why", both on
// standard error with status 1; output that did not reach standard output
// is a failure too.
int run_program(const char *name, const std::function<int()> &body);

// CLOCK_REALTIME and CLOCK_MONOTONIC in nanoseconds.
std::int64_t realtime_ns() noexcept;
std::int64_t monotonic_ns() noexcept;
// Sleeps until the CLOCK_MONOTONIC instant; signals do not cut it short.
void sleep_until_monotonic(std::int64_t when_ns) noexcept;

} // namespace timing

#endif
