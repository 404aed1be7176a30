// The newer programs' command-line reader: each row an argument list, what
// the reader hands out, and where it stops or why it refuses.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "options.hpp"

namespace {

// One case of the reader. seen collects, in call order and joined by blanks, what the option and
// operand callbacks received, so a flag shows as "--json=" with an empty value.
struct row {
    std::string name;
    std::vector<std::string> args;
    bool stop_at_operand = false;
    std::string seen; // "name=value" options and "operand" words, blank-separated
    std::string error; // the usage error, empty when none
    int next = -1;     // where reading stopped (-1: the end)
    orvane::early_exit early = orvane::early_exit::none;
};
// Lets gtest print a failing row by its name instead of its bytes.
void PrintTo(const row &r, std::ostream *os) { *os << r.name; }

// --dir and --directory share a prefix so that the rows can test abbreviations: --di matches both
// and is ambiguous, --dire matches only one, and --dir matches one name exactly.
constexpr std::array<orvane::option_spec, 4> specs{
    {{"--samples", true}, {"--json", false}, {"--dir", true}, {"--directory", true}}};

class options_reader : public testing::TestWithParam<row> {};

TEST_P(options_reader, reads_as_the_row_says)
{
    const row &r = GetParam();
    // read_options takes char pointers, so the words are copied into strings the test owns and
    // their buffers handed over; words must outlive args.
    std::vector<std::string> words = r.args;
    std::vector<char *> args;
    for (auto &w : words)
        args.push_back(w.data());
    std::string seen;
    const auto add = [&](const std::string &s) { seen += (seen.empty() ? "" : " ") + s; };
    try {
        // With stop_at_operand set, no operand callback is given and reading ends at the first
        // operand, with next pointing at it.
        std::function<void(std::string_view)> on_operand;
        if (!r.stop_at_operand)
            on_operand = [&](std::string_view w) { add(std::string(w)); };
        const auto got = orvane::read_options(
            args, specs,
            [&](std::string_view name, std::string_view value) { add(std::string(name) + "=" + std::string(value)); },
            on_operand);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(got.next, r.next < 0 ? static_cast<int>(args.size()) : r.next);
        EXPECT_EQ(got.early, r.early);
    } catch (const orvane::usage_error &e) {
        EXPECT_EQ(e.what(), r.error);
    }
    EXPECT_EQ(seen, r.seen);
}

using orvane::early_exit;

// Help and version end reading at once, with next as the index just after them. Words beyond, even
// an unknown option, are not looked at.
INSTANTIATE_TEST_SUITE_P(
    rows, options_reader,
    testing::Values(
        row{"separate_value", {"--samples", "5", "0"}, false, "--samples=5 0", "", -1, early_exit::none},
        row{"joined_value", {"--samples=5", "0"}, false, "--samples=5 0", "", -1, early_exit::none},
        row{"empty_joined_value", {"--dir=", "x"}, false, "--dir= x", "", -1, early_exit::none},
        row{"abbreviation", {"--sam", "5"}, false, "--samples=5", "", -1, early_exit::none},
        row{"flag", {"0", "--json"}, false, "0 --json=", "", -1, early_exit::none},
        row{"negative_number_is_an_operand", {"-5", "--samples", "-5"}, false, "-5 --samples=-5", "", -1, early_exit::none},
        row{"value_may_look_like_an_option", {"--dir", "--json"}, false, "--dir=--json", "", -1, early_exit::none},
        row{"words_after_double_dash", {"--", "--json", "--"}, false, "--json --", "", -1, early_exit::none},
        row{"single_dash_words_are_operands", {"-h", "-"}, false, "-h -", "", -1, early_exit::none},
        row{"stops_at_the_first_operand", {"--dir", "d", "create", "--json"}, true, "--dir=d", "", 2, early_exit::none},
        row{"stops_at_the_operand_after_double_dash", {"--", "exec"}, true, "", "", 1, early_exit::none},
        row{"help", {"--json", "--help", "--bogus"}, false, "--json=", "", 2, early_exit::help},
        row{"version", {"--version"}, false, "", "", 1, early_exit::version},
        row{"unknown", {"--bogus"}, false, "", "unknown option '--bogus'", -1, early_exit::none},
        row{"unknown_with_value", {"--bogus=1"}, false, "", "unknown option '--bogus'", -1, early_exit::none},
        row{"ambiguous", {"--di", "x"}, false, "", "ambiguous option '--di' (--dir, --directory)", -1, early_exit::none},
        row{"ambiguous_with_value", {"--d=x"}, false, "", "ambiguous option '--d' (--dir, --directory)", -1,
            early_exit::none},
        row{"exact_name_is_not_ambiguous", {"--dir", "x"}, false, "--dir=x", "", -1, early_exit::none},
        row{"abbreviation_of_one", {"--dire", "x"}, false, "--directory=x", "", -1, early_exit::none},
        row{"no_name", {"--=5"}, false, "", "unknown option '--'", -1, early_exit::none},
        row{"missing_value", {"0", "--samples"}, false, "0", "option --samples needs a value", -1, early_exit::none},
        row{"value_to_a_flag", {"--json=yes"}, false, "", "option --json takes no value", -1, early_exit::none}),
    [](const auto &p) { return p.param.name; });

// version_line gives the program name, then the package name and version in parentheses, ending in
// a newline.
TEST(version_line, names_the_program_and_the_package_version)
{
    EXPECT_EQ(orvane::version_line("brdoffset"), "brdoffset (orvane-tsync) 1.1-0\n");
}

} // namespace
