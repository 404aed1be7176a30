// libtsync.so through its C interface.
#include "civil.hpp"
#include "fixture.hpp"
#include "textutil.hpp"

#include <tsync_driver.h>

#include <cstring>
#include <functional>
#include <algorithm>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "clock.hpp"

namespace {

using emu::op;
using emutest::board_dir;
using emutest::frozen_board;

// An open handle on /dev/tsyncpci0 of a fresh frozen board.
class clib : public ::testing::Test {
protected:
    // Every test starts with one open handle, so the board's open_handles is 1 and its call log
    // already begins with the open.
    void SetUp() override
    {
        dir.put(frozen_board());
        ASSERT_EQ(TSYNC_open(&h, "/dev/tsyncpci0"), TSYNC_SUCCESS);
        ASSERT_NE(h, nullptr);
    }
    // Only a non-null h is closed. Tests that close or release h themselves set it to nullptr so
    // it is not closed a second time.
    void TearDown() override
    {
        if (h) {
            EXPECT_EQ(TSYNC_close(h), TSYNC_SUCCESS);
        }
    }
    // Replaces the board's whole fault list by writing the image through update_image rather than
    // through a driver call, so the rules are not consumed by the write itself.
    void faults(std::vector<emu::fault_rule> rules)
    {
        ASSERT_NO_THROW(emu::update_image(dir.image(), [&](emu::board &b) {
            b.faults = rules;
            return true;
        }));
    }
    board_dir dir;
    TSYNC_BoardHandle h = nullptr;
};

// The log has three entries: the fixture's open, the second open and its close. calls[0] shows
// that open logs the device path as its arguments.
TEST_F(clib, OpenCountsHandlesAndCloseReleasesThem)
{
    EXPECT_EQ(dir.get().open_handles, 1u);
    TSYNC_BoardHandle second = nullptr;
    ASSERT_EQ(TSYNC_open(&second, "/dev/tsyncpci0"), TSYNC_SUCCESS);
    EXPECT_EQ(dir.get().open_handles, 2u);
    EXPECT_EQ(TSYNC_close(second), TSYNC_SUCCESS);
    EXPECT_EQ(dir.get().open_handles, 1u);
    auto calls = dir.get().calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].operation, op::open);
    EXPECT_EQ(calls[0].args, "/dev/tsyncpci0");
    EXPECT_EQ(calls[2].operation, op::close);
}

// A path outside /dev/ is used as it stands (see the Mapping test), so the image's own path opens
// the board.
TEST_F(clib, ImagePathWorksDirectly)
{
    TSYNC_BoardHandle direct = nullptr;
    ASSERT_EQ(TSYNC_open(&direct, dir.image().c_str()), TSYNC_SUCCESS);
    EXPECT_EQ(TSYNC_close(direct), TSYNC_SUCCESS);
}

// The frozen board always reads 2026, day 345, 12:00:00.123456789, synced. A null record is
// refused, and "null" is logged as the call's arguments.
TEST_F(clib, GetTimeFrozen)
{
    BoardTime t{};
    ASSERT_EQ(TSYNC_HW_getTime(h, &t), TSYNC_SUCCESS);
    EXPECT_EQ(t.year, 2026u);
    EXPECT_EQ(t.doy, 345u);
    EXPECT_EQ(t.hour, 12u);
    EXPECT_EQ(t.minute, 0u);
    EXPECT_EQ(t.second, 0u);
    EXPECT_EQ(t.ns, 123456789u);
    EXPECT_EQ(t.sync, 1u);
    EXPECT_EQ(TSYNC_HW_getTime(h, nullptr), emu::rc_null_pointer);
    EXPECT_EQ(dir.get().calls.back().args, "null");
}

// The board is made to follow the system clock one day ahead, unsynced. The readings taken before
// and after bracket the call's own reading, and the time-of-day check runs only when both fall on
// the same day, because crossing midnight would make sod_lo larger than sod_hi.
TEST_F(clib, GetTimeFollowsSystemClockWithOffset)
{
    constexpr std::int64_t day = 86400LL * 1000000000LL;
    ASSERT_NO_THROW(emu::update_image(dir.image(), [](emu::board &b) {
        b.clock = {false, 0, day};
        b.sync = 0;
        return true;
    }));
    std::int64_t before = orvane::realtime_ns() + day;
    BoardTime t{};
    ASSERT_EQ(TSYNC_HW_getTime(h, &t), TSYNC_SUCCESS);
    std::int64_t after = orvane::realtime_ns() + day;
    // A default board is used only to turn the two bracketing readings into stamps.
    emu::board plain;
    auto lo = emu::stamp_of(plain, before), hi = emu::stamp_of(plain, after);
    EXPECT_EQ(t.sync, 0u);
    EXPECT_TRUE(t.year == lo.year || t.year == hi.year);
    EXPECT_TRUE(t.doy == lo.doy || t.doy == hi.doy);
    std::uint64_t sod = t.hour * 3600u + t.minute * 60u + t.second;
    std::uint64_t sod_lo = lo.hour * 3600u + lo.minute * 60u + lo.second;
    std::uint64_t sod_hi = hi.hour * 3600u + hi.minute * 60u + hi.second;
    if (lo.doy == hi.doy) {
        EXPECT_GE(sod, sod_lo);
        EXPECT_LE(sod, sod_hi);
    }
}

// Worked days: 2024 is a leap year, so Dec 31 is day 366 and Mar 1 is 31+29+1 = 61. 2100 is not a
// leap year (it divides by 100 but not by 400), so Mar 1 is 31+28+1 = 60. At -1 ns the time is
// 1969-12-31 23:59:59.999999999, day 365, so times before 1970 are floored, not truncated toward
// zero.
TEST(stamp_of, DayOfYearAndLeapYears)
{
    emu::board b;
    auto at = [&](const char *t) {
        return emu::stamp_of(b, *orvane::civil::parse_utc_text(t, emu::time_year_min, emu::time_year_max));
    };
    EXPECT_EQ(at("2024-12-31T23:59:59.999999999").doy, 366u);
    EXPECT_EQ(at("2023-12-31T00:00:00").doy, 365u);
    EXPECT_EQ(at("2024-03-01T00:00:00").doy, 61u);
    EXPECT_EQ(at("1970-01-01T00:00:00").year, 1970u);
    EXPECT_EQ(at("1970-01-01T00:00:00").doy, 1u);
    auto s = at("2100-03-01T01:02:03.000000004");
    EXPECT_EQ(s, (emu::stamp{2100, 60, 1, 2, 3, 4, 1}));
    EXPECT_EQ(emu::stamp_of(b, -1).year, 1969u);
    EXPECT_EQ(emu::stamp_of(b, -1).doy, 365u);
}

// The FIFO is first filled with 0xff bytes. A count of 5 and a stamps[5].doy of 0 then show that
// the record was built from zero and not written over the old bytes. The null call logs mode then
// ptr_arg: "1" + " null" gives "1 null".
TEST_F(clib, GetTsDataHandsOutTheStoreAndEmptiesIt)
{
    ASSERT_NO_THROW(emu::update_image(dir.image(), [](emu::board &b) {
        for (std::uint32_t k = 0; k < 5; ++k)
            b.store.push_back(emu::stamp{2026, 100 + k, 1, 2, 3, k, 1});
        return true;
    }));
    auto fifo = std::make_unique<TimestampFifo>();
    std::memset(fifo.get(), 0xff, sizeof *fifo);
    ASSERT_EQ(TSYNC_HW_getTsData(h, 1, fifo.get()), TSYNC_SUCCESS);
    ASSERT_EQ(fifo->count, 5u);
    for (std::uint32_t k = 0; k < 5; ++k) {
        EXPECT_EQ(fifo->stamps[k].doy, 100 + k);
        EXPECT_EQ(fifo->stamps[k].ns, k);
    }
    EXPECT_EQ(fifo->stamps[5].doy, 0u);
    EXPECT_TRUE(dir.get().store.empty());
    ASSERT_EQ(TSYNC_HW_getTsData(h, 1, fifo.get()), TSYNC_SUCCESS);
    EXPECT_EQ(fifo->count, 0u);
    EXPECT_EQ(TSYNC_HW_getTsData(h, 1, nullptr), emu::rc_null_pointer);
    EXPECT_EQ(dir.get().calls.back().args, "1 null");
}

// Each edge beyond store_capacity is reported as lost_full and counted in lost, here 3. Mode 7 is
// accepted because getTsData does not check its mode. Stamp k carries the frozen fraction plus k
// ns, so the first and last entries show the FIFO order was kept.
TEST_F(clib, GetTsDataFullStore)
{
    ASSERT_NO_THROW(emu::update_image(dir.image(), [](emu::board &b) {
        b.hw_ts_enabled = true;
        b.inputs[2].ts_enabled = true;
        for (std::size_t k = 0; k < emu::store_capacity + 3; ++k) {
            auto out = emu::apply_edge(b, 2, emu::edge_rising, emutest::frozen_ns + static_cast<std::int64_t>(k));
            EXPECT_EQ(out, k < emu::store_capacity ? emu::edge_outcome::taken : emu::edge_outcome::lost_full);
        }
        return true;
    }));
    EXPECT_EQ(dir.get().store.size(), emu::store_capacity);
    EXPECT_EQ(dir.get().lost, 3u);
    auto fifo = std::make_unique<TimestampFifo>();
    ASSERT_EQ(TSYNC_HW_getTsData(h, 7, fifo.get()), TSYNC_SUCCESS);
    EXPECT_EQ(fifo->count, 512u);
    EXPECT_EQ(fifo->stamps[0].ns, 123456789u);
    EXPECT_EQ(fifo->stamps[511].ns, 123456789u + 511u);
    EXPECT_TRUE(dir.get().store.empty());
}

// The oldest stamp comes out first, with its own sync flag. Once the store is empty, even a record
// full of 0xff bytes comes back all zero, because the reading call copies out a freshly zeroed
// record.
TEST_F(clib, GetTsSingleEarliestFirstThenZeros)
{
    ASSERT_NO_THROW(emu::update_image(dir.image(), [](emu::board &b) {
        b.store.push_back(emu::stamp{2026, 1, 2, 3, 4, 5, 1});
        b.store.push_back(emu::stamp{2026, 2, 2, 3, 4, 5, 0});
        return true;
    }));
    BoardTime t{};
    ASSERT_EQ(TSYNC_HW_getTsSingle(h, 1, &t), TSYNC_SUCCESS);
    EXPECT_EQ(t.doy, 1u);
    EXPECT_EQ(t.sync, 1u);
    ASSERT_EQ(TSYNC_HW_getTsSingle(h, 0, &t), TSYNC_SUCCESS);
    EXPECT_EQ(t.doy, 2u);
    EXPECT_EQ(t.sync, 0u);
    std::memset(&t, 0xff, sizeof t);
    ASSERT_EQ(TSYNC_HW_getTsSingle(h, 1, &t), TSYNC_SUCCESS);
    BoardTime zero{};
    EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
    EXPECT_EQ(TSYNC_HW_getTsSingle(h, 1, nullptr), emu::rc_null_pointer);
}

// Any value other than 0 or 1 is refused and leaves the previous setting in place.
TEST_F(clib, SetTsEnable)
{
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, 1), TSYNC_SUCCESS);
    EXPECT_TRUE(dir.get().hw_ts_enabled);
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, 2), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, -1), emu::rc_bad_arg);
    EXPECT_TRUE(dir.get().hw_ts_enabled);
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, 0), TSYNC_SUCCESS);
    EXPECT_FALSE(dir.get().hw_ts_enabled);
}

// Pins 0 to 3 are accepted and pin 4 is refused. Edge 0 is falling, 1 is rising and 2 is refused.
// The arguments are logged as "pin enable", here "1 0".
TEST_F(clib, InputEdgeAndTsEnable)
{
    EXPECT_EQ(TSYNC_GI_setEdge(h, 3, 0), TSYNC_SUCCESS);
    EXPECT_EQ(dir.get().inputs[3].edge, emu::edge_falling);
    EXPECT_EQ(TSYNC_GI_setEdge(h, 3, 1), TSYNC_SUCCESS);
    EXPECT_EQ(dir.get().inputs[3].edge, emu::edge_rising);
    EXPECT_EQ(TSYNC_GI_setEdge(h, 4, 1), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_GI_setEdge(h, -1, 1), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_GI_setEdge(h, 0, 2), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_GI_setTsEnable(h, 1, 1), TSYNC_SUCCESS);
    EXPECT_TRUE(dir.get().inputs[1].ts_enabled);
    EXPECT_EQ(TSYNC_GI_setTsEnable(h, 1, 5), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_GI_setTsEnable(h, 4, 1), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_GI_setTsEnable(h, 1, 0), TSYNC_SUCCESS);
    EXPECT_FALSE(dir.get().inputs[1].ts_enabled);
    EXPECT_EQ(dir.get().calls.back().args, "1 0");
}

// Both bounds, 1970 and 2099, are accepted. 4294967295 is the largest uint32 value and is refused
// by the upper bound. A refused year leaves 2026 in place, yet the call is still logged with the
// year in decimal.
TEST_F(clib, SetYear)
{
    std::uint32_t y = 2026;
    EXPECT_EQ(TSYNC_CS_setYear(h, &y), TSYNC_SUCCESS);
    EXPECT_EQ(dir.get().year, 2026u);
    for (std::uint32_t bad : {1969u, 2100u, 0u, 4294967295u}) {
        EXPECT_EQ(TSYNC_CS_setYear(h, &bad), emu::rc_bad_arg) << bad;
        EXPECT_EQ(dir.get().calls.back().args, std::to_string(bad));
    }
    EXPECT_EQ(dir.get().year, 2026u);
    y = 1970;
    EXPECT_EQ(TSYNC_CS_setYear(h, &y), TSYNC_SUCCESS);
    y = 2099;
    EXPECT_EQ(TSYNC_CS_setYear(h, &y), TSYNC_SUCCESS);
    EXPECT_EQ(dir.get().year, 2099u);
    EXPECT_EQ(TSYNC_CS_setYear(h, nullptr), emu::rc_null_pointer);
    EXPECT_EQ(dir.get().calls.back().args, "null");
}

// Each LED takes one setMode 4, four setState calls and a setMode back to its own index: 3 × 6 =
// 18 entries. LED 2 therefore ends in mode 2. The timestamps must never go backwards. Refused
// calls are logged too: 18 + 4 refused + 1 accepted = 23, with entry 18 being setMode on LED 3.
// LED 0's final mode is 0 from its last setMode.
TEST_F(clib, LedsAndTheirLog)
{
    // Led_Test's 18 operations, as far as the board is concerned, and some refused ones.
    int n = 0;
    for (int led = 0; led < 3; ++led) {
        ++n;
        EXPECT_EQ(TSYNC_EC_setMode(h, led, 4), TSYNC_SUCCESS);
        for (int state : {1, 0, 1, 0}) {
            ++n;
            EXPECT_EQ(TSYNC_EC_setState(h, led, state), TSYNC_SUCCESS);
        }
        ++n;
        EXPECT_EQ(TSYNC_EC_setMode(h, led, led), TSYNC_SUCCESS);
    }
    EXPECT_EQ(n, 18);
    auto b = dir.get();
    ASSERT_EQ(b.led_log.size(), 18u);
    for (std::size_t k = 1; k < b.led_log.size(); ++k)
        EXPECT_GE(b.led_log[k].realtime_ns, b.led_log[k - 1].realtime_ns);
    EXPECT_EQ(b.leds[2].mode, 2u);
    EXPECT_EQ(b.led_log[1].operation, op::EC_setState);
    EXPECT_EQ(b.led_log[1].value, 1);

    EXPECT_EQ(TSYNC_EC_setMode(h, 3, 0), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_EC_setMode(h, 0, 5), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_EC_setMode(h, -1, 0), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_EC_setState(h, 0, 2), emu::rc_bad_arg);
    EXPECT_EQ(TSYNC_EC_setState(h, 0, 1), TSYNC_SUCCESS);
    b = dir.get();
    ASSERT_EQ(b.led_log.size(), 23u);
    EXPECT_EQ(b.led_log[18].rc, emu::rc_bad_arg);
    EXPECT_EQ(b.led_log[18].led, 3);
    EXPECT_EQ(b.leds[0].state, 1u);
    EXPECT_EQ(b.leds[0].mode, 0u);
}

// A rule with no count faults every getTime and is never used up, so the list keeps its one rule.
// Other operations run normally, and the faulted call is logged with the fault's code.
TEST_F(clib, FaultAlways)
{
    faults({{op::HW_getTime, emu::rc_timeout, 0, std::nullopt}});
    BoardTime t{};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(TSYNC_HW_getTime(h, &t), emu::rc_timeout);
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, 1), TSYNC_SUCCESS);
    auto b = dir.get();
    EXPECT_EQ(b.faults.size(), 1u);
    EXPECT_EQ(b.calls.back().operation, op::HW_setTsEnable);
    EXPECT_EQ(b.calls[b.calls.size() - 2].rc, emu::rc_timeout);
}

// The rule's code is returned exactly as given, even -7. Its count drops by one on each faulted
// call, and the rule is removed when the count reaches zero. After that the call works.
TEST_F(clib, FaultNextN)
{
    faults({{op::HW_setTsEnable, -7, 0, 2u}});
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, 1), -7);
    EXPECT_FALSE(dir.get().hw_ts_enabled); // a faulted call changes nothing
    EXPECT_EQ(dir.get().faults.at(0).count, 1u);
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, 1), -7);
    EXPECT_TRUE(dir.get().faults.empty());
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, 1), TSYNC_SUCCESS);
    EXPECT_TRUE(dir.get().hw_ts_enabled);
}

// With 2 in the third field, the first two calls run normally and the third is faulted. The
// faulted call changes nothing, so the edge stays rising from the second call.
TEST_F(clib, FaultAfterK)
{
    faults({{op::GI_setEdge, emu::rc_io, 2, 1u}});
    EXPECT_EQ(TSYNC_GI_setEdge(h, 0, 0), TSYNC_SUCCESS);
    EXPECT_EQ(TSYNC_GI_setEdge(h, 0, 1), TSYNC_SUCCESS);
    EXPECT_EQ(TSYNC_GI_setEdge(h, 0, 0), emu::rc_io);
    EXPECT_EQ(dir.get().inputs[0].edge, emu::edge_rising);
    EXPECT_EQ(TSYNC_GI_setEdge(h, 0, 0), TSYNC_SUCCESS);
    EXPECT_EQ(dir.get().inputs[0].edge, emu::edge_falling);
}

// A fault is taken before the body runs, so neither faulted read touches the store, and the stamp
// is still there for the next getTsSingle.
TEST_F(clib, FaultedReadKeepsTheStore)
{
    ASSERT_NO_THROW(emu::update_image(dir.image(), [](emu::board &b) {
        b.store.push_back(emu::stamp{2026, 1, 0, 0, 0, 0, 1});
        b.faults.push_back({op::HW_getTsData, emu::rc_io, 0, 1u});
        b.faults.push_back({op::HW_getTsSingle, emu::rc_timeout, 0, 1u});
        return true;
    }));
    auto fifo = std::make_unique<TimestampFifo>();
    EXPECT_EQ(TSYNC_HW_getTsData(h, 1, fifo.get()), emu::rc_io);
    BoardTime t{};
    EXPECT_EQ(TSYNC_HW_getTsSingle(h, 1, &t), emu::rc_timeout);
    EXPECT_EQ(dir.get().store.size(), 1u);
    EXPECT_EQ(TSYNC_HW_getTsSingle(h, 1, &t), TSYNC_SUCCESS);
    EXPECT_EQ(t.doy, 1u);
}

// Code 0 from a rule: the driver claims success and does nothing at all.
TEST_F(clib, FaultWithCodeZeroDoesNothing)
{
    // A rule with code 0 reports success but runs no body. Open gives no handle and leaves
    // open_handles at 1. The reads leave the caller's records as they were (count 77, doy 2).
    // setTsEnable changes nothing, and each single-use rule is used up.
    ASSERT_NO_THROW(emu::update_image(dir.image(), [](emu::board &b) {
        b.store.push_back(emu::stamp{2026, 1, 0, 0, 0, 0, 1});
        for (op o : {op::open, op::HW_getTsData, op::HW_getTsSingle, op::HW_setTsEnable})
            b.faults.push_back({o, emu::rc_ok, 0, 1u});
        return true;
    }));
    // other is preset to a non-null value, so reading nullptr afterwards shows that open cleared
    // it.
    TSYNC_BoardHandle other = reinterpret_cast<TSYNC_BoardHandle>(&other);
    EXPECT_EQ(TSYNC_open(&other, "/dev/tsyncpci0"), TSYNC_SUCCESS);
    EXPECT_EQ(other, nullptr);
    auto fifo = std::make_unique<TimestampFifo>();
    fifo->count = 77;
    EXPECT_EQ(TSYNC_HW_getTsData(h, 1, fifo.get()), TSYNC_SUCCESS);
    EXPECT_EQ(fifo->count, 77u);
    BoardTime t{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(TSYNC_HW_getTsSingle(h, 1, &t), TSYNC_SUCCESS);
    EXPECT_EQ(t.doy, 2u);
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, 1), TSYNC_SUCCESS);
    const auto b = dir.get();
    EXPECT_EQ(b.store.size(), 1u);
    EXPECT_FALSE(b.hw_ts_enabled);
    EXPECT_EQ(b.open_handles, 1u);
    EXPECT_TRUE(b.faults.empty());
}

// A call whose image update cannot be stored has not happened: the store
// keeps its stamps, the caller's records stay as they were and the call log
// takes the call back. Reading the clock changes nothing, so needs no write.
TEST_F(clib, UnstoredReadHandsOutNothing)
{
    // With the directory made immutable, the update cannot be stored, so both reads answer
    // rc_access. The caller's records stay as they were because read_call copies out only after
    // the update succeeds. The clock read still works because it changes nothing. The final log
    // shows that the failed calls left no entries.
    ASSERT_NO_THROW(emu::update_image(dir.image(), [](emu::board &b) {
        b.store.push_back(emu::stamp{2026, 1, 0, 0, 0, 0, 1});
        return true;
    }));
    BoardTime t{1, 2, 3, 4, 5, 6, 7};
    auto fifo = std::make_unique<TimestampFifo>();
    fifo->count = 77;
    TEST_NEEDS(testsupport::root("chattr +i"));
    TEST_NEEDS(testsupport::tool("chattr"));
    {
        testsupport::immutable locked(dir.path()); // no temporary file, no rename
        if (!locked.ok())
            GTEST_SKIP() << "the file system here refuses chattr +i";
        EXPECT_EQ(TSYNC_HW_getTsSingle(h, 1, &t), emu::rc_access);
        EXPECT_EQ(TSYNC_HW_getTsData(h, 1, fifo.get()), emu::rc_access);
        BoardTime now{};
        EXPECT_EQ(TSYNC_HW_getTime(h, &now), TSYNC_SUCCESS);
    }
    EXPECT_EQ(t.doy, 2u);
    EXPECT_EQ(fifo->count, 77u);
    const auto after = dir.get();
    EXPECT_EQ(after.store.size(), 1u);
    EXPECT_EQ(testsupport::calls_of(after), "open HW_getTime");
}

// Only a call that changes the board rewrites its image; every call is
// logged all the same.
TEST_F(clib, OnlyAChangeRewritesTheImage)
{
    // A rewrite renames a new file over the image, which had to exist beside
    // the old one: the image's inode number changes.
    auto inode = [&] {
        // An unchanged inode means the image was not replaced by a rename.
        struct stat st{};
        EXPECT_EQ(::stat(dir.image().c_str(), &st), 0);
        return st.st_ino;
    };
    BoardTime t{};
    uint32_t year = 1969;
    struct call_case {
        const char *what;
        std::function<TSYNC_ERROR()> call;
        TSYNC_ERROR rc;
        bool rewrites;
    };
    // The frozen board starts with stamping off, so setTsEnable(0) sets the value it already has.
    // A year of 1969 is refused. LED 2's state goes from 0 to 1.
    const call_case cases[] = {
        {"clock read", [&] { return TSYNC_HW_getTime(h, &t); }, TSYNC_SUCCESS, false},
        {"empty store read", [&] { return TSYNC_HW_getTsSingle(h, 1, &t); }, TSYNC_SUCCESS, false},
        {"refused setting", [&] { return TSYNC_CS_setYear(h, &year); }, emu::rc_bad_arg, false},
        {"setting to the value it has", [&] { return TSYNC_HW_setTsEnable(h, 0); }, TSYNC_SUCCESS, false},
        {"setting changed", [&] { return TSYNC_HW_setTsEnable(h, 1); }, TSYNC_SUCCESS, true},
        {"LED state changed", [&] { return TSYNC_EC_setState(h, 2, 1); }, TSYNC_SUCCESS, true},
    };
    // Checking both the inode and the bytes separates "not rewritten" from "rewritten in place".
    // Every call, rewritten or not, still appears in the call log checked below.
    for (const auto &c : cases) {
        const std::string before = testsupport::read_file(dir.image());
        const auto was = inode();
        EXPECT_EQ(c.call(), c.rc) << c.what;
        EXPECT_EQ(inode() != was, c.rewrites) << c.what;
        EXPECT_EQ(testsupport::read_file(dir.image()) != before, c.rewrites) << c.what;
    }
    const auto after = dir.get();
    EXPECT_EQ(testsupport::calls_of(after),
              "open HW_getTime HW_getTsSingle CS_setYear=6 HW_setTsEnable HW_setTsEnable EC_setState");
    ASSERT_EQ(after.led_log.size(), 1u);
    EXPECT_EQ(after.led_log[0].operation, op::EC_setState);
}

// A call by another user (root here) leaves the image with its owner, who
// can go on using the board.
TEST_F(clib, RewriteKeepsOwnerAndMode)
{
    // Running as root, the image is first given to another uid and gid with mode 0600. A rewrite
    // by root must keep both the owner and the mode, or the owner could no longer use the board.
    TEST_NEEDS(testsupport::root("giving the image to another user"));
    ASSERT_EQ(::chown(dir.image().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(dir.image().c_str(), 0600), 0);
    EXPECT_EQ(TSYNC_HW_setTsEnable(h, 1), TSYNC_SUCCESS);
    struct stat st{};
    ASSERT_EQ(::stat(dir.image().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A faulted LED call still adds an led_log entry with the fault's code. LED 0's state stays 0.
TEST_F(clib, FaultedLedCallIsLogged)
{
    faults({{op::EC_setState, emu::rc_io, 0, std::nullopt}});
    EXPECT_EQ(TSYNC_EC_setMode(h, 0, 4), TSYNC_SUCCESS);
    EXPECT_EQ(TSYNC_EC_setState(h, 0, 1), emu::rc_io);
    auto b = dir.get();
    ASSERT_EQ(b.led_log.size(), 2u);
    EXPECT_EQ(b.led_log[1].rc, emu::rc_io);
    EXPECT_EQ(b.leds[0].state, 0u);
}

// A faulted open gives no handle, leaves open_handles at 1 and logs the fault's code.
TEST_F(clib, FaultOnOpenGivesNoHandle)
{
    faults({{op::open, emu::rc_access, 0, 1u}});
    TSYNC_BoardHandle other = reinterpret_cast<TSYNC_BoardHandle>(&other);
    EXPECT_EQ(TSYNC_open(&other, "/dev/tsyncpci0"), emu::rc_access);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(dir.get().open_handles, 1u);
    EXPECT_EQ(dir.get().calls.back().rc, emu::rc_access);
}

// Close drops the handle from the registry and deletes it before the fault is known, so a second
// close is refused. The faulted body did not run, so the board still counts the handle. h is set
// to nullptr so TearDown does not close it again.
TEST_F(clib, FaultOnCloseStillReleases)
{
    faults({{op::close, emu::rc_io, 0, 1u}});
    EXPECT_EQ(TSYNC_close(h), emu::rc_io);
    // The handle is gone (no leak under ASan); the board still counts it.
    EXPECT_EQ(TSYNC_close(h), emu::rc_bad_handle);
    h = nullptr;
    EXPECT_EQ(dir.get().open_handles, 1u);
}

// A closed handle is no longer in the registry, so it is refused rather than used. Open refuses a
// null handle pointer or a null path.
TEST_F(clib, HandleChecks)
{
    BoardTime t{};
    EXPECT_EQ(TSYNC_HW_getTime(nullptr, &t), emu::rc_bad_handle);
    EXPECT_EQ(TSYNC_close(nullptr), emu::rc_bad_handle);
    TSYNC_BoardHandle other = nullptr;
    ASSERT_EQ(TSYNC_open(&other, "/dev/tsyncpci0"), TSYNC_SUCCESS);
    ASSERT_EQ(TSYNC_close(other), TSYNC_SUCCESS);
    EXPECT_EQ(TSYNC_HW_getTime(other, &t), emu::rc_bad_handle);
    EXPECT_EQ(TSYNC_open(nullptr, "/dev/tsyncpci0"), emu::rc_null_pointer);
    EXPECT_EQ(TSYNC_open(&other, nullptr), emu::rc_null_pointer);
}

// Once the image is gone, calls answer rc_no_device and close still releases the handle. The
// directory is left empty: no lock file is made again.
TEST_F(clib, ImageRemovedUnderAnOpenHandle)
{
    ASSERT_NO_THROW(emu::remove_image(dir.image()));
    BoardTime t{};
    EXPECT_EQ(TSYNC_HW_getTime(h, &t), emu::rc_no_device);
    EXPECT_EQ(TSYNC_close(h), emu::rc_no_device);
    h = nullptr;
    EXPECT_TRUE(testsupport::list_dir(dir.path()).empty());
}

// dir.put restores a good image so that TearDown's close succeeds.
TEST_F(clib, ImageCorruptedUnderAnOpenHandle)
{
    testsupport::write_file(dir.image(), "tsyncemu-board 1\nsync x\nend\n");
    BoardTime t{};
    EXPECT_EQ(TSYNC_HW_getTime(h, &t), emu::rc_corrupt);
    dir.put(frozen_board());
}

// After call_log_capacity + 10 calls the log holds exactly call_log_capacity entries. The oldest
// are dropped, the fixture's open among them, so the front entry is also a setTsEnable.
TEST_F(clib, CallLogKeepsTheNewest)
{
    for (std::size_t k = 0; k < emu::call_log_capacity + 10; ++k)
        ASSERT_EQ(TSYNC_HW_setTsEnable(h, static_cast<int32_t>(k % 2)), TSYNC_SUCCESS);
    auto b = dir.get();
    EXPECT_EQ(b.calls.size(), emu::call_log_capacity);
    EXPECT_EQ(b.calls.back().operation, op::HW_setTsEnable);
    EXPECT_EQ(b.calls.front().operation, op::HW_setTsEnable);
}

// Twenty reads leave only the image, its lock and its log, with no temporary files.
TEST_F(clib, NoTemporaryFilesLeft)
{
    BoardTime t{};
    for (int k = 0; k < 20; ++k)
        ASSERT_EQ(TSYNC_HW_getTime(h, &t), TSYNC_SUCCESS);
    EXPECT_EQ(testsupport::list_dir(dir.path()),
              (std::vector<std::string>{"tsyncpci0", "tsyncpci0.lock", "tsyncpci0.log"}));
}

// ---- opening images that cannot be used -------------------------------------

TEST(open, MissingImage)
{
    // A missing image, the name tsyncpci-1 and a missing directory all give rc_no_device, and none
    // of them creates a lock file.
    board_dir dir;
    TSYNC_BoardHandle h = nullptr;
    EXPECT_EQ(TSYNC_open(&h, "/dev/tsyncpci0"), emu::rc_no_device);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(TSYNC_open(&h, "/dev/tsyncpci-1"), emu::rc_no_device);
    EXPECT_EQ(TSYNC_open(&h, (dir.path() + "/nodir/tsyncpci0").c_str()), emu::rc_no_device);
    EXPECT_TRUE(testsupport::list_dir(dir.path()).empty()); // no lock files for boards that are not there
}

TEST(open, SecondBoardMissing)
{
    board_dir dir;
    // Only board 0 is created, so board 1 has no image.
    dir.put(frozen_board(), 0);
    TSYNC_BoardHandle h = nullptr;
    EXPECT_EQ(TSYNC_open(&h, "/dev/tsyncpci1"), emu::rc_no_device);
}

TEST(open, CorruptImages)
{
    // The cases are an empty file, garbage, the first half, all but the last 4 bytes, trailing
    // text and a version that is not a number. Each one must be refused and left byte for byte as
    // it was.
    board_dir dir;
    std::string good = emu::serialize(frozen_board());
    for (std::string bad : {std::string(), std::string("garbage\n"), good.substr(0, good.size() / 2),
                            good.substr(0, good.size() - 4), good + "more\n", std::string("tsyncemu-board x\nend\n")}) {
        testsupport::write_file(dir.image(), bad);
        TSYNC_BoardHandle h = nullptr;
        EXPECT_EQ(TSYNC_open(&h, "/dev/tsyncpci0"), emu::rc_corrupt) << bad;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(testsupport::read_file(dir.image()), bad); // left as it was
    }
}

TEST(open, UnknownVersion)
{
    board_dir dir;
    // A well-formed header with an unknown version gives rc_version, not rc_corrupt.
    testsupport::write_file(dir.image(), "tsyncemu-board 2\nwhatever the future holds\nend\n");
    TSYNC_BoardHandle h = nullptr;
    EXPECT_EQ(TSYNC_open(&h, "/dev/tsyncpci0"), emu::rc_version);
    EXPECT_EQ(h, nullptr);
}

TEST(open, UnreadableImage)
{
    // A directory at the image path gives rc_access and no lock file. When not running as root,
    // mode 0 is refused, and so is mode 0444: open must store the raised open_handles, so an image
    // it can only read is refused.
    board_dir dir;
    // A directory in the image's place cannot be read as an image, even by root.
    ASSERT_EQ(::mkdir(dir.image().c_str(), 0755), 0);
    TSYNC_BoardHandle h = nullptr;
    EXPECT_EQ(TSYNC_open(&h, "/dev/tsyncpci0"), emu::rc_access);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"tsyncpci0"});
    ::rmdir(dir.image().c_str());
    if (::geteuid() != 0) {
        dir.put(frozen_board());
        ASSERT_EQ(::chmod(dir.image().c_str(), 0), 0);
        EXPECT_EQ(TSYNC_open(&h, "/dev/tsyncpci0"), emu::rc_access);
        ASSERT_EQ(::chmod(dir.image().c_str(), 0444), 0);
        EXPECT_EQ(TSYNC_open(&h, "/dev/tsyncpci0"), emu::rc_access); // read-only: cannot be written
    }
}

// Without the variable, the device path itself is the image. Where no node exists, open fails
// without leaving a lock file, and an image at any other path still opens.
TEST(open, WithoutEmulatorDirThePathIsUsedAsIs)
{
    ::unsetenv("TSYNC_EMULATOR_DIR");
    TSYNC_BoardHandle h = nullptr;
    if (!testsupport::exists("/dev/tsyncpci0")) {
        EXPECT_NE(TSYNC_open(&h, "/dev/tsyncpci0"), TSYNC_SUCCESS);
        EXPECT_EQ(h, nullptr);
        EXPECT_FALSE(testsupport::exists("/dev/tsyncpci0.lock"));
    }
    testsupport::temp_dir dir;
    ASSERT_NO_THROW(emu::write_new_image(dir / "board", frozen_board()));
    ASSERT_EQ(TSYNC_open(&h, (dir / "board").c_str()), TSYNC_SUCCESS);
    EXPECT_EQ(TSYNC_close(h), TSYNC_SUCCESS);
}

// A device node at the path is a real board's: the emulated library was
// loaded where the board's own one was expected. It says so, and leaves
// nothing beside the node.
TEST(open, DeviceNodeIsARealBoardsPlace)
{
    // The symlink makes the image path lead to a character device. In the first case the path
    // /dev/null is a device node itself. Either way open answers rc_emulated and creates nothing
    // beside the node.
    struct device_case {
        const char *name;
        bool emulator_dir; // TSYNC_EMULATOR_DIR set, its tsyncpci0 a link to /dev/zero
        const char *path;
    };
    const device_case cases[] = {
        {"without the variable", false, "/dev/null"},
        {"through the board directory", true, "/dev/tsyncpci0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        board_dir dir;
        ASSERT_EQ(::symlink("/dev/zero", dir.image().c_str()), 0);
        if (!c.emulator_dir)
            ::unsetenv("TSYNC_EMULATOR_DIR");
        TSYNC_BoardHandle h = nullptr;
        EXPECT_EQ(TSYNC_open(&h, c.path), emu::rc_emulated);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"tsyncpci0"});
        EXPECT_FALSE(testsupport::exists("/dev/null.lock"));
    }
    EXPECT_STREQ(tsync_strerror(emu::rc_emulated),
                 "TSYNC_RC_EMULATED: the emulated board's library was loaded where the board's own library was "
                 "expected (the device path is a real board's device node)");
}

// Only a path under "/dev/" with a name after the slash is moved into a directory that is set and
// non-empty. Otherwise the path is kept. image_path(dir, n) builds dir/tsyncpciN, for example
// "/d/tsyncpci12".
TEST(device_path, Mapping)
{
    EXPECT_EQ(emu::image_path_for_device("/dev/tsyncpci0", "/tmp/x"), "/tmp/x/tsyncpci0");
    EXPECT_EQ(emu::image_path_for_device("/dev/tsyncpci0", nullptr), "/dev/tsyncpci0");
    EXPECT_EQ(emu::image_path_for_device("/dev/tsyncpci0", ""), "/dev/tsyncpci0");
    EXPECT_EQ(emu::image_path_for_device("/devx/tsyncpci0", "/tmp/x"), "/devx/tsyncpci0");
    EXPECT_EQ(emu::image_path_for_device("/dev/", "/tmp/x"), "/dev/");
    EXPECT_EQ(emu::image_path_for_device("rel/img", "/tmp/x"), "rel/img");
    EXPECT_EQ(emu::image_path("/d", 12), "/d/tsyncpci12");
}

// ---- return-code texts ---------------------------------------------------------

TEST(strerror, FixedTexts)
{
    // Codes 0 to 12 each have their own fixed text, which is the same pointer on every call. Only
    // the pending code's text names RC_CHG_PENDING, while the legacy code uses the lower-case
    // name. Every other code, including negative and extreme ones, shares the one "unknown" text.
    for (std::int32_t rc = 0; rc <= 12; ++rc) {
        const char *t = tsync_strerror(rc);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t, tsync_strerror(rc)); // static, the same every time
        EXPECT_STRNE(t, "unknown driver return code") << rc;
    }
    EXPECT_NE(std::strstr(tsync_strerror(emu::rc_chg_pending), "RC_CHG_PENDING"), nullptr);
    EXPECT_NE(std::strstr(tsync_strerror(emu::rc_legacy_pending), "rc_chg_pending"), nullptr);
    EXPECT_EQ(std::strstr(tsync_strerror(emu::rc_legacy_pending), "RC_CHG_PENDING"), nullptr);
    for (std::int32_t rc : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12})
        EXPECT_EQ(std::strstr(tsync_strerror(rc), "RC_CHG_PENDING"), nullptr) << rc;
    EXPECT_STREQ(tsync_strerror(emu::rc_no_device), "TSYNC_RC_NO_DEVICE: no board at this device path");
    for (std::int32_t rc : {-1, 13, 1000, INT32_MIN, INT32_MAX})
        EXPECT_STREQ(tsync_strerror(rc), "unknown driver return code");
}

} // namespace

namespace {

// The driver interface, and the marker by which a program tells that it runs
// on the emulated board (tsync_emulated.h).
TEST(exports, OnlyTheDriverInterfaceAndTheMarker)
{
    // nm -D --defined-only lists the library's exported symbols. The name is the last
    // space-separated field. Comparing the sorted list makes any extra or missing export fail the
    // test.
    TEST_NEEDS(testsupport::tool("nm"));
    testsupport::command c;
    c.program = testsupport::find_tool("nm");
    c.argv = {"nm", "-D", "--defined-only", testsupport::emulator_dir() + "/libtsync.so"};
    auto r = testsupport::run(c);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        names.push_back(line.substr(line.rfind(' ') + 1));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"TSYNC_CS_setYear", "TSYNC_EC_setMode", "TSYNC_EC_setState", "TSYNC_GI_setEdge",
                                        "TSYNC_GI_setTsEnable", "TSYNC_HW_getTime", "TSYNC_HW_getTsData",
                                        "TSYNC_HW_getTsSingle", "TSYNC_HW_setTsEnable", "TSYNC_close", "TSYNC_open",
                                        "orvane_tsync_emulated_board", "tsync_strerror"}))
        << r.out;
}

} // namespace
