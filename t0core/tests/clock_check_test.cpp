// The two clocks against true time, in-process: the PC clock's state as the
// kernel's answer gives it (through the core's one seam to the kernel),
// each clock's bound, and the judgement of an offset between them.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <sys/timex.h>

#include "clock_check.hpp"
#include "clock_json.hpp"
#include "pc_clock.hpp"

namespace {

using namespace orvane::t0;

// Stands in for the kernel by swapping the core's clock-query function for one that hands back a
// prepared timex. It then checks four things: how read_pc_clock turns that answer into a PC clock
// state, how pc_bound and board_bound derive each clock's bound, how check_clocks judges an offset
// between the two clocks, and what explanation and the JSON writers make of the result.
// kernel_answers fills the shared answer, answer_rc and answer_errno and installs answering for
// its lifetime, so every read_pc_clock call here happens while one is alive. Durations are int64
// nanoseconds built from us, ms and s, so 1 * ms is 1'000'000.
constexpr std::int64_t us = 1'000, ms = 1'000'000, s = 1'000'000'000;
// hour is 3'600'000'000'000 ns and day 86'400'000'000'000 ns; even 366 * day, about 3.2e16, sits
// far inside int64.
constexpr std::int64_t hour = 3600 * s, day = 24 * hour;

// The kernel's answer for the query below to give.
timex answer{};
// What answering returns: TIME_OK, TIME_ERROR or -1, as each test sets it.
int answer_rc = 0;
// Copied into errno on every query, so a -1 return carries its reason, as EPERM does in the
// refused test.
int answer_errno = 0;

// Has the kernel_clock_query shape: it overwrites the caller's whole timex with answer, modes
// included, then sets errno and returns answer_rc.
int answering(timex *t)
{
    // A query with nonzero modes would ask the kernel to adjust the clock, so any read_pc_clock
    // that passes one fails the test here.
    EXPECT_EQ(t->modes, 0U) << "a read changes nothing";
    *t = answer;
    errno = answer_errno;
    return answer_rc;
}

// The kernel's answer replaced for a test's lifetime.
class kernel_answers {
  public:
    // Errors are given in microseconds, as the kernel reports maxerror and esterror; tai defaults
    // to 0, the return code to TIME_OK and errno to 0.
    kernel_answers(int status, long maxerror_us, long esterror_us, int tai = 0, int rc = TIME_OK, int error = 0)
    {
        // Cleared first so that no field of an earlier test's answer survives into this one.
        answer = timex{};
        answer.status = status;
        answer.maxerror = maxerror_us;
        answer.esterror = esterror_us;
        answer.tai = tai;
        answer_rc = rc;
        answer_errno = error;
        // Installed only after the answer is complete; the query that was in place is kept so the
        // destructor can put it back.
        previous_ = replace_kernel_clock_query(answering);
    }
    // Restoring on scope exit lets instances in sequence or in nested blocks each see only their
    // own answer.
    ~kernel_answers() { replace_kernel_clock_query(previous_); }
    // A copy would restore previous_ a second time, so copying is refused.
    kernel_answers(const kernel_answers &) = delete;
    kernel_answers &operator=(const kernel_answers &) = delete;

  private:
    kernel_clock_query previous_;
};

TEST(pc_clock, synchronised_with_its_errors_in_nanoseconds)
{
    // STA_NANO does not change the error units: 1'000 us of maximum error reads as 1 * ms and 50
    // us as 50 * us, and the bound is the maximum error with source kernel.
    const kernel_answers k(STA_PLL | STA_NANO, 1'000, 50, 37);
    const pc_clock_reading r = read_pc_clock();
    ASSERT_TRUE(r.state.has_value()) << r.refused;
    EXPECT_TRUE(r.state->sync);
    EXPECT_EQ(r.state->status, STA_PLL | STA_NANO);
    EXPECT_EQ(r.state->maximum_error_ns, 1 * ms);
    EXPECT_EQ(r.state->estimated_error_ns, 50 * us);
    EXPECT_EQ(r.state->tai_offset_s, 37);
    EXPECT_EQ(pc_bound(r).ns, 1 * ms);
    EXPECT_EQ(pc_bound(r).source, "kernel");
}

TEST(pc_clock, unsynchronised_has_no_bound)
{
    // Even with STA_UNSYNC and a TIME_ERROR return, the state is read in full (16'000'000 us is 16
    // s), but an unsynchronised clock gives no bound.
    const kernel_answers k(STA_UNSYNC, 16'000'000, 16'000'000, 0, TIME_ERROR);
    const pc_clock_reading r = read_pc_clock();
    ASSERT_TRUE(r.state.has_value());
    EXPECT_FALSE(r.state->sync);
    EXPECT_EQ(r.state->maximum_error_ns, 16 * s);
    EXPECT_EQ(pc_bound(r).ns, std::nullopt);
    EXPECT_EQ(pc_bound(r).source, "no_sync");
}

TEST(pc_clock, refused_is_an_answer_with_its_reason)
{
    // A -1 return with EPERM yields no state; refused holds the call's name and the errno text,
    // and the bound's source is unreadable rather than no_sync.
    const kernel_answers k(0, 0, 0, 0, -1, EPERM);
    const pc_clock_reading r = read_pc_clock();
    EXPECT_EQ(r.state, std::nullopt);
    EXPECT_EQ(r.refused, "adjtimex: Operation not permitted");
    EXPECT_EQ(pc_bound(r).ns, std::nullopt);
    EXPECT_EQ(pc_bound(r).source, "unreadable");
}

// Root may give the kernel any figure (kernels before 6.11 keep it as
// given): none overflows, and a negative one is no bound.
TEST(pc_clock, figures_of_any_size_stay_within_64_bits)
{
    {
        // Where long is 64 bits, LONG_MAX microseconds scaled by 1'000 would overflow int64. The
        // expectations show the reading saturating at INT64_MAX, and LONG_MIN at INT64_MIN. Status
        // 0 has no STA_UNSYNC, so the saturated maximum still counts as a bound.
        const kernel_answers k(0, LONG_MAX, LONG_MIN);
        const pc_clock_reading r = read_pc_clock();
        EXPECT_EQ(r.state->maximum_error_ns, INT64_MAX);
        EXPECT_EQ(r.state->estimated_error_ns, INT64_MIN);
        EXPECT_EQ(pc_bound(r).ns, INT64_MAX);
    }
    // The first kernel_answers has gone out of scope and restored the query before this one
    // installs. A negative maximum error, -1 us here, gives no bound, and its source is unreadable
    // although the status is synchronised.
    const kernel_answers k(0, -1, 0);
    EXPECT_EQ(pc_bound(read_pc_clock()).ns, std::nullopt);
    EXPECT_EQ(pc_bound(read_pc_clock()).source, "unreadable");
}

TEST(board_bound, the_time_code_accuracy_and_the_resolution_while_synchronised)
{
    // The bound is the time-code accuracy plus 1 ns of resolution: the default gives 10'001, so
    // default_time_code_accuracy_ns is 10'000, and a configured 0 gives 1. The second field marks
    // a configured accuracy and picks the source word.
    EXPECT_EQ(board_bound(true, {default_time_code_accuracy_ns, false}).ns, 10'001);
    EXPECT_EQ(board_bound(true, {default_time_code_accuracy_ns, false}).source, "default");
    EXPECT_EQ(board_bound(true, {0, true}).ns, 1);
    EXPECT_EQ(board_bound(true, {0, true}).source, "configured");
    // An unsynchronised board has no bound, whatever accuracy is configured.
    EXPECT_EQ(board_bound(false, {1 * us, true}).ns, std::nullopt);
    EXPECT_EQ(board_bound(false, {1 * us, true}).source, "no_sync");
}

// ---- the judgement ---------------------------------------------------------

const clock_bound board_default{10'001, "default"}, pc_1ms{1 * ms, "kernel"};
// Neither has a bound; only the source differs, and that alone picks the reason explanation gives.
const clock_bound no_sync{std::nullopt, "no_sync"}, unreadable{std::nullopt, "unreadable"};

// One row of the judgement table: the offset between board and PC with its uncertainty, the two
// bounds, and the expected disagree flag, verdict and hint.
struct judgement_case {
    const char *name;
    std::int64_t offset_ns, uncertainty_ns;
    clock_bound board, pc;
    // Empty in every row where a bound is missing; true or false otherwise.
    std::optional<bool> disagree;
    verdict judged;
    hint points_to;
};
// Lets gtest print a failing row by its name instead of a dump of its bytes.
void PrintTo(const judgement_case &c, std::ostream *os)
{
    *os << c.name;
}

class clock_judgement : public testing::TestWithParam<judgement_case> {};

TEST_P(clock_judgement, names_the_clock_to_distrust)
{
    const judgement_case &c = GetParam();
    const clock_check j = check_clocks(c.offset_ns, c.uncertainty_ns, c.board, c.pc);
    EXPECT_EQ(j.disagree, c.disagree);
    // Verdicts and hints are compared through word, so a failure prints their names.
    EXPECT_EQ(word(j.judged), word(c.judged));
    EXPECT_EQ(word(j.points_to), word(c.points_to));
    // check_clocks hands back the bounds it was given, and the JSON writers read them from it.
    EXPECT_EQ(j.board.ns, c.board.ns);
    EXPECT_EQ(j.pc.source, c.pc.source);
}

// In these rows the clocks disagree once the offset's magnitude less its uncertainty exceeds the
// sum of the bounds. With 10'001 and 1 ms that sum is 1'010'001, so 1'015'001 less 5'000 agrees
// and one nanosecond more disagrees. A disagreement against a far tighter PC bound names the time
// code or board. Whole hours up to 14, 365 or 366 days, and 1 or 18 whole seconds then draw a
// hint; 15 hours, two years, a minute or 1.5 s draw none. The 64-bit rows show magnitude and sum
// taken without overflow.
const judgement_case judgement_cases[] = {
    {"agree_within_both_bounds", 200 * us, 3 * us, board_default, pc_1ms, false, verdict::agree, hint::none},
    // The offset less its uncertainty exactly at the sum still agrees.
    {"agree_at_the_sum", 1 * ms + 10'001 + 5 * us, 5 * us, board_default, pc_1ms, false, verdict::agree, hint::none},
    {"agree_behind", -(1 * ms), 0, board_default, pc_1ms, false, verdict::agree, hint::none},
    // One beyond: the PC's bound is the far wider, and not far tighter
    // than the disagreement.
    {"just_beyond_the_sum", 1 * ms + 10'001 + 5 * us + 1, 5 * us, board_default, pc_1ms, true, verdict::pc, hint::none},
    {"zone_ahead", 1 * hour + 12 * us, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::zone},
    {"zone_behind", -2 * hour + 400 * us, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::zone},
    {"fourteen_hours", 14 * hour, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::zone},
    {"fifteen_hours_no_zone", 15 * hour, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::none},
    // Hours off by more than the bounds allow are no whole number of them.
    {"hours_and_milliseconds", 1 * hour + 2 * ms, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board,
     hint::none},
    {"common_year", 365 * day, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::year},
    {"leap_year_behind", -366 * day, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::year},
    {"two_years_no_hint", 730 * day, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::none},
    {"one_second", 1 * s + 5 * us, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::leap_second},
    {"one_second_behind", -1 * s, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::leap_second},
    {"gps_time", 18 * s, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::leap_second},
    {"a_minute_no_hint", 60 * s, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::none},
    {"half_a_second_no_hint", 1500 * ms, 3 * us, board_default, pc_1ms, true, verdict::time_code_or_board, hint::none},
    // Bounds too loose to tell whole seconds apart point to none.
    {"loose_bounds_no_hint", 1 * s, 3 * us, board_default, {200 * ms, "kernel"}, true, verdict::pc, hint::none},
    {"neither_far_tighter",
     10 * ms,
     0,
     {1 * ms, "configured"},
     {2 * ms, "kernel"},
     true,
     verdict::undecided,
     hint::none},
    // A board configured loose against a tight PC: still the time code or
    // the board.
    {"loose_board_tight_pc", 2 * s, 0, {1 * s, "configured"}, pc_1ms, true, verdict::time_code_or_board, hint::none},
    // Without a bound, the clock that has none is named, whatever the offset.
    {"pc_unsynchronised", 2 * s, 3 * us, board_default, no_sync, std::nullopt, verdict::pc, hint::none},
    {"pc_unsynchronised_close", 200 * us, 3 * us, board_default, no_sync, std::nullopt, verdict::pc, hint::none},
    {"pc_unreadable", 0, 3 * us, board_default, unreadable, std::nullopt, verdict::pc, hint::none},
    {"board_unsynchronised", 1 * hour, 3 * us, no_sync, pc_1ms, std::nullopt, verdict::board, hint::none},
    {"neither_bound", 1 * hour, 3 * us, no_sync, no_sync, std::nullopt, verdict::undecided, hint::none},
    // Figures at the ends of 64 bits neither overflow nor wrap.
    {"largest_bounds",
     INT64_MIN,
     0,
     {INT64_MAX, "configured"},
     {INT64_MAX, "kernel"},
     false,
     verdict::agree,
     hint::none},
    {"largest_offset", INT64_MIN, 0, board_default, pc_1ms, true, verdict::time_code_or_board, hint::none},
    {"largest_uncertainty", INT64_MAX, INT64_MAX, board_default, pc_1ms, false, verdict::agree, hint::none},
};

// The lambda names each instance after its row, so every name must be a unique, valid test
// identifier.
INSTANTIATE_TEST_SUITE_P(offsets, clock_judgement, testing::ValuesIn(judgement_cases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(clock_judgement_words, say_the_verdict_why_and_the_hint)
{
    // explanation writes the verdict's word, a colon and the reason, then a semicolon and the
    // hint's reading when there is a hint.
    EXPECT_EQ(explanation(check_clocks(200 * us, 3 * us, board_default, pc_1ms)),
              "agree: the offset lies within the two bounds");
    EXPECT_EQ(explanation(check_clocks(1 * hour, 3 * us, board_default, pc_1ms)),
              "time_code_or_board: the PC clock is synchronised far tighter than the disagreement; a whole number "
              "of hours: likely a zone error");
    EXPECT_EQ(explanation(check_clocks(365 * day, 3 * us, board_default, pc_1ms)),
              "time_code_or_board: the PC clock is synchronised far tighter than the disagreement; a whole year: "
              "likely a wrong year setting");
    EXPECT_EQ(explanation(check_clocks(-1 * s, 3 * us, board_default, pc_1ms)),
              "time_code_or_board: the PC clock is synchronised far tighter than the disagreement; whole seconds: "
              "likely a leap second handled differently");
    // 2 ms exceeds the 1'010'001 ns sum, and the PC's 1 ms bound is about a hundred times the
    // board's 10'001 ns.
    EXPECT_EQ(explanation(check_clocks(2 * ms, 0, board_default, pc_1ms)), "pc: the PC clock's bound is far the wider");
    EXPECT_EQ(explanation(check_clocks(0, 0, board_default, no_sync)), "pc: the PC clock is not synchronised");
    EXPECT_EQ(explanation(check_clocks(0, 0, board_default, unreadable)), "pc: the PC clock's state cannot be read");
    EXPECT_EQ(explanation(check_clocks(0, 0, no_sync, pc_1ms)), "board: the board does not follow its time code");
    // An unreadable PC next to an unsynchronised board is undecided, not a verdict against the PC.
    EXPECT_EQ(explanation(check_clocks(0, 0, no_sync, unreadable)), "undecided: neither clock has a bound");
    EXPECT_EQ(explanation(check_clocks(10 * ms, 0, {1 * ms, "configured"}, {2 * ms, "kernel"})),
              "undecided: neither bound is far the tighter");
}

// The keys brdoffset's JSON and the T0 record share, in their order.
TEST(clock_json, keys_and_nulls)
{
    // STA_PLL alone shows as status 1 in the JSON; without STA_NANO, the errors still scale from
    // microseconds.
    const kernel_answers k(STA_PLL, 1'000, 50, 37);
    orvane::json::value o = orvane::json::value::object();
    // The writers append keys in call order, and the expected line keeps that order: PC state,
    // board bound, PC bound, judgement.
    put_pc_clock(o, read_pc_clock());
    const clock_check j = check_clocks(1 * hour, 3 * us, board_default, pc_bound(read_pc_clock()));
    // put_bound builds its keys from the name, so board gives board_bound_ns and
    // board_bound_source.
    put_bound(o, "board", j.board);
    put_bound(o, "pc", j.pc);
    put_judgement(o, j);
    EXPECT_EQ(orvane::json::line(o),
              "{\"pc_clock\": {\"sync\": true, \"status\": 1, \"estimated_error_ns\": 50000, \"maximum_error_ns\": "
              "1000000, \"tai_offset_s\": 37}, \"board_bound_ns\": 10001, \"board_bound_source\": \"default\", "
              "\"pc_bound_ns\": 1000000, \"pc_bound_source\": \"kernel\", \"disagree\": true, \"verdict\": "
              "\"time_code_or_board\", \"hint\": \"zone\"}");
    orvane::json::value none = orvane::json::value::object();
    // With nothing to write, each writer still puts its keys, all null, except that a bound
    // without nanoseconds keeps its source text.
    put_pc_clock(none, std::nullopt);
    put_bound(none, "t0", std::nullopt);
    put_bound(none, "pc", clock_bound{std::nullopt, "no_sync"});
    put_judgement(none, std::nullopt);
    EXPECT_EQ(orvane::json::line(none),
              "{\"pc_clock\": null, \"t0_bound_ns\": null, \"t0_bound_source\": null, \"pc_bound_ns\": null, "
              "\"pc_bound_source\": \"no_sync\", \"disagree\": null, \"verdict\": null, \"hint\": null}");
}

} // namespace
