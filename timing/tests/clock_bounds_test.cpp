// The two clocks' bounds as brdoffset and zeromark's record give them where
// the kernel does not give the PC clock's state, as in every test but the
// serial one (pc_clock_pin.hpp): the board's bound from its sync flag and
// the lab's time-code accuracy, the PC clock's none, and the PC the clock
// to distrust. The kernel's own states are the serial test's
// (zeromark/tests/pc_clock_test.cpp).
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "emuboard.hpp"
#include "motherboard.hpp"
#include "numbers.hpp"
#include "timing_support.hpp"

namespace {

using timing_test::integer;
using timing_test::json_objects;

struct bound_case {
    std::string name;
    std::optional<std::string> config; // zeromark.conf's text; none: no file
    std::uint32_t sync;
    std::string board_bound, board_source, verdict, explanation; // as JSON and the table give them
    int status;
};
void PrintTo(const bound_case &c, std::ostream *os)
{
    *os << c.name;
}

class brdoffset_true_time_bounds : public testing::TestWithParam<bound_case> {};

TEST_P(brdoffset_true_time_bounds, from_the_sync_flag_and_the_time_code_accuracy)
{
    const bound_case &c = GetParam();
    testsupport::board_dir dir;
    emu::board b;
    b.sync = c.sync;
    dir.put(b);
    const std::string conf = dir.path() + "/zeromark.conf";
    if (c.config)
        testsupport::write_file(conf, *c.config);
    const std::vector<std::string> env = {"ORVANE_ZEROMARK_CONFIG=" + conf};

    const auto j = timing_test::run_program("brdoffset", {"--json", "0"}, env);
    EXPECT_EQ(j.status, c.status) << j.err;
    EXPECT_EQ(j.err, "") << "a configuration that cannot be used leaves the default, silently";
    const auto o = json_objects(j.out);
    ASSERT_EQ(o.size(), 1U) << j.out;
    EXPECT_EQ(o[0].at("board_bound_ns"), c.board_bound);
    EXPECT_EQ(o[0].at("board_bound_source"), "\"" + c.board_source + "\"");
    EXPECT_EQ(o[0].at("pc_clock"), "null");
    EXPECT_EQ(o[0].at("pc_bound_ns"), "null");
    EXPECT_EQ(o[0].at("pc_bound_source"), "\"unreadable\"");
    EXPECT_EQ(o[0].at("disagree"), "null");
    EXPECT_EQ(o[0].at("verdict"), "\"" + c.verdict + "\"");
    EXPECT_EQ(o[0].at("hint"), "null");

    const auto t = timing_test::run_program("brdoffset", {"0"}, env);
    EXPECT_EQ(t.status, c.status);
    const std::string bound = c.board_bound == "null" ? "none" : orvane::human_duration(std::stoll(c.board_bound));
    EXPECT_NE(t.out.find("\nbounds       board " + bound + " (" + c.board_source +
                         "), PC none (unreadable)\nverdict      " + c.explanation + "\nsync "),
              std::string::npos)
        << t.out;
}

INSTANTIATE_TEST_SUITE_P(configurations, brdoffset_true_time_bounds,
                         testing::Values(bound_case{"default", std::nullopt, 1, "10001", "default", "pc",
                                                    "pc: the PC clock's state cannot be read", 0},
                                         bound_case{"configured", "# the lab's decoder\ntime_code_accuracy = 1us\n", 1,
                                                    "1001", "configured", "pc",
                                                    "pc: the PC clock's state cannot be read", 0},
                                         bound_case{"unusable_configuration", "time_code_accuracy = 1\n", 1, "10001",
                                                    "default", "pc", "pc: the PC clock's state cannot be read", 0},
                                         bound_case{"board_unsynchronised", "time_code_accuracy = 1us\n", 0, "null",
                                                    "no_sync", "undecided", "undecided: neither clock has a bound", 2}),
                         [](const auto &p) { return p.param.name; });

// zeromark's record: the T0 date bound by the accuracy the configuration
// gives, the PC date by nothing, and nothing said of it.
TEST(zeromark_record_true_time_bounds, the_configured_accuracy_and_an_unreadable_pc_clock)
{
    testsupport::board_dir dir;
    dir.put(timing_test::stamping_board());
    const std::string record = dir.path() + "/t0.jsonl";
    const std::string conf = dir.path() + "/zeromark.conf";
    testsupport::write_file(conf, "record = " + record + "\ntime_code_accuracy = 250ns\n");
    testsupport::motherboard mb([&](const testsupport::received &) {
        emu::update_image(dir.image(), [](emu::board &b) {
            b.store.push_back({2026, 345, 12, 0, 0, 123'456'789, 1});
            return true;
        });
    });
    testsupport::command cmd;
    cmd.program = testsupport::bin("zeromark");
    cmd.argv = {"zeromark", mb.address()};
    cmd.env_set = {"ORVANE_ZEROMARK_CONFIG=" + conf};
    cmd.env_unset = {"ORVANE_T0_RECORD"};
    const auto r = testsupport::run(cmd);
    EXPECT_EQ(mb.finish().size(), 1U);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = json_objects(testsupport::read_file(record));
    ASSERT_EQ(lines.size(), 1U);
    const auto &o = lines[0];
    EXPECT_EQ(o.at("outcome"), "\"dated\"");
    EXPECT_EQ(integer(o, "t0_bound_ns"), 251);
    EXPECT_EQ(o.at("t0_bound_source"), "\"configured\"");
    EXPECT_EQ(o.at("pc_clock"), "null");
    EXPECT_EQ(o.at("pc_bound_ns"), "null");
    EXPECT_EQ(o.at("pc_bound_source"), "\"unreadable\"");
    EXPECT_EQ(o.at("disagree"), "null");
    EXPECT_EQ(o.at("verdict"), "\"pc\"");
    EXPECT_EQ(o.at("hint"), "null");
}

} // namespace
