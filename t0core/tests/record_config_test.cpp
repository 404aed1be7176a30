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

struct parse_case {
    std::string name;
    std::string text;
    std::optional<std::string> record;
    int error_line = 0;
    std::string error;
    std::optional<std::int64_t> accuracy_ns = std::nullopt;
};
void PrintTo(const parse_case &c, std::ostream *os)
{
    *os << c.name;
}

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
     "unknown setting 'recrod' (the settings are 'record', 'time_code_accuracy')"},
    {"name_case_matters", "Record = /r\n", std::nullopt, 1,
     "unknown setting 'Record' (the settings are 'record', 'time_code_accuracy')"},
    {"given_twice", "record = /a\n\nrecord = /b\n", std::nullopt, 3, "record set again (first on line 1)"},
    {"twice_even_when_off", "record =\nrecord = /b\n", std::nullopt, 2, "record set again (first on line 1)"},
    {"relative", "record = t0.jsonl\n", std::nullopt, 1, "the record file is not an absolute path: 't0.jsonl'"},
    {"quoted", "record = \"/r\"\n", std::nullopt, 1, "the record file is not an absolute path: '\"/r\"'"},
    {"control_character", "record = /r\x1b[2J\n", std::nullopt, 1,
     "a control character in the record file name '/r\\x1b[2J'"},
    {"nul_byte", std::string("record = /r\0x\n", 14), std::nullopt, 1, "a NUL byte in the line"},
    {"shown_bytes", "r\xc3\xa9\x63ord = /r\n", std::nullopt, 1,
     "unknown setting 'r\\xc3\\xa9cord' (the settings are 'record', 'time_code_accuracy')"},
    // The first error counts; nothing of the text is taken.
    {"error_after_record", "record = /r\nbad\n", std::nullopt, 2, "expected NAME = VALUE, found 'bad'"},
    // The time-code accuracy: a duration with its unit, 0 to 1 s.
    {"accuracy", "record = /r\ntime_code_accuracy = 2us\n", "/r", 0, "", 2'000},
    {"accuracy_fraction_micro_sign", "time_code_accuracy = 1.5\u00b5s\n", std::nullopt, 0, "", 1'500},
    {"accuracy_zero", "time_code_accuracy=0ns", std::nullopt, 0, "", 0},
    {"accuracy_one_second", "time_code_accuracy = 1s\n", std::nullopt, 0, "", 1'000'000'000},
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
    EXPECT_EQ(p.time_code_accuracy_ns, c.accuracy_ns);
}

INSTANTIATE_TEST_SUITE_P(texts, record_config_parse, testing::ValuesIn(parse_cases),
                         [](const auto &p) { return p.param.name; });

const std::string no_record = "; no T0 record kept";

TEST(record_config_decide, environment_decides_alone_even_empty)
{
    testsupport::temp_dir dir;
    testsupport::write_file(dir / "conf", "record = /from/the/file\n");
    const std::string conf = dir / "conf";
    EXPECT_EQ(orvane::record::decide("/from/env", conf.c_str()).record, "/from/env");
    EXPECT_EQ(orvane::record::decide("relative/is/fine", conf.c_str()).record, "relative/is/fine");
    const auto off = orvane::record::decide("", conf.c_str());
    EXPECT_EQ(off.record, std::nullopt);
    EXPECT_EQ(off.warning, "");
    // A broken file is not read at all then.
    testsupport::write_file(dir / "conf", "garbage\n");
    EXPECT_EQ(orvane::record::decide("", conf.c_str()).warning, "");
    EXPECT_EQ(orvane::record::decide("/from/env", conf.c_str()).warning, "");
}

// The lab's time-code accuracy comes from the file where the file decides;
// ORVANE_T0_RECORD leaves the file unread, and the default stands.
TEST(record_config_decide, time_code_accuracy_from_the_file_or_the_default)
{
    testsupport::temp_dir dir;
    const std::string conf = dir / "conf";
    testsupport::write_file(conf, "time_code_accuracy = 1us\n");
    const auto from_file = orvane::record::decide(nullptr, conf.c_str());
    EXPECT_EQ(from_file.accuracy.ns, 1'000);
    EXPECT_TRUE(from_file.accuracy.configured);
    const auto by_env = orvane::record::decide("/r", conf.c_str());
    EXPECT_EQ(by_env.accuracy.ns, orvane::t0::default_time_code_accuracy_ns);
    EXPECT_FALSE(by_env.accuracy.configured);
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
    const auto on = orvane::record::decide(nullptr, conf.c_str());
    EXPECT_EQ(on.record, "/from/the/file");
    EXPECT_EQ(on.warning, "");
    testsupport::write_file(conf, "# nothing\n");
    EXPECT_EQ(orvane::record::decide(nullptr, conf.c_str()).record, std::nullopt);
}

TEST(record_config_decide, missing_file_is_no_record_and_no_word)
{
    testsupport::temp_dir dir;
    const std::string conf = dir / "none";
    const auto d = orvane::record::decide(nullptr, conf.c_str());
    EXPECT_EQ(d.record, std::nullopt);
    EXPECT_EQ(d.warning, "");
}

struct bad_file_case {
    std::string name;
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
    const std::string conf = c.name == "not_a_directory_above" ? dir / "file/conf" : dir / "conf";
    const auto d = orvane::record::decide(nullptr, conf.c_str());
    EXPECT_EQ(d.record, std::nullopt);
    EXPECT_EQ(d.warning, testsupport::replace_all(c.warning, "{conf}", conf));
}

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
    const auto empty = orvane::record::decide(nullptr, "");
    EXPECT_EQ(unset.record, empty.record);
    EXPECT_EQ(unset.warning, empty.warning);
    if (!unset.warning.empty()) {
        EXPECT_NE(unset.warning.find(orvane::record::config_path), std::string::npos) << unset.warning;
    }
}

} // namespace
