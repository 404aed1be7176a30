/*
 * Tests the tsync layer and the orvane::t0 cycles against an emulated board. The tsync side covers
 * check_and_reset's usable flag, first_time's validity flag and T0 instant, and its range errors
 * with their line and message. Each test writes a board into a board_dir, runs the code under
 * capture_stdout and reads the board back for its call log. The t0 tests set up twin boards, run
 * tsync on one through on_board and the t0 cycle on the other, the default, and require the same
 * output, calls, remaining store and results. A tz_scope fixes the zone, because local() reads
 * fields through caltime::to_local.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.hpp"
#include "orvane_core.hpp"
#include "cycles.hpp"
#include "tsync.hpp"
#include "tz_scope.hpp"

namespace {

using brdlink_test::board_dir;
using brdlink_test::capture_stdout;
using brdlink_test::fail_always;
using brdlink_test::fail_once;
using brdlink_test::tz_scope;

// Calendar fields with month and day, not day of year, so expectations can be written as dates.
// The defaulted == and operator<< give readable EXPECT_EQ failures.
struct civil {
    int year, month, day, hour, minute, second;
    std::int32_t ns;
    bool operator==(const civil &) const = default;
};

std::ostream &operator<<(std::ostream &os, const civil &c)
{
    return os << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second
              << "." << c.ns;
}

// Takes the fields in the current local zone, so the result depends on the active tz_scope.
civil local(caltime::instant t)
{
    const caltime::local_fields f = caltime::to_local(t);
    return {f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanoseconds};
}

// Builds a board holding the given stamps in order and the given fault rules.
emu::board board_with(std::vector<emu::stamp> store, std::vector<emu::fault_rule> faults = {})
{
    emu::board b;
    b.store.assign(store.begin(), store.end());
    b.faults = std::move(faults);
    return b;
}

// ---- check_and_reset -----------------------------------------------------

struct reset_case {
    const char *name;
    std::vector<emu::fault_rule> faults;
    bool usable;
};

void PrintTo(const reset_case &c, std::ostream *os) { *os << c.name; }

// A failure in any one of the three calls makes the board unusable. Only a clean open, read and
// close counts as usable.
const reset_case reset_cases[] = {
    {"Drained", {}, true},
    {"OpenFails", {fail_once(emu::op::open, emu::rc_access)}, false},
    {"ReadFails", {fail_once(emu::op::HW_getTsData, emu::rc_io)}, false},
    {"CloseFails", {fail_once(emu::op::close, emu::rc_timeout)}, false},
};

class CheckAndReset : public testing::TestWithParam<reset_case> {
protected:
    board_dir dir;
};

TEST_P(CheckAndReset, TellsWhetherTheBoardIsUsableAndPrintsNothing)
{
    dir.put(board_with({{2024, 1, 0, 0, 0, 0, 1}}, GetParam().faults));
    // Starting from the opposite of the expected value catches a result that was never assigned.
    bool usable = !GetParam().usable;
    EXPECT_EQ(capture_stdout([&] { usable = tsync::check_and_reset(); }), "");
    EXPECT_EQ(usable, GetParam().usable);
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckAndReset, testing::ValuesIn(reset_cases),
                         [](const testing::TestParamInfo<reset_case> &i) { return std::string(i.param.name); });

TEST(CheckAndResetNoBoard, IsFalse)
{
    board_dir dir;
    // A board_dir with nothing put into it means there is no board.
    EXPECT_FALSE(tsync::check_and_reset());
}

// ---- first_time: accepted stamps -----------------------------------------

struct time_case {
    const char *name;
    bool board = true;
    std::vector<emu::stamp> store;
    std::vector<emu::fault_rule> faults;
    bool valid;
    civil t0;
};

void PrintTo(const time_case &c, std::ostream *os) { *os << c.name; }

// epoch is the instant when no record is read, because the open or the read failed. no_data is
// what the no-data fields give: year 1971, day 60, and since 1971 is a common year, 31 + 28 = 59
// days before it makes that March 1.
const civil epoch{1970, 1, 1, 0, 0, 0, 0};
const civil no_data{1971, 3, 1, 0, 0, 0, 0};

// Day 100 of 2024 is April 9, after 31 + 29 + 31 = 91 days. The sync flag does not change valid. A
// failing close clears valid but keeps the stamp's instant. The nanoseconds pass through
// sub_second's single-precision steps, so 999999967 lands on 999999881. 999999968 through
// 1000000095 become exactly one second, which carries day 365 of 2023 at 23:59:59 into 2024-01-01.
const time_case time_cases[] = {
    {"NoBoard", false, {}, {}, false, epoch},
    {"OpenFails", true, {{2024, 100, 1, 2, 3, 4, 1}}, {fail_once(emu::op::open, emu::rc_access)}, false, epoch},
    {"ReadFails", true, {{2024, 100, 1, 2, 3, 4, 1}}, {fail_once(emu::op::HW_getTsSingle, emu::rc_io)}, false,
     epoch},
    {"EmptyStore", true, {}, {}, true, no_data},
    {"Stamp", true, {{2024, 100, 1, 2, 3, 4, 1}}, {}, true, {2024, 4, 9, 1, 2, 3, 4}},
    {"StampWithoutSync", true, {{2024, 100, 1, 2, 3, 4, 0}}, {}, true, {2024, 4, 9, 1, 2, 3, 4}},
    {"CloseFailsAfterStamp", true, {{2024, 100, 1, 2, 3, 4, 1}}, {fail_once(emu::op::close, emu::rc_timeout)},
     false, {2024, 4, 9, 1, 2, 3, 4}},
    {"CloseFailsAfterNoData", true, {}, {fail_once(emu::op::close, emu::rc_timeout)}, false, no_data},
    {"DaySixtyLeapYear", true, {{2024, 60, 0, 0, 0, 0, 1}}, {}, true, {2024, 2, 29, 0, 0, 0, 0}},
    {"DaySixtyCommonYear", true, {{2023, 60, 0, 0, 0, 0, 1}}, {}, true, {2023, 3, 1, 0, 0, 0, 0}},
    {"Day366LeapYear", true, {{2024, 366, 12, 0, 0, 0, 1}}, {}, true, {2024, 12, 31, 12, 0, 0, 0}},
    {"LowestYear", true, {{1901, 1, 0, 0, 0, 0, 1}}, {}, true, {1901, 1, 1, 0, 0, 0, 0}},
    {"HighestFields", true, {{2399, 365, 23, 59, 59, 999999967, 1}}, {}, true,
     {2399, 12, 31, 23, 59, 59, 999999881}},
    {"HalfwayRoundsUp", true, {{2024, 100, 1, 2, 3, 500976562, 1}}, {}, true, {2024, 4, 9, 1, 2, 3, 500976563}},
    {"NearlyOneSecondCarriesIntoNewYear", true, {{2023, 365, 23, 59, 59, 999999968, 1}}, {}, true,
     {2024, 1, 1, 0, 0, 0, 0}},
    {"OverOneSecondStillCarries", true, {{2023, 365, 23, 59, 59, 1000000095, 1}}, {}, true,
     {2024, 1, 1, 0, 0, 0, 0}},
};

class FirstTime : public testing::TestWithParam<time_case> {
protected:
    board_dir dir;
    // In UTC the local fields are the board's fields, so the expected dates can be read straight
    // off the stamps.
    tz_scope zone{"UTC"};
};

TEST_P(FirstTime, GivesFlagAndT0Instant)
{
    const time_case &c = GetParam();
    if (c.board)
        dir.put(board_with(c.store, c.faults));
    std::pair<bool, caltime::instant> result;
    // The printed line is captured only to keep it out of the test output; FirstTimeOutput checks
    // it.
    capture_stdout([&] { result = tsync::first_time(); });
    EXPECT_EQ(result.first, c.valid);
    EXPECT_EQ(local(result.second), c.t0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstTime, testing::ValuesIn(time_cases),
                         [](const testing::TestParamInfo<time_case> &i) { return std::string(i.param.name); });

// The only lines during first_time are HW_GetTsSingle's own.
TEST(FirstTimeOutput, IsTheReadLineAlone)
{
    board_dir dir;
    dir.put(board_with({{2024, 100, 1, 2, 3, 4, 1}}));
    // first_time adds nothing to the single read's line, and the line uses the day of year, not
    // the date.
    EXPECT_EQ(capture_stdout([] { tsync::first_time(); }), "  100, 2024 01:02:03.000000004, Sync\n");
}

// Day 366 passes the range check, which allows 1 to 366 in any year. In a common year the calendar
// conversion then throws core::error, not a range_error. The throw is checked inside
// capture_stdout so the read's line stays captured.
TEST(FirstTimeCalendar, Day366OfCommonYearIsTheCalendarsError)
{
    board_dir dir;
    dir.put(board_with({{2023, 366, 0, 0, 0, 0, 1}}));
    capture_stdout([] { EXPECT_THROW(tsync::first_time(), core::error); });
}

// ---- first_time: range errors --------------------------------------------

struct range_case {
    const char *name;
    emu::stamp stamp;
    std::vector<emu::fault_rule> faults;
    // The number the error reports as its line, which tells which check fired.
    int line;
    const char *what;
};

void PrintTo(const range_case &c, std::ostream *os) { *os << c.name; }

// Fields are checked in the order year, day, hour, minute, second, sub-second, and the first one
// out of range is reported, as the CheckedBefore cases show. The sub-second message gives the
// value after sub_second, not the raw nanoseconds: 1000000096 becomes 1000000119 and 4294967295
// becomes 4294967175. A failing close does not stop the error.
const range_case range_cases[] = {
    {"YearTooLow", {1900, 1, 0, 0, 0, 0, 1}, {}, 44, "tsync:44: year 1900 is outside 1901 to 2399"},
    {"YearTooHigh", {2400, 1, 0, 0, 0, 0, 1}, {}, 44, "tsync:44: year 2400 is outside 1901 to 2399"},
    {"YearZero", {0, 1, 0, 0, 0, 0, 1}, {}, 44, "tsync:44: year 0 is outside 1901 to 2399"},
    {"DayOfYearTooHigh", {2024, 367, 0, 0, 0, 0, 1}, {}, 45, "tsync:45: day of year 367 is outside 1 to 366"},
    {"HourTooHigh", {2024, 1, 24, 0, 0, 0, 1}, {}, 46, "tsync:46: hour 24 is outside 0 to 23"},
    {"MinuteTooHigh", {2024, 1, 0, 60, 0, 0, 1}, {}, 47, "tsync:47: minute 60 is outside 0 to 59"},
    {"SecondSixty", {2024, 1, 0, 0, 60, 0, 1}, {}, 48, "tsync:48: second 60 is outside 0 to 59"},
    {"SubSecondBeyondOne", {2024, 1, 0, 0, 0, 1000000096, 1}, {}, 49,
     "tsync:49: sub-second 1000000119 is outside 0 to 1000000000"},
    {"NanosecondsLargest", {2024, 1, 0, 0, 0, 4294967295u, 1}, {}, 49,
     "tsync:49: sub-second 4294967175 is outside 0 to 1000000000"},
    {"YearCheckedBeforeHour", {1900, 1, 24, 0, 0, 0, 1}, {}, 44, "tsync:44: year 1900 is outside 1901 to 2399"},
    {"HourCheckedBeforeSubSecond", {2024, 1, 24, 0, 0, 4294967295u, 1}, {}, 46,
     "tsync:46: hour 24 is outside 0 to 23"},
    {"RaisedAlsoWhenCloseFails", {2024, 1, 0, 0, 60, 0, 1}, {fail_once(emu::op::close, emu::rc_timeout)}, 48,
     "tsync:48: second 60 is outside 0 to 59"},
};

class FirstTimeRange : public testing::TestWithParam<range_case> {
protected:
    board_dir dir;
};

TEST_P(FirstTimeRange, RaisesForTheFirstFieldOutOfRange)
{
    const range_case &c = GetParam();
    dir.put(board_with({c.stamp}, c.faults));
    capture_stdout([&] {
        // A first_time that returns normally fails the test. The catch takes only range_error, so
        // any other exception escapes and fails the test too.
        try {
            tsync::first_time();
            ADD_FAILURE() << "no range error";
        } catch (const tsync::range_error &e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_STREQ(e.source(), "tsync");
            EXPECT_STREQ(e.what(), c.what);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstTimeRange, testing::ValuesIn(range_cases),
                         [](const testing::TestParamInfo<range_case> &i) { return std::string(i.param.name); });

// ---- first_time: the zone does not change the board's date ---------------

class FirstTimeZone : public testing::TestWithParam<const char *> {
protected:
    board_dir dir;
};

TEST_P(FirstTimeZone, LocalFieldsAreTheBoardsInEveryZone)
{
    // Each zone in brdlink_test::zones runs the same rows, and the local fields must match the
    // board's in all of them.
    tz_scope zone(GetParam());
    struct {
        emu::stamp stamp;
        civil expected;
    } const rows[] = {
        {{1970, 1, 0, 0, 0, 0, 1}, {1970, 1, 1, 0, 0, 0, 0}},
        {{2024, 15, 8, 30, 0, 250000000, 1}, {2024, 1, 15, 8, 30, 0, 250000000}},
        {{2024, 196, 23, 59, 59, 123456789, 1}, {2024, 7, 14, 23, 59, 59, 123456791}},
    };
    for (const auto &row : rows) {
        dir.put(board_with({row.stamp}));
        std::pair<bool, caltime::instant> result;
        capture_stdout([&] { result = tsync::first_time(); });
        EXPECT_TRUE(result.first);
        EXPECT_EQ(local(result.second), row.expected);
    }
    // The no-data stamp, and the initial values when the board does not open.
    struct {
        std::vector<emu::fault_rule> faults;
        civil expected;
    } const empty_rows[] = {{{}, no_data}, {{fail_once(emu::op::open, emu::rc_access)}, epoch}};
    for (const auto &row : empty_rows) {
        dir.put(board_with({}, row.faults));
        std::pair<bool, caltime::instant> result;
        capture_stdout([&] { result = tsync::first_time(); });
        EXPECT_EQ(local(result.second), row.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, FirstTimeZone, testing::ValuesIn(brdlink_test::zones));

// ---- the T0 core's drain: check_and_reset telling what it found -----------

// A cycle's failure: none where no call was to fail, else the call on
// board 0 with the driver's code and its text.
void expect_failure(const std::optional<orvane::t0::driver_failure> &failure, const char *call, std::int32_t code)
{
    // Whether a failure is present must match whether a call was expected to fail. The ASSERT
    // stops the check there, so a missing failure is never dereferenced.
    ASSERT_EQ(failure.has_value(), call != nullptr);
    if (failure) {
        EXPECT_EQ(failure->call(), call);
        EXPECT_EQ(failure->code(), code);
        EXPECT_EQ(std::string(failure->what()), std::string(call) + " on /dev/tsyncpci0 failed with code " +
                                                      std::to_string(code) + ": " + emu::rc_text(code));
    }
}

struct drain_case {
    const char *name;
    bool board = true;
    std::size_t stored = 0;
    std::vector<emu::fault_rule> faults;
    const char *failed_call; // nullptr: none
    std::int32_t code;
    // The stale-stamp count the drain found. It is nullopt when no count is known: after a failed
    // open or read, or when the driver wrote none.
    std::optional<std::uint32_t> stamps;
};

void PrintTo(const drain_case &c, std::ostream *os) { *os << c.name; }

// A close failure still reports the count, because the store was already read. A read that returns
// rc_ok but writes no count gives no failure and no count.
const drain_case drain_cases[] = {
    {"Empty", true, 0, {}, nullptr, 0, 0u},
    {"ThreeStale", true, 3, {}, nullptr, 0, 3u},
    {"FullStore", true, 512, {}, nullptr, 0, 512u},
    {"NoBoard", false, 0, {}, "TSYNC_open", emu::rc_no_device, std::nullopt},
    {"OpenFails", true, 3, {fail_once(emu::op::open, emu::rc_access)}, "TSYNC_open", emu::rc_access, std::nullopt},
    {"ReadFails", true, 3, {fail_once(emu::op::HW_getTsData, emu::rc_io)}, "TSYNC_HW_getTsData", emu::rc_io,
     std::nullopt},
    // The store was read out before the close failed: its count stands.
    {"CloseFails", true, 3, {fail_once(emu::op::close, emu::rc_timeout)}, "TSYNC_close", emu::rc_timeout, 3u},
    // A driver that claims success and writes no count: none is guessed.
    {"CountUnwritten", true, 3, {fail_once(emu::op::HW_getTsData, emu::rc_ok)}, nullptr, 0, std::nullopt},
};

// Runs fn with board 0 in dir (the board_dir made last is the default).
template <typename Fn>
void on_board(const board_dir &dir, Fn &&fn)
{
    // Points the emulator at dir for the length of fn, then sets the variable back to its earlier
    // value.
    const char *current = std::getenv("TSYNC_EMULATOR_DIR");
    const std::string saved = current ? current : "";
    ::setenv("TSYNC_EMULATOR_DIR", dir.path().c_str(), 1);
    fn();
    ::setenv("TSYNC_EMULATOR_DIR", saved.c_str(), 1);
}

emu::board board_holding(std::size_t stored, std::vector<emu::fault_rule> faults)
{
    std::vector<emu::stamp> store;
    for (std::size_t i = 0; i < stored; ++i)
        store.push_back({2024, 100, 1, 2, 3, static_cast<std::uint32_t>(i), 1});
    return board_with(store, std::move(faults));
}

class DrainStore : public testing::TestWithParam<drain_case> {};

TEST_P(DrainStore, TellsTheFailedCallAndTheStaleCountWithTheCallsOfCheckAndReset)
{
    const drain_case &c = GetParam();
    // Two identical boards. classic is used only by check_and_reset, through on_board. reported is
    // made last, so it is the default that drain_board opens. Comparing their call logs and
    // remaining store sizes shows that both took the same steps.
    board_dir classic, reported;
    if (c.board) {
        classic.put(board_holding(c.stored, c.faults));
        reported.put(board_holding(c.stored, c.faults));
    }
    // check_and_reset on a board of its own, for its call log.
    bool usable = false;
    on_board(classic, [&] { usable = tsync::check_and_reset(); });
    orvane::t0::drain_cycle r;
    EXPECT_EQ(capture_stdout([&] { r = orvane::t0::drain_board(); }), "");
    // drain_board counts as ok exactly when check_and_reset calls the board usable.
    EXPECT_EQ(r.ok(), usable);
    expect_failure(r.failure(), c.failed_call, c.code);
    EXPECT_EQ(r.count, c.stamps);
    if (c.board) {
        EXPECT_EQ(testsupport::calls_of(reported.get()), testsupport::calls_of(classic.get()));
        EXPECT_EQ(reported.get().store.size(), classic.get().store.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrainStore, testing::ValuesIn(drain_cases),
                         [](const testing::TestParamInfo<drain_case> &i) { return std::string(i.param.name); });

// ---- the T0 core's read, and first_time_of --------------------------------

// What first_time() makes of a read: the fields as HW_GetTsSingle hands
// them out, over the values first_time() starts from.
std::pair<bool, caltime::instant> first_time_of(const orvane::t0::read_cycle &r)
{
    // These starting values are those first_time begins from. hand_out leaves them untouched when
    // no record was read, which gives the epoch instant.
    std::uint8_t valid = 0;
    std::uint32_t year = 1970, doy = 1, hour = 0, minute = 0, second = 0, ns = 0;
    orvane::t0::hand_out(r, &valid, &year, &doy, &hour, &minute, &second, &ns);
    return tsync::first_time_of(valid != 0, year, doy, hour, minute, second, ns);
}

struct read_case {
    const char *name;
    bool board = true;
    std::vector<emu::stamp> store;
    std::vector<emu::fault_rule> faults;
    const char *failed_call; // nullptr: none
    std::int32_t code;
    bool record;    // a record was read
    bool has_stamp; // with a day of year
    bool valid;
};

void PrintTo(const read_case &c, std::ostream *os) { *os << c.name; }

const emu::stamp a_stamp{2024, 100, 1, 2, 3, 4, 1};

// A record counts as read even when the close then fails. When the read and the close both fail,
// the read's failure is the one reported. has_stamp is false for an empty store, whose record
// carries day of year 0.
const read_case read_cases[] = {
    {"Stamp", true, {a_stamp}, {}, nullptr, 0, true, true, true},
    {"StampWithoutSync", true, {{2024, 100, 1, 2, 3, 4, 0}}, {}, nullptr, 0, true, true, true},
    {"EmptyStore", true, {}, {}, nullptr, 0, true, false, true},
    {"NoBoard", false, {}, {}, "TSYNC_open", emu::rc_no_device, false, false, false},
    {"OpenFails", true, {a_stamp}, {fail_once(emu::op::open, emu::rc_access)}, "TSYNC_open", emu::rc_access, false,
     false, false},
    {"ReadFails", true, {a_stamp}, {fail_once(emu::op::HW_getTsSingle, emu::rc_io)}, "TSYNC_HW_getTsSingle",
     emu::rc_io, false, false, false},
    {"CloseFailsAfterStamp", true, {a_stamp}, {fail_once(emu::op::close, emu::rc_timeout)}, "TSYNC_close",
     emu::rc_timeout, true, true, false},
    {"CloseFailsAfterNoData", true, {}, {fail_once(emu::op::close, emu::rc_timeout)}, "TSYNC_close",
     emu::rc_timeout, true, false, false},
    {"ReadAndCloseFail", true, {a_stamp},
     {fail_once(emu::op::HW_getTsSingle, emu::rc_io), fail_once(emu::op::close, emu::rc_timeout)},
     "TSYNC_HW_getTsSingle", emu::rc_io, false, false, false},
};

class ReadFirstStamp : public testing::TestWithParam<read_case> {
protected:
    tz_scope zone{"UTC"};
};

// The same lines, calls and T0 result as first_time(), and the report on top.
TEST_P(ReadFirstStamp, ReportsWhatFirstTimeRead)
{
    const read_case &c = GetParam();
    board_dir classic, reported;
    std::pair<bool, caltime::instant> expected;
    std::string expected_out;
    if (c.board)
        classic.put(board_with(c.store, c.faults));
    // The reference run: first_time on classic, with its printed lines and its result.
    on_board(classic, [&] { expected_out = capture_stdout([&] { expected = tsync::first_time(); }); });
    if (c.board)
        reported.put(board_with(c.store, c.faults));
    orvane::t0::read_cycle r;
    // read_board followed by print_read must print exactly the lines first_time printed.
    EXPECT_EQ(capture_stdout([&] {
        r = orvane::t0::read_board();
        orvane::t0::print_read(r);
    }),
              expected_out);
    // Passing the t0 read through hand_out and first_time_of must give the same flag and the same
    // instant as first_time.
    const auto got = first_time_of(r);
    EXPECT_EQ(got.first, expected.first);
    EXPECT_EQ(got.second, expected.second);
    if (c.board) {
        EXPECT_EQ(testsupport::calls_of(reported.get()), testsupport::calls_of(classic.get()));
    }

    EXPECT_EQ(r.valid(), c.valid);
    EXPECT_EQ(r.record().has_value(), c.record);
    // A record whose day of year is 0 is the no-data record, not a stamp.
    EXPECT_EQ(r.record() && r.stamp.doy != 0, c.has_stamp);
    if (c.has_stamp) {
        const emu::stamp &s = c.store.front();
        const BoardTime &f = r.stamp;
        // The stamp in the read must carry every stored field unchanged, the sync flag included.
        EXPECT_EQ(emu::stamp({f.year, f.doy, f.hour, f.minute, f.second, f.ns, f.sync}), s);
    }
    expect_failure(r.failure(), c.failed_call, c.code);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFirstStamp, testing::ValuesIn(read_cases),
                         [](const testing::TestParamInfo<read_case> &i) { return std::string(i.param.name); });

// first_time_of checks the fields as first_time() does.
TEST(FirstTimeOfRead, RaisesTheRangeErrorsOfFirstTime)
{
    for (const range_case &c : range_cases) {
        SCOPED_TRACE(c.name);
        // A fresh board_dir for each case becomes the newest, so read_board opens it. SCOPED_TRACE
        // names the failing case.
        board_dir dir;
        dir.put(board_with({c.stamp}, c.faults));
        orvane::t0::read_cycle r;
        capture_stdout([&] { r = orvane::t0::read_board(); });
        try {
            first_time_of(r);
            ADD_FAILURE() << "no range error";
        } catch (const tsync::range_error &e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

// first_time_of takes any fields, and checks them.
TEST(FirstTimeOfRead, TakesHandMadeFields)
{
    tz_scope zone("UTC");
    // Day 60 of 2024 is February 29 because 2024 is a leap year. The nanoseconds shift from
    // 123456789 to 123456791 as in first_time. With valid false the instant is still computed, and
    // second 60 still raises a range error.
    const auto [valid, t0] = tsync::first_time_of(true, 2024, 60, 12, 0, 0, 123456789);
    EXPECT_TRUE(valid);
    EXPECT_EQ(local(t0), (civil{2024, 2, 29, 12, 0, 0, 123456791}));
    EXPECT_FALSE(tsync::first_time_of(false, 2024, 60, 12, 0, 0, 123456789).first);
    EXPECT_THROW(tsync::first_time_of(true, 2024, 60, 12, 0, 60, 0), tsync::range_error);
}

} // namespace
