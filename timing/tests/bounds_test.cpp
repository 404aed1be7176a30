// Bounds that hold while a board call is cheap: the emulated board's call
// within 50 us, and so the trigger's latency close to mbemu's delay.
// Labelled "timing" and left out under valgrind, whose slowdown is the
// programs' own and says nothing of the board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "stats.hpp"
#include "timing_support.hpp"

namespace {

using timing_test::integer;

TEST(brdoffset_bounds, uncertainty_is_one_cheap_board_call)
{
    testsupport::board_dir dir;
    dir.put(timing_test::offset_board(1'500'000));
    const auto r = timing_test::run_program("brdoffset", {"--json", "--samples", "200", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto objects = timing_test::json_objects(r.out);
    ASSERT_EQ(objects.size(), 1U) << r.out;
    const std::int64_t offset = integer(objects[0], "offset_ns").value_or(0);
    const std::int64_t u = integer(objects[0], "uncertainty_ns").value_or(0);
    EXPECT_LE(std::abs(offset - 1'500'000), u) << r.out;
    EXPECT_LE(u, 50'000) << r.out;
}

// The median corrected latency lies near mbemu's delay; the spread shows
// the jitter, widened at most by the transport's own spread and the
// offsets' uncertainty.
TEST(zerosurvey_bounds, median_follows_the_delay_and_the_spread_the_jitter)
{
    testsupport::board_dir dir;
    const auto s = timing_test::jitter_survey(dir);
    ASSERT_EQ(s.result.status, 0) << s.result.err << s.result.out;
    ASSERT_EQ(s.objects.size(), static_cast<std::size_t>(timing_test::jitter_shots + 1));
    ASSERT_EQ(s.commands.size(), static_cast<std::size_t>(timing_test::jitter_shots));
    std::vector<std::int64_t> latencies, transports;
    std::int64_t most_uncertain = 0;
    for (std::size_t i = 0; i < s.commands.size(); ++i) {
        latencies.push_back(integer(s.objects[i], "latency_ns").value_or(0));
        transports.push_back(s.commands[i].received_ns - integer(s.objects[i], "tx_ns").value_or(0));
        most_uncertain = std::max(most_uncertain, integer(s.objects[i], "uncertainty_ns").value_or(0));
    }
    const auto latency = timing::summarize(latencies).value();
    const auto transport = timing::summarize(transports).value();
    EXPECT_LE(std::abs(latency.median - timing_test::jitter_delay_ns), 60'000) << s.result.out;
    EXPECT_GT(latency.spread, 0);
    EXPECT_LE(latency.spread, timing_test::jitter_ns + transport.spread + 2 * most_uncertain) << s.result.out;
}

} // namespace
