// What the T0 record says of the trigger against mbemu --delay 250000,
// checked against what mbemu did: truths that hold however loaded the
// machine is. How close the latency comes to the delay, and how small the
// uncertainty is, are figures of the bench (`t0bench`), not of a test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "record_support.hpp"
#include "testsupport.hpp"

namespace {

using timing_test::integer;

// Each record names the edge mbemu put on the board; the send precedes the
// datagram's arrival; and the latency is mbemu's delay plus that transport,
// to within the stated uncertainty of the offset (the board runs on the
// system clock, so its true offset, 0, lies within offset_ns +- uncertainty_ns).
TEST(zeromark_record_bounds, latency_is_the_delay_plus_transport_within_the_stated_uncertainty)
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
    const auto lines = zmrec::records(record);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(runs));
    ASSERT_EQ(edges.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto &rec = lines[i];
        const std::int64_t edge = edges[i];
        EXPECT_EQ(integer(rec, "t0_ns"), edge) << "run " << i;
        const auto tx = integer(rec, "tx_ns"), latency = integer(rec, "latency_ns");
        const auto offset = integer(rec, "offset_ns"), uncertainty = integer(rec, "uncertainty_ns");
        ASSERT_TRUE(tx && latency && offset && uncertainty) << "run " << i;
        const std::int64_t transport = edge - zmrec::mbemu_delay_ns - *tx;
        EXPECT_GE(transport, 0) << "run " << i;
        EXPECT_GE(*uncertainty, 0) << "run " << i;
        EXPECT_LE(std::llabs(*offset), *uncertainty) << "run " << i;
        EXPECT_LE(std::llabs(*latency - zmrec::mbemu_delay_ns - transport), *uncertainty) << "run " << i;
    }
}

} // namespace
