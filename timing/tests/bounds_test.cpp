// What brdoffset and zerosurvey say of the board, checked against what the
// emulated board and mbemu did: truths that hold however loaded the machine
// is. How small the uncertainty is and how close the latency comes to the
// delay are figures of the bench (`t0bench`), not of a test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "timing_support.hpp"

namespace {

using timing_test::integer;

TEST(brdoffset_bounds, true_offset_lies_within_the_uncertainty)
{
    testsupport::board_dir dir;
    dir.put(timing_test::offset_board(1'500'000));
    const auto r = timing_test::run_program("brdoffset", {"--json", "--samples", "200", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto objects = timing_test::json_objects(r.out);
    ASSERT_EQ(objects.size(), 1U) << r.out;
    const std::int64_t offset = integer(objects[0], "offset_ns").value_or(0);
    const std::int64_t u = integer(objects[0], "uncertainty_ns").value_or(-1);
    EXPECT_GE(u, 0) << r.out;
    EXPECT_LE(std::abs(offset - 1'500'000), u) << r.out;
}

// Each shot's latency is mbemu's drawn delay plus the datagram's transport
// (its receive stamp less the send), to within the shot's stated
// uncertainty of the offset; the send never follows the arrival.
TEST(zerosurvey_bounds, each_latency_is_the_drawn_delay_plus_transport_within_the_uncertainty)
{
    testsupport::board_dir dir;
    const auto s = timing_test::jitter_survey(dir);
    ASSERT_EQ(s.result.status, 0) << s.result.err << s.result.out;
    ASSERT_EQ(s.objects.size(), static_cast<std::size_t>(timing_test::jitter_shots + 1));
    ASSERT_EQ(s.commands.size(), static_cast<std::size_t>(timing_test::jitter_shots));
    for (std::size_t i = 0; i < s.commands.size(); ++i) {
        const auto &shot = s.objects[i];
        const auto tx = integer(shot, "tx_ns"), latency = integer(shot, "latency_ns");
        const auto uncertainty = integer(shot, "uncertainty_ns");
        ASSERT_TRUE(tx && latency && uncertainty && s.commands[i].delay_ns) << "shot " << i << "\n" << s.result.out;
        const std::int64_t transport = s.commands[i].received_ns - *tx;
        EXPECT_GE(transport, 0) << "shot " << i;
        EXPECT_GE(*uncertainty, 0) << "shot " << i;
        EXPECT_LE(std::llabs(*latency - *s.commands[i].delay_ns - transport), *uncertainty) << "shot " << i;
    }
}

} // namespace
