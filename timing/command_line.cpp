// Strict reading of the diagnostics' command lines: junk and values out of
// range are refused, never read as something else.
#include "command_line.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "orvane_version.h"
#include "standard_descriptors.hpp"

namespace timing {
namespace {

constexpr std::int64_t ns_per_s = 1'000'000'000;

// Every malformed value ends here, so each reader's message has one form: the text as given, the
// option, and what was expected. Being noreturn, callers need no return after it.
[[noreturn]] void refuse(std::string_view option, std::string_view text, const std::string &expected)
{
    throw usage_error("invalid value '" + std::string(text) + "' for " + std::string(option) + ": expected " +
                      expected);
}

std::string range_text(std::int64_t low, std::int64_t high)
{
    return "an integer from " + std::to_string(low) + " to " + std::to_string(high);
}

// The first failure to write standard output: stdio forgets its cause.
int stdout_errno = 0;

// True only when everything written so far reached standard output; ferror also catches an earlier
// buffered write that failed, which a successful final flush alone would hide. Only the first
// errno is kept, with EIO used when errno is 0.
bool flush_stdout()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    if (stdout_errno == 0)
        stdout_errno = errno ? errno : EIO;
    return false;
}

} // namespace

std::optional<std::string> read_arguments(int argc, const char *const *argv, const char *program, const char *help_text,
                                          std::initializer_list<option_spec> options,
                                          const std::function<void(std::string_view, std::string_view)> &on_option,
                                          const std::function<void(std::string_view)> &on_operand)
{
    // After a bare "--", every argument is an operand, even one that starts with "--".
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A single dash is not an option here: "-x" and "-" go to on_operand.
        if (operands_only || !arg.starts_with("--")) {
            on_operand(arg);
            continue;
        }
        if (arg == "--") {
            operands_only = true;
            continue;
        }
        // This returns at once, so arguments after --help are never checked: "--help --bogus"
        // prints the help with no error.
        if (arg == "--help")
            return help_text;
        if (arg == "--version")
            return std::string(program) + " (" ORVANE_PACKAGE_NAME ") " ORVANE_VERSION "-" ORVANE_RELEASE "\n";
        // Only the first '=' splits: "--max=a=b" gives the name "--max" and the value "a=b".
        // Without '=', eq is npos and the whole argument is the name.
        const auto eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        const option_spec *spec = nullptr;
        for (const auto &o : options)
            if (o.name == name)
                spec = &o;
        if (!spec)
            throw usage_error("unknown option '" + std::string(name) + "'");
        if (!spec->takes_value) {
            if (eq != std::string_view::npos)
                throw usage_error("option " + std::string(name) + " takes no value");
            on_option(name, {});
        } else if (eq != std::string_view::npos) {
            // "--name=" passes an empty value, and the option's own reader must refuse it.
            on_option(name, arg.substr(eq + 1));
        } else {
            if (i + 1 >= argc)
                throw usage_error("option " + std::string(name) + " needs a value");
            // The next argument is taken even when it starts with "--", so "--samples --json"
            // gives --samples the value "--json".
            on_option(name, argv[++i]);
        }
    }
    return std::nullopt;
}

std::int64_t integer_value(std::string_view option, std::string_view text, std::int64_t low, std::int64_t high)
{
    const std::string expected = range_text(low, high);
    std::string_view digits = text;
    // A '-' is stripped only when negatives are allowed; otherwise it fails the digit check below.
    const bool negative = low < 0 && digits.starts_with('-');
    if (negative)
        digits.remove_prefix(1);
    if (digits.empty())
        refuse(option, text, expected);
    // Gathered as a negative number, which reaches INT64_MIN as well.
    std::int64_t value = 0;
    // Only digits pass: '+', spaces and a second '-' are refused, while leading zeros are read
    // ("007" is 7).
    for (char c : digits) {
        if (c < '0' || c > '9')
            refuse(option, text, expected);
        const int d = c - '0';
        // value*10 - d must stay at or above INT64_MIN. For "-9223372036854775808", the last step
        // has value -922337203685477580 and d 8, and (INT64_MIN+8)/10 is the same value, so it
        // passes and reaches INT64_MIN exactly. With d 9 the bound is -922337203685477579, and the
        // value is refused.
        if (value < (INT64_MIN + d) / 10)
            refuse(option, text, expected);
        value = value * 10 - d;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so an unsigned "9223372036854775808" is refused
        // here before the negation would overflow.
        if (value == INT64_MIN)
            refuse(option, text, expected);
        value = -value;
    }
    if (value < low || value > high)
        refuse(option, text, expected);
    return value;
}

std::int64_t seconds_value(std::string_view option, std::string_view text, std::int64_t max_seconds)
{
    const std::string expected =
        "seconds from 0 to " + std::to_string(max_seconds) + ", with at most nine digits after the point";
    // Without '.', point is npos and whole is the full text. "1." has an empty fraction and is
    // refused, and "." leaves whole empty, which integer_value refuses.
    const auto point = text.find('.');
    const auto whole = text.substr(0, point);
    std::int64_t ns = 0;
    try {
        ns = integer_value(option, whole, 0, max_seconds) * ns_per_s;
        if (point != std::string_view::npos) {
            const auto fraction = text.substr(point + 1);
            if (fraction.empty() || fraction.size() > 9)
                refuse(option, text, expected);
            std::int64_t part = integer_value(option, fraction, 0, ns_per_s - 1);
            // The fraction is read as an integer, then scaled by ten for each digit short of nine:
            // ".25" reads 25, times 10^7, giving 250000000 ns.
            for (auto i = fraction.size(); i < 9; ++i)
                part *= 10;
            ns += part;
        }
    } catch (const usage_error &) {
        refuse(option, text, expected);
    }
    // The whole part may equal max_seconds on its own, but a fraction on top of it goes past the
    // limit: with max 10, "10.5" is refused here.
    if (ns > max_seconds * ns_per_s)
        refuse(option, text, expected);
    return ns;
}

void hold_standard_descriptors()
{
    if (!orvane::hold_standard_descriptors())
        throw failure("cannot hold the standard descriptors: " + std::string(std::strerror(errno)));
}

int run_program(const char *name, const std::function<int()> &body)
{
    // A vanished reader of standard output is a failed write, not a kill.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 1;
    try {
        status = body();
        // The flush comes after body returns, so a write that failed anywhere in the run turns its
        // status into 1. The failure thrown here is caught below as a std::exception.
        if (!flush_stdout())
            throw failure(std::string("cannot write standard output: ") + std::strerror(stdout_errno));
    } catch (const usage_error &e) {
        // Pending output goes out before the message, so it comes ahead of the error on a shared
        // terminal. The flush's own result is ignored here.
        flush_stdout();
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name, e.what(), name);
        return 1;
    } catch (const std::exception &e) {
        flush_stdout();
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
    return status;
}

std::int64_t realtime_ns() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

std::int64_t monotonic_ns() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

void sleep_until_monotonic(std::int64_t when_ns) noexcept
{
    // clock_nanosleep returns the error number rather than setting errno. After EINTR the same
    // absolute deadline is waited on again, so a retry adds no drift; any other error ends the
    // wait.
    const timespec until{static_cast<time_t>(when_ns / ns_per_s), static_cast<long>(when_ns % ns_per_s)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace timing
