// HW_GetTsData and HW_GetTsSingle as any program sees them: through dlopen
// of the built library, by their plain C names.
#include <gtest/gtest.h>

#include <cstdint>
#include <dlfcn.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board_fixture.hpp"

namespace {

using brdlink_test::board_dir;
using brdlink_test::capture_stdout;
using brdlink_test::fail_always;
using brdlink_test::fail_once;

using get_ts_data_fn = int (*)();
using get_ts_single_fn = void (*)(std::uint8_t *, std::uint32_t *, std::uint32_t *, std::uint32_t *,
                                  std::uint32_t *, std::uint32_t *, std::uint32_t *);

// Holds the built library and its two entry points. RTLD_NOW resolves every symbol at load, so an
// unresolved one fails dlopen here rather than at the first call. RTLD_LOCAL keeps the library's
// symbols out of the global scope, so the functions are reached only through the dlsym pointers
// below. A null handle or pointer is not an error here; SetUp reports it.
struct library {
    void *handle = nullptr;
    get_ts_data_fn get_ts_data = nullptr;
    get_ts_single_fn get_ts_single = nullptr;

    library()
    {
        const std::string path = testsupport::lib_dir() + "/libbrdlink.so";
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        // The lookup is by the unmangled C name, so an export that lost its extern "C" leaves the
        // pointer null and every CApi test stops in SetUp.
        get_ts_data = reinterpret_cast<get_ts_data_fn>(::dlsym(handle, "HW_GetTsData"));
        get_ts_single = reinterpret_cast<get_ts_single_fn>(::dlsym(handle, "HW_GetTsSingle"));
    }
    ~library()
    {
        if (handle)
            ::dlclose(handle);
    }
};

// A function-local static, so the library is loaded once, on first use, and shared by every test
// in the program. Its destructor closes it at exit.
library &lib()
{
    static library l;
    return l;
}

// Stops each test before its body if the library or either symbol is missing; dlerror then carries
// the loader's reason. A test that never puts a board into dir sees no board, which the
// WithoutBoard tests rely on.
class CApi : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(lib().handle, nullptr) << ::dlerror();
        ASSERT_NE(lib().get_ts_data, nullptr);
        ASSERT_NE(lib().get_ts_single, nullptr);
    }
    board_dir dir;
};

// The board's calls with the arguments they got: "open /dev/tsyncpci0, close".
std::string calls_of(const emu::board &b)
{
    // The separator is added only when s already holds text, so there is no leading comma. For
    // example, open with "/dev/tsyncpci0", HW_getTsSingle with "1" and close with no arguments
    // give "open /dev/tsyncpci0, HW_getTsSingle 1, close".
    std::string s;
    for (const auto &c : b.calls) {
        s += (s.empty() ? "" : ", ") + std::string(emu::op_name(c.operation));
        if (!c.args.empty())
            s += " " + c.args;
    }
    return s;
}

// ---- HW_GetTsSingle ------------------------------------------------------

struct fields {
    // The same order as HW_GetTsSingle's out-parameters after valid. The defaulted == lets
    // EXPECT_EQ compare all six at once.
    std::uint32_t year, doy, hour, minute, second, ns;
    bool operator==(const fields &) const = default;
};
// What the caller put in before the call; must survive every early return.
constexpr fields caller_values{11, 22, 33, 44, 55, 66};
// The fields handed out with valid set to 1 when the store holds no stamp, as in EmptyStore and
// DayZeroIsNoStamp.
constexpr fields no_data{1971, 60, 0, 0, 0, 0};

struct single_case {
    const char *name;
    std::vector<emu::stamp> store;
    std::vector<emu::fault_rule> faults;
    std::string output;
    std::uint8_t valid;
    fields out;
    std::string calls;
};

void PrintTo(const single_case &c, std::ostream *os) { *os << c.name; }

// Fields in stamp order: year, day of year, hour, minute, second, nanoseconds, sync flag. The
// printed line pads the day to three digits and the nanoseconds to nine, as "007" in
// StampWithoutSync shows, and prints wider values in full.
const emu::stamp synced{2024, 123, 4, 5, 6, 7, 1};
const std::string synced_line = "  123, 2024 04:05:06.000000007, Sync\n";
const std::string read_error_line = std::string("  Error: ") + emu::rc_text(emu::rc_io) + ".\n";
const std::string close_error_line = "HW_GetTsSingle: error closing </dev/tsyncpci0> rc: <9>\n";
const std::string open_only = "open /dev/tsyncpci0";
// Mode 1 in both reads: the stored stamps, not the live input.
const std::string full_cycle = "open /dev/tsyncpci0, HW_getTsSingle 1, close";

// After a failed read, a failing close adds no line of its own (ReadAndCloseFail). After a good
// read, a failing close adds its line and clears valid but still hands out the fields. A day of
// year of 0 counts as no stamp.
const single_case single_cases[] = {
    {"OpenFails", {synced}, {fail_once(emu::op::open, emu::rc_access)},
     "HW_GetTsSingle: !Could not open </dev/tsyncpci0> : rc <2>\n", 0, caller_values, open_only},
    {"ReadFails", {synced}, {fail_once(emu::op::HW_getTsSingle, emu::rc_io)},
     read_error_line, 0, caller_values, full_cycle},
    {"ReadAndCloseFail", {synced},
     {fail_once(emu::op::HW_getTsSingle, emu::rc_io), fail_once(emu::op::close, emu::rc_timeout)},
     read_error_line, 0, caller_values, full_cycle},
    {"EmptyStore", {}, {}, "TSYNC_BoardHandle :  No data\n", 1, no_data, full_cycle},
    {"StampWithSync", {synced}, {}, synced_line, 1, {2024, 123, 4, 5, 6, 7}, full_cycle},
    {"StampWithoutSync", {{1999, 7, 23, 59, 59, 999999999, 0}}, {},
     "  007, 1999 23:59:59.999999999, No Sync\n", 1, {1999, 7, 23, 59, 59, 999999999}, full_cycle},
    {"WideFieldsPrintedInFull", {{123456, 1234, 100, 200, 300, 4294967295u, 7}}, {},
     "  1234, 123456 100:200:300.4294967295, Sync\n", 1, {123456, 1234, 100, 200, 300, 4294967295u},
     full_cycle},
    {"DayZeroIsNoStamp", {{2024, 0, 4, 5, 6, 7, 1}}, {}, "TSYNC_BoardHandle :  No data\n", 1, no_data,
     full_cycle},
    {"CloseFailsAfterStamp", {synced}, {fail_once(emu::op::close, emu::rc_timeout)},
     synced_line + close_error_line, 0, {2024, 123, 4, 5, 6, 7}, full_cycle},
    {"CloseFailsAfterNoData", {}, {fail_once(emu::op::close, emu::rc_timeout)},
     "TSYNC_BoardHandle :  No data\n" + close_error_line, 0, no_data, full_cycle},
};

class GetTsSingle : public CApi, public testing::WithParamInterface<single_case> {};

TEST_P(GetTsSingle, PrintsAndHandsOutAsTheCaseSays)
{
    const single_case &c = GetParam();
    emu::board b;
    // Each case starts from a fresh board holding only its own stamps and fault rules.
    b.store.assign(c.store.begin(), c.store.end());
    b.faults = c.faults;
    dir.put(b);

    // Starting at 1 shows that every failing case really clears valid, rather than just leaving it
    // at 0.
    std::uint8_t valid = 1; // a stale true from an earlier call
    fields out = caller_values;
    const std::string printed = capture_stdout(
        [&] { lib().get_ts_single(&valid, &out.year, &out.doy, &out.hour, &out.minute, &out.second, &out.ns); });

    EXPECT_EQ(printed, c.output);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(out, c.out) << "fields " << out.year << " " << out.doy << " " << out.hour << " " << out.minute
                          << " " << out.second << " " << out.ns;
    // Reads the board back to get the log of the calls the library made on it.
    const emu::board after = dir.get();
    EXPECT_EQ(calls_of(after), c.calls);
}

// gtest names each instance after its case, so the names must be unique and must be valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, GetTsSingle, testing::ValuesIn(single_cases),
                         [](const testing::TestParamInfo<single_case> &i) { return std::string(i.param.name); });

TEST_F(CApi, GetTsSingleWithoutBoardPrintsOnlyTheOpenMessage)
{
    std::uint8_t valid = 1;
    fields out = caller_values;
    const std::string printed = capture_stdout(
        [&] { lib().get_ts_single(&valid, &out.year, &out.doy, &out.hour, &out.minute, &out.second, &out.ns); });
    // Without a board the open fails with rc 1, and the caller's fields stay as they were.
    EXPECT_EQ(printed, "HW_GetTsSingle: !Could not open </dev/tsyncpci0> : rc <1>\n");
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(out, caller_values);
}

// ---- HW_GetTsData --------------------------------------------------------

struct data_case {
    const char *name;
    std::size_t stamps;
    std::vector<emu::fault_rule> faults;
    int result;
    std::string calls;
};

void PrintTo(const data_case &c, std::ostream *os) { *os << c.name; }

const std::string drain_cycle = "open /dev/tsyncpci0, HW_getTsData 1, close";

// The result is 0 only when open, read and close all succeed. A close that fails after a good read
// still gives 1. FullStore shows that a store at capacity drains like any other.
const data_case data_cases[] = {
    {"EmptyStore", 0, {}, 0, drain_cycle},
    {"FullStore", emu::store_capacity, {}, 0, drain_cycle},
    {"OpenFails", 3, {fail_once(emu::op::open, emu::rc_access)}, 1, open_only},
    {"ReadFails", 3, {fail_once(emu::op::HW_getTsData, emu::rc_io)}, 1, drain_cycle},
    {"ReadAndCloseFail", 3,
     {fail_once(emu::op::HW_getTsData, emu::rc_io), fail_once(emu::op::close, emu::rc_timeout)}, 1, drain_cycle},
    {"CloseFails", 3, {fail_once(emu::op::close, emu::rc_timeout)}, 1, drain_cycle},
};

class GetTsData : public CApi, public testing::WithParamInterface<data_case> {};

TEST_P(GetTsData, ResultDependsOnTheThreeCallsAlone)
{
    const data_case &c = GetParam();
    emu::board b;
    for (std::size_t i = 0; i < c.stamps; ++i)
        b.store.push_back({2024, 100, 1, 2, 3, static_cast<std::uint32_t>(i), 1});
    b.faults = c.faults;
    dir.put(b);

    int result = -1;
    // HW_GetTsData prints nothing on any path, failures included.
    EXPECT_EQ(capture_stdout([&] { result = lib().get_ts_data(); }), "");
    EXPECT_EQ(result, c.result);
    const emu::board after = dir.get();
    EXPECT_EQ(calls_of(after), c.calls);
    // The store is checked only on success; a failing case makes no claim about what stays in it.
    if (c.result == 0) {
        EXPECT_TRUE(after.store.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GetTsData, testing::ValuesIn(data_cases),
                         [](const testing::TestParamInfo<data_case> &i) { return std::string(i.param.name); });

TEST_F(CApi, GetTsDataWithoutBoardFailsSilently)
{
    int result = -1;
    EXPECT_EQ(capture_stdout([&] { result = lib().get_ts_data(); }), "");
    EXPECT_EQ(result, 1);
}

// The drain empties the store, so the next single read sees no stamp.
TEST_F(CApi, SingleReadAfterDrainSeesNoData)
{
    // Both calls go to the same board, so the single read sees the store as the drain left it.
    emu::board b;
    b.store.push_back(synced);
    dir.put(b);
    ASSERT_EQ(lib().get_ts_data(), 0);
    std::uint8_t valid = 0;
    fields out = caller_values;
    const std::string printed = capture_stdout(
        [&] { lib().get_ts_single(&valid, &out.year, &out.doy, &out.hour, &out.minute, &out.second, &out.ns); });
    EXPECT_EQ(printed, "TSYNC_BoardHandle :  No data\n");
    EXPECT_EQ(out, no_data);
}

} // namespace
