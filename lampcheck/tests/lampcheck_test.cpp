// lampcheck as a user runs it: silent, status 0, whatever the board and the
// arguments.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "board.hpp"
#include "emuboard.hpp"
#include "testsupport.hpp"

namespace {

// The board image's state before lampcheck runs: no image written, a file that is not a board
// image, or a fresh emulated board.
enum class board_kind { none, corrupt, working };

// One run of lampcheck: its name for the test's title, the words after the program's name, and the
// board image to set up first.
struct lamp_case {
    std::string name;
    std::vector<std::string> args;
    board_kind board;
};

// PrintTo makes gtest show a failing case by its name rather than its bytes; case_name gives each
// instance that name as its suffix, so the names must stay unique and valid test identifiers.
void PrintTo(const lamp_case &c, std::ostream *os) { *os << c.name; }
std::string case_name(const testing::TestParamInfo<lamp_case> &p) { return p.param.name; }

class Lampcheck : public testing::TestWithParam<lamp_case> {};

TEST_P(Lampcheck, SilentAndSucceeds)
{
    const lamp_case &c = GetParam();
    // Each case gets its own temporary directory, handed over through TSYNC_EMULATOR_DIR, so board
    // 0's image there is seen by no other case.
    testsupport::temp_dir dir;
    const std::string image = emu::image_path(dir.path(), 0);
    if (c.board == board_kind::working) {
        ASSERT_NO_THROW(emu::write_new_image(image, emu::board{}));
    } else if (c.board == board_kind::corrupt) {
        testsupport::write_file(image, "not a board\n");
    }

    testsupport::command cmd;
    cmd.program = testsupport::bin("lampcheck");
    cmd.argv = {"lampcheck"};
    cmd.argv.insert(cmd.argv.end(), c.args.begin(), c.args.end());
    cmd.env_set = {"TSYNC_EMULATOR_DIR=" + dir.path()};
    const auto r = testsupport::run(cmd);
    // A run that timed out says nothing about output or status, so the checks stop here.
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);

    // Only a working board holds a record of what lampcheck did: the walk checked against
    // emu::rc_ok, LED number i back in mode i, and no handle left open.
    if (c.board == board_kind::working) {
        // The whole walk ran: each LED back in its own mode, board closed.
        emu::board after;
        ASSERT_NO_THROW(after = emu::read_image(image));
        testsupport::expect_led_walk(after, emu::rc_ok);
        for (std::size_t led = 0; led < after.leds.size(); ++led)
            EXPECT_EQ(after.leds[led].mode, led);
        EXPECT_EQ(after.open_handles, 0u);
    }
}

// The cases pair unreadable or missing boards with stray words, an empty word and --help, and each
// must still leave both streams empty and exit 0.
INSTANTIATE_TEST_SUITE_P(Runs, Lampcheck,
                         testing::Values(lamp_case{"no_board", {}, board_kind::none},
                                         lamp_case{"no_board_with_arguments", {"-v", "0", "", "--help"}, board_kind::none},
                                         lamp_case{"unreadable_board", {}, board_kind::corrupt},
                                         lamp_case{"with_board_and_arguments", {"1", "x"}, board_kind::working}),
                         case_name);

} // namespace
