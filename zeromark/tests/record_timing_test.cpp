// What the T0 record says of the trigger against mbemu --delay 250000:
// bounds that hold while a board call is cheap. Labelled "timing" and left
// out under valgrind, whose slowdown is the programs' own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "record_support.hpp"
#include "testsupport.hpp"

namespace {

using timing_test::integer;

TEST(zeromark_record_bounds, latency_is_mbemu_delay_and_the_offset_is_sure_to_50_us)
{
    constexpr int runs = 10;
    testsupport::temp_dir dir;
    zmrec::make_board(dir.path());
    const std::string address = testsupport::own_loopback_address(), record = dir / "t0.jsonl";
    auto mbemu = zmrec::start_mbemu(dir.path(), address, runs);
    ASSERT_EQ(mbemu.port, 55555) << "mbemu could not listen on " << address;
    for (int i = 0; i < runs; ++i) {
        const auto r =
            testsupport::run(zmrec::zeromark(dir.path(), {address, dir / "t0"}, {"ORVANE_T0_RECORD=" + record}));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_EQ(mbemu.done.get().status, 0);
    const auto edges = zmrec::stamped(testsupport::read_file(mbemu.log_path));
    const std::set<std::int64_t> stamped(edges.begin(), edges.end());
    const auto lines = zmrec::records(record);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(runs));
    for (const auto &rec : lines) {
        EXPECT_EQ(stamped.count(integer(rec, "t0_ns").value_or(0)), 1U);
        const std::int64_t latency = integer(rec, "latency_ns").value_or(0);
        EXPECT_LE(std::llabs(latency - zmrec::mbemu_delay_ns), 60'000) << latency;
        EXPECT_LE(integer(rec, "uncertainty_ns").value_or(INT64_MAX), 50'000);
    }
}

} // namespace
