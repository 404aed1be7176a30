// The T0 record's configuration: the file's lines, and which of the
// environment and the file decides.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "config.hpp"
#include "testsupport.hpp"

namespace {

// Checks how the T0 record's configuration is read and decided. parse_config takes the file's text
// line by line into a record path, a strict flag and a time-code accuracy; it stops at the first
// bad line with its number and message and keeps none of the settings. decide picks the record
// from the environment value when one is given and otherwise from the file, yet reads the file for
// the accuracy either way. decide_run also settles the strict status from its own variable. Each
// failure becomes a warning naming the file and what its failure costs, and each test writes its
// files into a fresh temp_dir.
struct parse_case {
    std::string name;
    std::string text;
    // Empty when the setting is absent, when it is set to an empty value, or when any line fails.
    std::optional<std::string> record;
    // Lines count from 1, blank and comment lines included; 0 with an empty error means the whole
    // text was taken.
    int error_line = 0;
    std::string error;
    bool strict = false;
    // Empty unless a time_code_accuracy line is taken; in nanoseconds, so 2us gives 2'000.
    std::optional<std::int64_t> accuracy_ns = std::nullopt;
};
void PrintTo(const parse_case &c, std::ostream *os)
{
    *os << c.name;
}

// The rows show the rules. Blanks and a trailing \r around name and value are dropped, and a line
// whose first non-blank is # is a comment. The first = splits name from value, and names match by
// case. An empty record value turns it off yet still counts as set. The record must be absolute,
// and control characters and non-ASCII bytes appear as \x escapes in messages. The nul_byte row
// gives its length, 14, since a char pointer would end the string at the NUL.
const std::vector<parse_case> parse_cases = {
    {"empty", "", std::nullopt, 0, ""},
    {"comments_and_blanks", "# the lab's record\n\n   \t\n  # record = /x\n", std::nullopt, 0, ""},
    {"record", "record = /var/lib/orvane-tsync/t0.jsonl\n", "/var/lib/orvane-tsync/t0.jsonl", 0, ""},
    {"blanks_around", " \trecord\t=   /var/lib/t0 record.jsonl  \r\n", "/var/lib/t0 record.jsonl", 0, ""},
    {"no_spaces_no_line_end", "record=/r", "/r", 0, ""},
    {"empty_value_is_off", "record =\n", std::nullopt, 0, ""},
    {"hash_inside_value", "record = /r#1\n", "/r#1", 0, ""},
    {"equals_inside_value", "record = /a=b\n", "/a=b", 0, ""},
    {"no_equals", "\nrecord /r\n", std::nullopt, 2, "expected NAME = VALUE, found 'record /r'"},
    {"no_name", "= /r\n", std::nullopt, 1, "expected NAME = VALUE, found no name before '='"},
    {"unknown_setting", "# x\nrecrod = /r\n", std::nullopt, 2,
     "unknown setting 'recrod' (the settings are 'record', 'strict', 'time_code_accuracy')"},
    {"name_case_matters", "Record = /r\n", std::nullopt, 1,
     "unknown setting 'Record' (the settings are 'record', 'strict', 'time_code_accuracy')"},
    {"given_twice", "record = /a\n\nrecord = /b\n", std::nullopt, 3, "record set again (first on line 1)"},
    {"twice_even_when_off", "record =\nrecord = /b\n", std::nullopt, 2, "record set again (first on line 1)"},
    {"relative", "record = t0.jsonl\n", std::nullopt, 1, "the record file is not an absolute path: 't0.jsonl'"},
    {"quoted", "record = \"/r\"\n", std::nullopt, 1, "the record file is not an absolute path: '\"/r\"'"},
    {"control_character", "record = /r\x1b[2J\n", std::nullopt, 1,
     "a control character in the record file name '/r\\x1b[2J'"},
    {"nul_byte", std::string("record = /r\0x\n", 14), std::nullopt, 1, "a NUL byte in the line"},
    {"shown_bytes", "r\xc3\xa9\x63ord = /r\n", std::nullopt, 1,
     "unknown setting 'r\\xc3\\xa9cord' (the settings are 'record', 'strict', 'time_code_accuracy')"},
    // The first error counts; nothing of the text is taken.
    {"error_after_record", "record = /r\nbad\n", std::nullopt, 2, "expected NAME = VALUE, found 'bad'"},
    {"strict_yes", "strict = yes\n", std::nullopt, 0, "", true},
    {"strict_no", "strict=no", std::nullopt, 0, "", false},
    {"strict_and_record", "record = /r\n strict = yes \n", "/r", 0, "", true},
    {"strict_word_only", "strict = 1\n", std::nullopt, 1, "strict is '1', not yes or no"},
    {"strict_case_matters", "strict = Yes\n", std::nullopt, 1, "strict is 'Yes', not yes or no"},
    {"strict_empty", "strict =\n", std::nullopt, 1, "strict is '', not yes or no"},
    {"strict_twice", "strict = no\nstrict = yes\n", std::nullopt, 2, "strict set again (first on line 1)"},
    // A strict "yes" before an error is not taken either.
    {"error_after_strict", "strict = yes\nrecord = x\n", std::nullopt, 2,
     "the record file is not an absolute path: 'x'", false},
    // The time-code accuracy: a duration with its unit, 0 to 1 s.
    {"accuracy", "record = /r\ntime_code_accuracy = 2us\n", "/r", 0, "", false, 2'000},
    {"accuracy_fraction_micro_sign", "time_code_accuracy = 1.5\u00b5s\n", std::nullopt, 0, "", false, 1'500},
    {"accuracy_zero", "time_code_accuracy=0ns", std::nullopt, 0, "", false, 0},
    {"accuracy_one_second", "time_code_accuracy = 1s\n", std::nullopt, 0, "", false, 1'000'000'000},
    {"accuracy_without_unit", "time_code_accuracy = 10\n", std::nullopt, 1,
     "the time-code accuracy is not a duration from 0 to 1 s with its unit (ns, us, ms, s): '10'"},
    {"accuracy_empty", "time_code_accuracy =\n", std::nullopt, 1,
     "the time-code accuracy is not a duration from 0 to 1 s with its unit (ns, us, ms, s): ''"},
    {"accuracy_beyond_a_second", "time_code_accuracy = 1001ms\n", std::nullopt, 1,
     "the time-code accuracy is not a duration from 0 to 1 s with its unit (ns, us, ms, s): '1001ms'"},
    {"accuracy_negative", "time_code_accuracy = -1us\n", std::nullopt, 1,
     "the time-code accuracy is not a duration from 0 to 1 s with its unit (ns, us, ms, s): '-1us'"},
    {"accuracy_blank_before_unit", "time_code_accuracy = 1 us\n", std::nullopt, 1,
     "the time-code accuracy is not a duration from 0 to 1 s with its unit (ns, us, ms, s): '1 us'"},
    {"accuracy_twice", "time_code_accuracy = 1us\ntime_code_accuracy = 2us\n", std::nullopt, 2,
     "time_code_accuracy set again (first on line 1)"},
};

class record_config_parse : public testing::TestWithParam<parse_case> {};

TEST_P(record_config_parse, reads_the_lines)
{
    const parse_case &c = GetParam();
    const orvane::record::parsed_config p = orvane::record::parse_config(c.text);
    EXPECT_EQ(p.error_line, c.error_line);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.record, c.record);
    EXPECT_EQ(p.strict, c.strict);
    // The accuracy takes a number, possibly with a fraction, glued to ns, us, µs, ms or s, from 0
    // to 1 s inclusive: 1.5µs is 1'500 ns, and 1001ms is refused.
    EXPECT_EQ(p.time_code_accuracy_ns, c.accuracy_ns);
}

// Rows are named by their name field, so each must be a unique test identifier.
INSTANTIATE_TEST_SUITE_P(texts, record_config_parse, testing::ValuesIn(parse_cases),
                         [](const auto &p) { return p.param.name; });

// Suffix a warning carries when the file's failure leaves the run without a record.
const std::string no_record = "; no T0 record kept";

TEST(record_config_decide, environment_decides_alone_even_empty)
{
    testsupport::temp_dir dir;
    // The file names a record, yet every value from the environment overrides it.
    testsupport::write_file(dir / "conf", "record = /from/the/file\n");
    const std::string conf = dir / "conf";
    EXPECT_EQ(orvane::record::decide("/from/env", conf.c_str()).record, "/from/env");
    // A relative path from the environment is kept, though the file refuses one.
    EXPECT_EQ(orvane::record::decide("relative/is/fine", conf.c_str()).record, "relative/is/fine");
    // An empty variable turns the record off with no warning, without falling back to the file.
    const auto off = orvane::record::decide("", conf.c_str());
    EXPECT_EQ(off.record, std::nullopt);
    EXPECT_EQ(off.warning, "");
    // The file is still read, for the time-code accuracy: a broken one
    // costs that alone, and says so.
    testsupport::write_file(dir / "conf", "garbage\n");
    // With the record taken from the environment, a broken file costs only the accuracy, and the
    // warning says so in place of the no-record suffix.
    const auto broken = orvane::record::decide("/from/env", conf.c_str());
    EXPECT_EQ(broken.record, "/from/env");
    EXPECT_EQ(broken.warning,
              "configuration " + conf + ":1: expected NAME = VALUE, found 'garbage'; the default time-code accuracy");
}

// The lab's time-code accuracy comes from the file, whatever decides the
// record; a file that is not used leaves the default.
TEST(record_config_decide, time_code_accuracy_from_the_file_or_the_default)
{
    testsupport::temp_dir dir;
    const std::string conf = dir / "conf";
    testsupport::write_file(conf, "time_code_accuracy = 1us\n");
    // nullptr stands for an unset variable, so the file decides the record here.
    const auto from_file = orvane::record::decide(nullptr, conf.c_str());
    EXPECT_EQ(from_file.accuracy.ns, 1'000);
    EXPECT_TRUE(from_file.accuracy.configured);
    const auto by_env = orvane::record::decide("/r", conf.c_str());
    EXPECT_EQ(by_env.accuracy.ns, 1'000);
    EXPECT_TRUE(by_env.accuracy.configured);
    // decide_run's third argument is the strict variable; the accuracy still comes from the file.
    EXPECT_EQ(orvane::record::decide_run("/r", conf.c_str(), "1").accuracy.ns, 1'000);
    // A number without its unit breaks the file, so the accuracy falls back to the default and is
    // marked as not configured.
    testsupport::write_file(conf, "time_code_accuracy = 1\n");
    const auto broken = orvane::record::decide(nullptr, conf.c_str());
    EXPECT_EQ(broken.accuracy.ns, orvane::t0::default_time_code_accuracy_ns);
    EXPECT_FALSE(broken.accuracy.configured);
    EXPECT_NE(broken.warning, "");
}

TEST(record_config_decide, file_decides_without_the_environment)
{
    testsupport::temp_dir dir;
    const std::string conf = dir / "conf";
    testsupport::write_file(conf, "record = /from/the/file\n");
    // A file that sets a record, read with the variable unset, gives that path and no warning.
    const auto on = orvane::record::decide(nullptr, conf.c_str());
    EXPECT_EQ(on.record, "/from/the/file");
    EXPECT_EQ(on.warning, "");
    testsupport::write_file(conf, "# nothing\n");
    // A file of comments alone leaves the record off.
    EXPECT_EQ(orvane::record::decide(nullptr, conf.c_str()).record, std::nullopt);
}

TEST(record_config_decide, missing_file_is_no_record_and_no_word)
{
    testsupport::temp_dir dir;
    const std::string conf = dir / "none";
    // A missing file is no error: no record and an empty warning, unlike the unreadable files
    // below.
    const auto d = orvane::record::decide(nullptr, conf.c_str());
    EXPECT_EQ(d.record, std::nullopt);
    EXPECT_EQ(d.warning, "");
}

struct bad_file_case {
    std::string name;
    // The expected text holds {conf} because the temp directory's path is known only once the test
    // runs.
    std::string warning; // {conf}: the file's path
};
void PrintTo(const bad_file_case &c, std::ostream *os)
{
    *os << c.name;
}

class record_config_bad_file : public testing::TestWithParam<bad_file_case> {};

// What makes each kind of bad file, in dir, at dir/conf.
void make_bad(const std::string &name, const testsupport::temp_dir &dir)
{
    const std::string conf = dir / "conf";
    if (name == "malformed")
        testsupport::write_file(conf, "# lab\nrecord: /r\n");
    else if (name == "directory")
        ASSERT_EQ(mkdir(conf.c_str(), 0755), 0);
    else if (name == "pipe")
        ASSERT_EQ(mkfifo(conf.c_str(), 0644), 0);
    else if (name == "too_large")
        testsupport::write_file(conf, std::string(orvane::record::config_max_size + 1, '#'));
    else if (name == "not_a_directory_above")
        testsupport::write_file(dir / "file", "");
}

TEST_P(record_config_bad_file, is_no_record_with_a_warning_naming_it)
{
    const bad_file_case &c = GetParam();
    testsupport::temp_dir dir;
    make_bad(c.name, dir);
    // Only the not_a_directory_above case reads through dir/file, whose first component is a
    // regular file.
    const std::string conf = c.name == "not_a_directory_above" ? dir / "file/conf" : dir / "conf";
    const auto d = orvane::record::decide(nullptr, conf.c_str());
    EXPECT_EQ(d.record, std::nullopt);
    EXPECT_EQ(d.warning, testsupport::replace_all(c.warning, "{conf}", conf));
}

// The directory and the path through a file report the system's error text, while a FIFO and an
// oversize file get the reader's own messages. Each ends with the no-record suffix, since the
// record was the file's to decide, and the oversize message shows config_max_size as 65536.
INSTANTIATE_TEST_SUITE_P(
    files, record_config_bad_file,
    testing::Values(
        bad_file_case{"malformed", "configuration {conf}:2: expected NAME = VALUE, found 'record: /r'" + no_record},
        bad_file_case{"directory", "cannot read configuration {conf}: Is a directory" + no_record},
        bad_file_case{"pipe", "cannot read configuration {conf}: not a regular file" + no_record},
        bad_file_case{"too_large", "cannot read configuration {conf}: larger than 65536 bytes" + no_record},
        bad_file_case{"not_a_directory_above", "cannot read configuration {conf}: Not a directory" + no_record}),
    [](const auto &p) { return p.param.name; });

TEST(record_config_decide, default_file_when_the_variable_is_empty_or_unset)
{
    // Whatever /etc holds here: both ways read the same file.
    const auto unset = orvane::record::decide(nullptr, nullptr);
    // A null path and an empty one both fall back to config_path. What that file holds depends on
    // the machine, so only sameness is checked, and any warning must name config_path.
    const auto empty = orvane::record::decide(nullptr, "");
    EXPECT_EQ(unset.record, empty.record);
    EXPECT_EQ(unset.warning, empty.warning);
    if (!unset.warning.empty()) {
        EXPECT_NE(unset.warning.find(orvane::record::config_path), std::string::npos) << unset.warning;
    }
}

// ---- zeromark's run: the record and the strict status ------------------------

struct run_case {
    std::string name;
    // nullptr for unset; an empty string turns the record off.
    const char *record_env;
    std::string config; // the file's text; "-": no file
    // nullptr for unset; an empty value counts as unset too.
    const char *strict_env;
    std::optional<std::string> record;
    bool strict;
    std::vector<std::string> warnings; // {conf}: the file's path
};
void PrintTo(const run_case &c, std::ostream *os)
{
    *os << c.name;
}

// Suffix a warning carries when the failure leaves strict status off.
const std::string strict_off = "; strict status off";
// The warning for the one-line garbage file, before the suffix that says what it costs.
const std::string malformed_config = "configuration {conf}:1: expected NAME = VALUE, found 'garbage'";

// The strict variable takes 1, yes, 0 and no; any other word is warned about, shown with control
// bytes escaped, and turns strict off. A broken file's suffix names what the file was left to
// decide: the record when its variable is unset, else strict status when that variable is unset,
// else only the accuracy.
const std::vector<run_case> run_cases = {
    {"nothing_set_no_file", nullptr, "-", nullptr, std::nullopt, false, {}},
    {"file_decides_both", nullptr, "record = /r\nstrict = yes\n", nullptr, "/r", true, {}},
    {"file_strict_no", nullptr, "strict = no\n", nullptr, std::nullopt, false, {}},
    // Each variable decides its own setting alone, the file the other.
    {"record_variable_file_strict", "/env", "record = /r\nstrict = yes\n", nullptr, "/env", true, {}},
    {"strict_variable_file_record", nullptr, "record = /r\nstrict = yes\n", "0", "/r", false, {}},
    {"strict_variable_on", nullptr, "-", "1", std::nullopt, true, {}},
    {"strict_variable_yes", nullptr, "strict = no\n", "yes", std::nullopt, true, {}},
    {"strict_variable_no", nullptr, "strict = yes\n", "no", std::nullopt, false, {}},
    // Empty is unset: the file decides.
    {"strict_variable_empty", nullptr, "strict = yes\n", "", std::nullopt, true, {}},
    {"strict_variable_other_word", nullptr, "strict = yes\n", "true", std::nullopt, false,
     {"ORVANE_ZEROMARK_STRICT is 'true', not 1, yes, 0 or no; strict status off"}},
    {"strict_variable_shown_safely", nullptr, "-", "on\x1b[2J", std::nullopt, false,
     {"ORVANE_ZEROMARK_STRICT is 'on\\x1b[2J', not 1, yes, 0 or no; strict status off"}},
    // Both variables: the file is still read, for the time-code accuracy.
    {"both_variables", "", "garbage\n", "1", std::nullopt, true,
     {malformed_config + "; the default time-code accuracy"}},
    // A broken file is not used at all: what it costs is said.
    {"broken_file", nullptr, "garbage\n", nullptr, std::nullopt, false, {malformed_config + no_record}},
    {"broken_file_read_for_strict_alone", "/env", "garbage\n", nullptr, "/env", false,
     {malformed_config + strict_off}},
    {"broken_file_and_bad_variable", nullptr, "garbage\n", "maybe", std::nullopt, false,
     {malformed_config + no_record, "ORVANE_ZEROMARK_STRICT is 'maybe', not 1, yes, 0 or no; strict status off"}},
};

class record_config_run : public testing::TestWithParam<run_case> {};

TEST_P(record_config_run, decides_record_and_strict_status)
{
    const run_case &c = GetParam();
    testsupport::temp_dir dir;
    const std::string conf = dir / "conf";
    // "-" writes no file, so the missing-file path is exercised.
    if (c.config != "-")
        testsupport::write_file(conf, c.config);
    // decide_run takes the record variable, the file path and the strict variable, in that order.
    const auto d = orvane::record::decide_run(c.record_env, conf.c_str(), c.strict_env);
    EXPECT_EQ(d.record, c.record);
    EXPECT_EQ(d.strict, c.strict);
    std::vector<std::string> warnings;
    for (const auto &w : c.warnings)
        warnings.push_back(testsupport::replace_all(w, "{conf}", conf));
    EXPECT_EQ(d.warnings, warnings);
    // The record alone, as the monitor reads it, is the same.
    EXPECT_EQ(orvane::record::decide(c.record_env, conf.c_str()).record, c.record);
}

// ---- the configuration file the package ships ---------------------------------

// The names of the settings, as the message of an unknown one lists them.
std::vector<std::string> setting_names()
{
    // A name that cannot be a setting draws the unknown-setting message, whose parenthesis lists
    // the settings in quotes.
    const std::string error = orvane::record::parse_config("no-such-setting = 1\n").error;
    std::vector<std::string> names;
    // Starting at the parenthesis skips the quoted unknown name. Each turn takes the text between
    // the next pair of quotes and moves past the closing one, so the list 'record', 'strict',
    // 'time_code_accuracy' yields three names. A message without a parenthesis gives none, since a
    // find from npos finds nothing.
    for (auto at = error.find('('); (at = error.find('\'', at)) != std::string::npos;) {
        const auto end = error.find('\'', at + 1);
        names.push_back(error.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

// Shipped with every setting off, and each setting there as a commented
// line that, uncommented, is taken as it stands.
TEST(record_config_shipped, has_every_setting_off_and_each_ready_to_switch_on)
{
    // ORVANE_SHIPPED_CONFIG is a macro holding the shipped file's path.
    const std::string shipped = testsupport::read_file(ORVANE_SHIPPED_CONFIG);
    const orvane::record::parsed_config as_shipped = orvane::record::parse_config(shipped);
    // As shipped, the file parses cleanly and leaves both record and strict off.
    EXPECT_EQ(as_shipped.error, "");
    EXPECT_EQ(as_shipped.record, std::nullopt);
    EXPECT_FALSE(as_shipped.strict);

    const std::vector<std::string> names = setting_names();
    // Fewer than two names means the message's list could not be read, and the loop below would
    // prove little.
    ASSERT_GE(names.size(), 2U) << "no list of settings in the message";
    std::string switched_on;
    for (const std::string &name : names) {
        // Each setting must sit on its own line, starting with # directly followed by the name and
        // " = "; because of the leading newline, the file's first line cannot match.
        const std::string commented = "\n#" + name + " = ";
        const auto at = shipped.find(commented);
        ASSERT_NE(at, std::string::npos) << name << " is not in " << ORVANE_SHIPPED_CONFIG;
        // at is the newline, so at + 2 is the name's first byte, and the length runs through the
        // line's closing newline, keeping the concatenated lines apart.
        switched_on += shipped.substr(at + 2, shipped.find('\n', at + 1) - at - 1);
    }
    // Taken together, the uncommented lines must parse and switch on both the record, at the path
    // shown, and strict status.
    const orvane::record::parsed_config on = orvane::record::parse_config(switched_on);
    EXPECT_EQ(on.error, "") << switched_on;
    EXPECT_EQ(on.record, "/var/lib/orvane-tsync/t0.jsonl");
    EXPECT_TRUE(on.strict);
}

INSTANTIATE_TEST_SUITE_P(settings, record_config_run, testing::ValuesIn(run_cases),
                         [](const auto &p) { return p.param.name; });

} // namespace
