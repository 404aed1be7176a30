// Whether the T0 record is kept, and where: the environment variable
// ORVANE_T0_RECORD, else the line "record = FILE" of the configuration file
// (zeromark.conf), which every program that keeps or reads the record
// follows alike; and the lab's other settings there. For zeromark also
// whether its status is strict: ORVANE_ZEROMARK_STRICT, else the line
// "strict = yes|no".
#ifndef ORVANE_T0CORE_RECORD_CONFIG_HPP
#define ORVANE_T0CORE_RECORD_CONFIG_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock_check.hpp"

namespace orvane::record {

inline constexpr const char *config_path = "/etc/orvane-tsync/zeromark.conf";
inline constexpr const char *record_variable = "ORVANE_T0_RECORD";
inline constexpr const char *config_variable = "ORVANE_ZEROMARK_CONFIG";
inline constexpr const char *strict_variable = "ORVANE_ZEROMARK_STRICT";
// A configuration file larger than this is not read: it is no
// configuration of ours.
inline constexpr std::size_t config_max_size = 65536;

// What a configuration file says, or where it goes wrong.
struct parsed_config {
    std::optional<std::string> record; // none: no record
    bool strict = false;
    std::optional<std::int64_t> time_code_accuracy_ns; // none: the default
    int error_line = 0;                // 0: none, else the line (from 1) of error
    std::string error;                 // one line of text, empty when none
};

// The text of a configuration file. Lines are "NAME = VALUE", blank, or
// comments beginning with '#' (blanks before it allowed); blanks around
// NAME and VALUE are dropped. The NAMEs, each given at most once: "record",
// VALUE an absolute path, or nothing for no record; "strict", VALUE yes or
// no; "time_code_accuracy", VALUE a duration with its unit, 0 to 1 s.
// Anything else is an error at its line, and the whole text then says
// nothing.
parsed_config parse_config(std::string_view text);

// What decides the record of one run.
struct decision {
    std::optional<std::string> record; // the file to append to; none: no record
    t0::time_code_accuracy accuracy{t0::default_time_code_accuracy_ns, false};
    std::string warning;               // for standard error, without "zeromark: warning: "; empty when none
};

// ORVANE_T0_RECORD set (even empty) decides the record alone: its value is
// the file, empty is no record. Otherwise the configuration file
// (ORVANE_ZEROMARK_CONFIG when set and not empty, else config_path) does:
// missing means no record. The file is read in any case, for the time-code
// accuracy; one that cannot be read or is malformed is not used at all,
// with a warning that ends in what that costs ("; no T0 record kept", or
// "; the default time-code accuracy" where the variable gave the record).
decision decide(const char *record_env, const char *config_env);

// The same, from the process's environment.
decision decide_from_environment();

// What decides one zeromark run: its record, and whether its status is
// strict (zeromark(1), Run control).
struct run_decision {
    std::optional<std::string> record;
    bool strict = false;
    t0::time_code_accuracy accuracy{t0::default_time_code_accuracy_ns, false}; // the file's, where it is read
    std::vector<std::string> warnings; // as decision's
};

// The record as decide() has it. ORVANE_ZEROMARK_STRICT set and not empty
// decides the strict status alone: "1" or "yes" on, "0" or "no" off,
// anything else off with a warning. Otherwise the configuration file's
// "strict" does; a file that is not used leaves it off, with decide()'s
// warning ("; strict status off" in place of "; no T0 record kept" where
// the variable gave the record, "; the default time-code accuracy" where
// both variables are set).
run_decision decide_run(const char *record_env, const char *config_env, const char *strict_env);

// The same, from the process's environment.
run_decision decide_run_from_environment();

} // namespace orvane::record

#endif
