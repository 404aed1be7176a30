// pkgabout as a user runs it: each form, the usage block, unwritable output.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport.hpp"

namespace {

using testsupport::bin;
using testsupport::run;

// Written out, not taken from the build's version macros: the test is to
// catch a build that defines them wrongly too.
const std::string version = "1.1";
// The bare form prints name, version and release joined by a dash, so a build with version 1.1 and
// release 0 must print exactly this line.
const std::string short_line = "orvane-tsync 1.1-0\n";
// The three-blank gaps and the field order must match the verbose printf in pkgabout byte for
// byte.
const std::string verbose_line = "orvane-tsync 1.1-0"
                                 "   [Spectracom TSync-PCI 2.5.0]   (2200)   "
                                 "https://orvane-tsync.example.org   orvane-tsync@lists.example.org\n";
// Copied from print_usage, including the trailing blanks after "options :" and the line of spaces,
// so any whitespace change there fails every refused case below.
const std::string usage_block = "\n"
                                "pkgabout   -- display orvane-tsync package infos.\n"
                                "\n"
                                "usage :\n"
                                "  pkgabout [option]\n"
                                "\n"
                                "  options : \n"
                                "            -n  :  version number only\n"
                                "            -v  :  verbose output\n"
                                "            \n"
                                "\n";

// One run of pkgabout: name is the test's name, args follow argv[0], out is the whole expected
// stdout, and status is the expected exit status.
struct form_case {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    int status;
};

// PrintTo makes gtest show a failing case by its name rather than its bytes, and case_name gives
// the same name as the instantiation suffix, so names must be letters, digits and underscores.
void PrintTo(const form_case &c, std::ostream *os) { *os << c.name; }
std::string case_name(const testing::TestParamInfo<form_case> &p) { return p.param.name; }

// stdout_path and close_stdout go straight into the command, so the unwritable tests build argv
// the same way as the form tests.
testsupport::result run_pkgabout(const std::vector<std::string> &args, const std::string &stdout_path = "",
                                 bool close_stdout = false)
{
    testsupport::command cmd;
    cmd.program = bin("pkgabout");
    cmd.argv = {"pkgabout"};
    // Appending keeps the arguments in their given order, which matters because only the first one
    // decides the form.
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.stdout_path = stdout_path;
    cmd.close_stdout = close_stdout;
    return run(cmd);
}

class PkgaboutForm : public testing::TestWithParam<form_case> {};

TEST_P(PkgaboutForm, PrintsItsFormAndStatus)
{
    const form_case &c = GetParam();
    const auto r = run_pkgabout(c.args);
    // ASSERT stops the test here, because a timed-out run has no output or status worth comparing.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, c.out);
    // Refusals also write nothing to stderr: the usage block goes to stdout, with status 1.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
}

// -n prints the bare version with no newline. -nv, -N, "-n " and -x -n show that the first
// argument is matched whole and case-sensitively, and that a later valid argument cannot rescue
// it.
INSTANTIATE_TEST_SUITE_P(
    Forms, PkgaboutForm,
    testing::Values(form_case{"no_argument", {}, short_line, 0},
                    form_case{"version_only", {"-n"}, version, 0},
                    form_case{"verbose", {"-v"}, verbose_line, 0},
                    form_case{"only_first_counts_n", {"-n", "-v"}, version, 0},
                    form_case{"only_first_counts_v", {"-v", "junk"}, verbose_line, 0},
                    form_case{"combined_letters", {"-nv"}, usage_block, 1},
                    form_case{"upper_case", {"-N"}, usage_block, 1},
                    form_case{"long_option", {"--version"}, usage_block, 1},
                    form_case{"empty_argument", {""}, usage_block, 1},
                    form_case{"dash_alone", {"-"}, usage_block, 1},
                    form_case{"trailing_blank", {"-n "}, usage_block, 1},
                    form_case{"no_dash", {"v"}, usage_block, 1},
                    form_case{"usage_then_valid", {"-x", "-n"}, usage_block, 1}),
    case_name);

// Output that cannot be written must not end with success, whatever form.
class PkgaboutUnwritable : public testing::TestWithParam<form_case> {};

// Writes to /dev/full fail, but buffered output fails only when it is flushed, so the status must
// still be 1 with nothing on stderr.
TEST_P(PkgaboutUnwritable, FullDeviceFails)
{
    const auto r = run_pkgabout(GetParam().args, "/dev/full");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
}

// No status check here: the program is killed by the signal and has no exit status.
TEST_P(PkgaboutUnwritable, ClosedPipeIsNoSuccess)
{
    const auto r = run_pkgabout(GetParam().args, "", true);
    EXPECT_EQ(r.err, "");
    // SIGPIPE is at its default, so the write kills the program.
    EXPECT_EQ(r.signal, SIGPIPE);
}

TEST_P(PkgaboutUnwritable, ClosedPipeWithSigpipeIgnoredFails)
{
    // An ignored signal stays ignored across exec: pkgabout meets EPIPE.
    testsupport::command cmd;
    // exec replaces the shell, so the status and signal seen are pkgabout's own.
    cmd.program = "/bin/sh";
    // The "sh" after the script becomes $0, and the pkgabout path plus the case's arguments become
    // "$@".
    cmd.argv = {"sh", "-c", "trap '' PIPE; exec \"$@\"", "sh", bin("pkgabout")};
    cmd.argv.insert(cmd.argv.end(), GetParam().args.begin(), GetParam().args.end());
    cmd.close_stdout = true;
    const auto r = run(cmd);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
}

// The four cases reach each return in main. Only name and args are used here, since every test
// fixes its own expectations.
INSTANTIATE_TEST_SUITE_P(Forms, PkgaboutUnwritable,
                         testing::Values(form_case{"short", {}, "", 1}, form_case{"version_only", {"-n"}, "", 1},
                                         form_case{"verbose", {"-v"}, "", 1}, form_case{"usage", {"-x"}, "", 1}),
                         case_name);

} // namespace
