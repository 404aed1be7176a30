// Bad input to every program: each argument position empty, as long as one
// argument may be (Linux takes at most 128 KiB less one byte in a single
// argument: a megabyte cannot even be passed), non-ASCII bytes, numbers
// beyond 64 bits; and a board directory that is missing, a file, empty,
// unreadable or too long a path. Clear messages, documented statuses, no
// crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "reliability.hpp"

namespace {

// The longest single argument Linux passes, so an argument position can be tested at its full
// size; the strings below are built once and shared by all cases.
const std::string longest(131071, 'x');       // the largest single argument
const std::string longest_digits(131071, '9');
const std::string non_ascii = "\xff\xfe\xc3\xa9\x80";
const std::string beyond_64 = "123456789012345678901234567890";
// A parser that wrapped modulo 2^64 would read this as 1, a valid-looking board index or setting;
// the cases expect the same clamped value as for beyond_64, which shows no wrap took place.
const std::string wraps_to_1 = "18446744073709551617"; // 2^64 + 1
// Negative and past 64 bits; the cases expect it clamped to -2147483648, the lowest 32-bit int.
const std::string minus_beyond_64 = "-" + beyond_64;

// The block brdclock prints for the time held in rel::frozen_board(); a case expects it whenever
// the index still reads as board 0.
const std::string doy_block = "\n DOY Time:\n  Year: 2024\n  DOY:  005\n  Hr:   07\n  Min:  03\n  Sec:  09\n"
                              "  Nsec: 000000045\n  Sync: TRUE\n";
// The stdout line a setting tool adds when the board refuses a value. It is built from
// emu::rc_text, so the wording follows the emulator's own text for that code.
const std::string bad_arg = std::string("  Error: ") + emu::rc_text(emu::rc_bad_arg) + ".\n";
// The block pkgabout prints on stdout, with status 1, for any option other than -n and -v.
const std::string pkgabout_usage = "\npkgabout   -- display orvane-tsync package infos.\n\nusage :\n  pkgabout [option]\n\n"
                                   "  options : \n            -n  :  version number only\n"
                                   "            -v  :  verbose output\n            \n\n";

// The stdout line a board tool prints when the open fails. The index appears as the tool parsed
// it, so clamped values such as 2147483647 show up here. The tool name is the argv[0] it was
// given, a full path when the board_directory test passes one.
std::string open_fail(const std::string &tool, const std::string &index, int rc = emu::rc_no_device)
{
    return tool + ": !Could not open </dev/tsyncpci" + index + "> : rc <" + std::to_string(rc) + ">\n";
}

// A setting tool's value that is not a number: named on stderr, the usage
// line on stdout, status 1, no board call.
std::string not_a_number(const std::string &tool, const std::string &what, const std::string &text)
{
    // The first argument that fails to parse is named. For brdflank with pin and edge both bad,
    // only <pin> appears.
    return tool + ": " + what + " is not a number: \"" + text + "\"\n";
}

std::string usage_error(const std::string &tool, const std::string &message)
{
    // The stderr form tsyncemu and mbemu use: the message, then a pointer to --help.
    return tool + ": " + message + "\nTry '" + tool + " --help' for more information.\n";
}

// One command line and everything its run must produce. Brace-initialised in the field order name,
// argv, out, err, status, handles, board, calls.
struct input_case {
    std::string name;
    std::vector<std::string> argv; // argv[0] as typed: the program in bin/
    std::string out, err;
    int status = 0;
    // Handles still counted open in the board image after the run. A setting the board refuses
    // ends the tool after the open and before any close, so those cases expect 1.
    std::uint32_t handles = 0; // left open on the board afterwards
    // False for programs that take no board: no image is written and the image is not checked
    // afterwards.
    bool board = true;         // board 0 exists
    // Compared with rel::calls_of on the image afterwards. Left empty, it means the run made no
    // board call at all, which is what the not-a-number cases expect.
    std::string calls = "";    // "-": not looked at
};
// Names a failing case in gtest's output. Any argument over 40 bytes is cut to 40 bytes and
// followed by its length, so a 131071-byte argument does not flood the log.
void PrintTo(const input_case &c, std::ostream *os)
{
    *os << c.name << ':';
    for (const auto &a : c.argv)
        *os << " [" << (a.size() > 40 ? a.substr(0, 40) + "...(" + std::to_string(a.size()) + ")" : a) << ']';
}

// A case with only five fields keeps handles 0, board true and calls "". It therefore also proves
// the tool refused its input before opening the board.
std::vector<input_case> input_cases()
{
    const std::string year = "\n Year: ";
    const std::string anno_usage = " Usage: brdanno <device index> <year>\n";
    const std::string flank_usage = " Usage: brdflank <device index> <pin> <edge>\n";
    const std::string pinmark_usage = " Usage: brdpinmark <device index> <pin> <enable>\n";
    const std::string mark_usage = " Usage: brdmark <device index> <en>\n";
    return {
        // Index: no number is 0; digits beyond 32 bits clamp.
        {"brdclock_empty_index", {"brdclock", ""}, doy_block, "", 0, 0, true, "open HW_getTime close"},
        {"brdclock_long_index", {"brdclock", longest}, doy_block, "", 0, 0, true, "open HW_getTime close"},
        {"brdclock_non_ascii_index", {"brdclock", non_ascii}, doy_block, "", 0, 0, true, "open HW_getTime close"},
        {"brdclock_longest_number", {"brdclock", longest_digits}, open_fail("brdclock", "2147483647"), "", 1},
        {"brdclock_beyond_64_bits", {"brdclock", beyond_64}, open_fail("brdclock", "2147483647"), "", 1},
        {"brdclock_2_to_64_plus_1", {"brdclock", wraps_to_1}, open_fail("brdclock", "2147483647"), "", 1},
        {"brdclock_minus_beyond_64_bits", {"brdclock", minus_beyond_64}, open_fail("brdclock", "-2147483648"), "", 1},
        {"brdclock_long_name", {longest, "7"}, open_fail(longest, "7"), "", 1, 0, true, "-"},
        // The year: text that is not a number is refused before the open;
        // digits beyond 32 bits give the unsigned view of the clamped 32
        // bits, which the board refuses.
        {"brdanno_empty", {"brdanno", "", ""}, anno_usage, not_a_number("brdanno", "<year>", ""), 1},
        {"brdanno_long_text", {"brdanno", "0", longest}, anno_usage, not_a_number("brdanno", "<year>", longest), 1},
        {"brdanno_number_then_long_text", {"brdanno", "0", "2026" + longest.substr(4)}, anno_usage,
         not_a_number("brdanno", "<year>", "2026" + longest.substr(4)), 1},
        {"brdanno_non_ascii", {"brdanno", "0", non_ascii}, anno_usage, not_a_number("brdanno", "<year>", non_ascii), 1},
        {"brdanno_beyond_64_bits", {"brdanno", "0", beyond_64}, year + "2147483647\n" + bad_arg, "", 1, 0, true,
         "open CS_setYear=6 close"},
        {"brdanno_2_to_64_plus_1", {"brdanno", "0", wraps_to_1}, year + "2147483647\n" + bad_arg, "", 1, 0, true,
         "open CS_setYear=6 close"},
        {"brdanno_minus_beyond_64_bits", {"brdanno", "0", minus_beyond_64}, year + "2147483648\n" + bad_arg, "", 1,
         0, true, "open CS_setYear=6 close"},
        {"brdanno_long_extra", {"brdanno", "0", "2026", longest, non_ascii}, year + "2026\n", "", 0, 0, true,
         "open CS_setYear close"},
        // Pin and edge: a refused setting ends at once, the handle left.
        {"brdflank_empty", {"brdflank", "", "", ""}, flank_usage, not_a_number("brdflank", "<pin>", ""), 1},
        {"brdflank_long_and_non_ascii", {"brdflank", "0", longest, non_ascii}, flank_usage,
         not_a_number("brdflank", "<pin>", longest), 1},
        {"brdflank_pin_beyond_64_bits", {"brdflank", "0", beyond_64, "1"}, "\n GI (2147483647) edge: 1\n" + bad_arg,
         "", 1, 1, true, "open GI_setEdge=6"},
        {"brdflank_edge_minus_beyond_64_bits", {"brdflank", "0", "0", minus_beyond_64},
         "\n GI (0) edge: 2147483648\n" + bad_arg, "", 1, 1, true, "open GI_setEdge=6"},
        {"brdpinmark_empty", {"brdpinmark", "", "", ""}, pinmark_usage, not_a_number("brdpinmark", "<pin>", ""), 1},
        {"brdpinmark_pin_minus_beyond_64_bits", {"brdpinmark", "0", minus_beyond_64, "1"},
         "\n GI (-2147483648) Time Stamp Enable: 1\n" + bad_arg, "", 1, 1, true, "open GI_setTsEnable=6"},
        {"brdpinmark_enable_longest_number", {"brdpinmark", "0", "1", longest_digits},
         "\n GI (1) Time Stamp Enable: 2147483647\n" + bad_arg, "", 1, 1, true, "open GI_setTsEnable=6"},
        {"brdpinmark_non_ascii", {"brdpinmark", non_ascii, non_ascii, non_ascii}, pinmark_usage,
         not_a_number("brdpinmark", "<pin>", non_ascii), 1},
        {"brdmark_empty", {"brdmark", "", ""}, mark_usage, not_a_number("brdmark", "<en>", ""), 1},
        {"brdmark_long_text", {"brdmark", longest, longest}, mark_usage, not_a_number("brdmark", "<en>", longest), 1},
        {"brdmark_minus_beyond_64_bits", {"brdmark", "0", minus_beyond_64},
         "\n Hardware Time Stamp Enable: -2147483648\n" + bad_arg, "", 1, 1, true, "open HW_setTsEnable=6"},
        {"brdmark_2_to_64_plus_1", {"brdmark", "0", wraps_to_1}, "\n Hardware Time Stamp Enable: 2147483647\n" + bad_arg,
         "", 1, 1, true, "open HW_setTsEnable=6"},
        // pkgabout: anything but -n and -v is the usage block.
        {"pkgabout_empty", {"pkgabout", ""}, pkgabout_usage, "", 1, 0, false},
        {"pkgabout_long", {"pkgabout", longest}, pkgabout_usage, "", 1, 0, false},
        {"pkgabout_long_option", {"pkgabout", "-n" + longest.substr(2)}, pkgabout_usage, "", 1, 0, false},
        {"pkgabout_non_ascii", {"pkgabout", non_ascii}, pkgabout_usage, "", 1, 0, false},
        {"pkgabout_number", {"pkgabout", beyond_64}, pkgabout_usage, "", 1, 0, false},
        // lampcheck ignores its arguments (no board: it ends at once).
        {"lampcheck_anything", {"lampcheck", "", longest, non_ascii, beyond_64}, "", "", 0, 0, false},
        // tsyncemu: each position of the command line read strictly.
        {"tsyncemu_empty_command", {"tsyncemu", ""}, "", usage_error("tsyncemu", "unknown command \"\""), 1},
        {"tsyncemu_unknown_command_alone", {"tsyncemu", "frobnicate"}, "",
         usage_error("tsyncemu", "unknown command \"frobnicate\""), 1},
        {"tsyncemu_non_ascii_command", {"tsyncemu", non_ascii, "0"}, "",
         usage_error("tsyncemu", "unknown command \"" + non_ascii + "\""), 1},
        {"tsyncemu_empty_index", {"tsyncemu", "show", ""}, "", usage_error("tsyncemu", "bad board index \"\""), 1},
        {"tsyncemu_long_index", {"tsyncemu", "show", longest_digits}, "",
         usage_error("tsyncemu", "bad board index \"" + longest_digits + "\""), 1},
        {"tsyncemu_index_2_to_64_plus_1", {"tsyncemu", "show", wraps_to_1}, "",
         usage_error("tsyncemu", "bad board index \"" + wraps_to_1 + "\""), 1},
        {"tsyncemu_input_beyond_64_bits", {"tsyncemu", "stamp", "0", beyond_64}, "",
         usage_error("tsyncemu", "bad input \"" + beyond_64 + "\""), 1},
        {"tsyncemu_long_time", {"tsyncemu", "stamp", "0", "0", "--at", longest}, "",
         usage_error("tsyncemu", "bad time \"" + longest + "\""), 1},
        {"tsyncemu_push_field_beyond_32_bits", {"tsyncemu", "push", "0", "4294967296", "1", "1", "1", "1", "1"}, "",
         usage_error("tsyncemu", "bad number \"4294967296\""), 1},
        {"tsyncemu_push_field_2_to_64_plus_1", {"tsyncemu", "push", "0", "2026", wraps_to_1, "1", "1", "1", "1"}, "",
         usage_error("tsyncemu", "bad number \"" + wraps_to_1 + "\""), 1},
        {"tsyncemu_code_beyond_32_bits", {"tsyncemu", "fault", "0", "open", "2147483648"}, "",
         usage_error("tsyncemu", "bad return code \"2147483648\""), 1},
        {"tsyncemu_code_minus_beyond_64_bits", {"tsyncemu", "fault", "0", "open", minus_beyond_64}, "",
         usage_error("tsyncemu", "bad return code \"" + minus_beyond_64 + "\""), 1},
        // mbemu: options read strictly, refused before anything starts.
        {"mbemu_port_beyond_64_bits", {"mbemu", "--port", beyond_64}, "",
         usage_error("mbemu", "invalid value '" + beyond_64 + "' for --port: expected a port from 0 to 65535"), 1},
        {"mbemu_input_non_ascii", {"mbemu", "--input", non_ascii}, "",
         usage_error("mbemu", "invalid value '" + non_ascii + "' for --input: expected an input from 0 to 3"), 1},
        {"mbemu_stray_long_argument", {"mbemu", longest}, "", usage_error("mbemu", "unexpected argument '" + longest + "'"),
         1},
    };
}

// Run once per input_case by the instantiation below.
class bad_input : public testing::TestWithParam<input_case> {};

// Each case gets its own temporary board directory. For board cases it holds a fresh image of
// board 0 written from rel::frozen_board().
TEST_P(bad_input, clear_message_documented_status_no_crash)
{
    const input_case &c = GetParam();
    testsupport::temp_dir dir;
    if (c.board) {
        ASSERT_NO_THROW(emu::write_new_image(emu::image_path(dir.path(), 0), rel::frozen_board()));
    }
    testsupport::command cmd;
    // at() rather than [] so a case with an empty argv throws instead of reading past the vector.
    const std::string &first = c.argv.at(0);
    // A made-up invocation name runs brdclock.
    cmd.program = testsupport::bin(first.size() > 64 ? "brdclock" : first);
    cmd.argv = c.argv;
    cmd.env_set = rel::board_env(dir.path());
    cmd.env_unset = {"SPEC_KTSAL_EN"};
    const auto r = testsupport::run(cmd);
    // A hang or a crash ends the case here, before any output comparison could hide it.
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.board) {
        // The image must still load after the run. Its open-handle count and call list then show
        // what the program did to the board.
        const auto after = rel::load_board(dir.path());
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->open_handles, c.handles);
        // "-" skips the call check, as brdclock_long_name does.
        if (c.calls != "-") {
            EXPECT_EQ(rel::calls_of(*after), c.calls);
        }
    }
}

// Test names come from input_case::name, which is why every name there uses only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(programs, bad_input, testing::ValuesIn(input_cases()),
                         [](const auto &p) { return p.param.name; });

// ---- the board directory ---------------------------------------------------

enum class place { missing, file, empty_value, unreadable_dir, unreadable_image, too_long };

// One bad board directory: where the directory value points and what each program must report for
// it.
struct dir_case {
    std::string name;
    place where;
    // The code every board tool's open must fail with for this place, as printed by open_fail.
    int rc;              // the open's code
    std::string emu_err; // what tsyncemu says, @ for the image path
};
void PrintTo(const dir_case &c, std::ostream *os) { *os << c.name; }

class board_directory : public testing::TestWithParam<dir_case> {};

// Every board tool is given valid arguments, so only the board directory can make it fail.
// lampcheck and tsyncemu are checked too.
TEST_P(board_directory, every_board_program_fails_cleanly)
{
    const dir_case &c = GetParam();
    // Mode 0 can only stop a run where permission bits are enforced for the test's user. These two
    // cases need that, so TEST_NEEDS checks for it first.
    const bool needs_permissions = c.where == place::unreadable_dir || c.where == place::unreadable_image;
    if (needs_permissions)
        TEST_NEEDS(testsupport::permission_bits());
    // An empty value falls back to /dev/tsyncpci0. With a real board present that open could
    // succeed, so the case skips.
    if (c.where == place::empty_value && testsupport::exists("/dev/tsyncpci0")) {
        GTEST_SKIP() << "a real board is here";
    }
    testsupport::temp_dir dir;
    std::string value, image_before;
    switch (c.where) {
    case place::missing: value = dir / "none"; break;
    // A regular file where a directory is expected. Looking up the image beneath it fails with
    // "Not a directory".
    case place::file:
        value = dir / "file";
        testsupport::write_file(value, "tsyncemu-board 1\n");
        break;
    case place::empty_value: value = ""; break;
    // A real image is written first, then made unreadable. Its bytes are kept so the end of the
    // test can show no run changed them.
    case place::unreadable_dir:
    case place::unreadable_image: {
        value = dir / "boards";
        ASSERT_EQ(mkdir(value.c_str(), 0755), 0);
        const std::string image = emu::image_path(value, 0);
        ASSERT_NO_THROW(emu::write_new_image(image, rel::frozen_board()));
        image_before = testsupport::read_file(image);
        // Mode 0 on the directory makes looking up the image fail. Mode 0 on the image makes
        // opening it fail. Each place checks a different step.
        ASSERT_EQ(chmod(c.where == place::unreadable_dir ? value.c_str() : image.c_str(), 0), 0);
        break;
    }
    // A single 5000-byte path component is longer than Linux allows a name to be, so the lookup
    // fails with "File name too long".
    case place::too_long: value = dir.path() + "/" + std::string(5000, 'd'); break;
    }

    const std::vector<std::vector<std::string>> tools = {
        {"brdclock", "0"}, {"brdanno", "0", "2026"}, {"brdflank", "0", "0", "1"},
        {"brdpinmark", "0", "0", "1"}, {"brdmark", "0", "1"}};
    auto command = [&](const std::vector<std::string> &argv) {
        testsupport::command cmd;
        cmd.program = testsupport::bin(argv.at(0));
        cmd.argv = argv;
        // The full path stands as argv[0], so each tool's open failure line names that path,
        // matching open_fail(testsupport::bin(...)).
        cmd.argv[0] = cmd.program; // as setpriv passes it on
        cmd.env_set = rel::board_env(value);
        // Only the two permission cases go through with_permissions; the others run as plain
        // commands.
        return needs_permissions ? testsupport::with_permissions(cmd) : cmd;
    };
    for (const auto &argv : tools) {
        SCOPED_TRACE(argv[0]);
        const auto r = testsupport::run(command(argv));
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        // Each board tool reports a failed open on stdout with the case's code, prints nothing on
        // stderr and exits with status 1.
        EXPECT_EQ(r.out, open_fail(testsupport::bin(argv[0]), "0", c.rc));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
    {
        // lampcheck takes no board, so a bad directory leaves it silent, with status 0.
        const auto r = testsupport::run(command({"lampcheck"}));
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    {
        const auto r = testsupport::run(command({"tsyncemu", "show", "0"}));
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, "");
        // tsyncemu says why on stderr; '@' in emu_err becomes the path where board 0's image would
        // be.
        EXPECT_EQ(r.err, "tsyncemu: " + testsupport::replace_all(c.emu_err, "@", emu::image_path(value, 0)) + "\n");
        EXPECT_EQ(r.status, 1);
    }
    // Permissions are restored before the read. The bytes must equal image_before, so no failed
    // run wrote to the image.
    if (c.where == place::unreadable_image) {
        // Readable again, for a user too: the image is as it was.
        ASSERT_EQ(chmod(emu::image_path(value, 0).c_str(), 0644), 0);
        EXPECT_EQ(testsupport::read_file(emu::image_path(value, 0)), image_before) << "left unchanged";
    }
}

// Missing, file and empty places expect rc_no_device. The unreadable places and the overlong path
// expect rc_access.
INSTANTIATE_TEST_SUITE_P(
    places, board_directory,
    testing::Values(
        dir_case{"missing", place::missing, emu::rc_no_device, "no board image @: No such file or directory"},
        dir_case{"a_file", place::file, emu::rc_no_device, "no board image @: Not a directory"},
        // unset or empty: /dev/tsyncpci0 itself, absent on a machine without a board
        dir_case{"empty_value", place::empty_value, emu::rc_no_device,
                 "no board directory: give --dir DIR or set TSYNC_EMULATOR_DIR"},
        dir_case{"unreadable_directory", place::unreadable_dir, emu::rc_access,
                 "cannot look at board image @: Permission denied"},
        dir_case{"unreadable_image", place::unreadable_image, emu::rc_access,
                 "cannot open board image @: Permission denied"},
        dir_case{"path_too_long", place::too_long, emu::rc_access, "cannot look at board image @: File name too long"}),
    [](const auto &p) { return p.param.name; });

// mbemu needs a board directory and says so before listening.
TEST(board_directory_mbemu, empty_value_and_no_option_is_a_usage_error)
{
    testsupport::command cmd;
    cmd.program = testsupport::bin("mbemu");
    // --port 0 is a valid port, so the only fault is the empty directory. mbemu must refuse it
    // before it starts listening.
    cmd.argv = {"mbemu", "--port", "0"};
    // The variable is set but empty, not unset, and no --dir is given: the empty value alone must
    // count as no board directory.
    cmd.env_set = {"TSYNC_EMULATOR_DIR="};
    const auto r = testsupport::run(cmd);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage_error("mbemu", "no board directory: give --dir or set TSYNC_EMULATOR_DIR"));
    EXPECT_EQ(r.status, 1);
}

} // namespace
