// The T0 record's lines read back: what a line says of its run, the lines
// that are no runs, and the counting of lines that come in pieces.
#include <gtest/gtest.h>

#include <ostream>

#include "scan.hpp"

namespace {

using orvane::record::counts;
using orvane::record::line_counter;
using orvane::record::outcome;
using orvane::record::read_line;

// A line as zeromark writes it (t0record(5)'s example).
const std::string example =
    R"({"time_ns": 1796990400226874113, "time": "2026-12-11T12:00:00.226874113Z", "user": "alice", "uid": 1001, )"
    R"("host": "daq-pc", "version": "1.1-0", "address": "192.168.1.101", "file": "/home/alice/.orvane_t0", )"
    R"("status": 0, "outcome": "dated", "error": null, "t0_ns": 1796990400123456789, )"
    R"("t0": "2026-12-11T12:00:00.123456789Z", "t0_uncertainty_ns": 1, "sync": true, "board": {"year": 2026, )"
    R"("day_of_year": 345, "hour": 12, "minute": 0, "second": 0, "nanoseconds": 123456789, "sync": 1}, )"
    R"("stale": 0, "pc_ns": 1796990400123190204, "pc": "2026-12-11T12:00:00.123190204Z", )"
    R"("tx_ns": 1796990400123204031, "tx": "2026-12-11T12:00:00.123204031Z", "pc_uncertainty_ns": 13827, )"
    R"("offset_ns": -1210, "uncertainty_ns": 3275, "latency_ns": 253968})";

// Checks read_line and line_counter. read_line takes one line of the T0 record as JSON and gives
// back its run or nothing. line_counter is fed the record's bytes in pieces of any size and counts
// only lines that have ended. It tallies runs by outcome with rehearsals apart, counts malformed
// lines, and keeps byte offsets. A run needs time_ns, status and outcome, and the latency's
// uncertainty is summed from other figures on the line. with edits the example line at the first
// place the given text occurs; a missing text fails the test and leaves the line as it was, so
// each case still runs.
std::string with(std::string line, const std::string &from, const std::string &to)
{
    const auto at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

TEST(record_line, reads_the_run_of_a_line_of_zeromark)
{
    const auto r = read_line(example);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time_ns, 1796990400226874113);
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->result, outcome::dated);
    EXPECT_EQ(r->latency_ns, 253968);
    // With a send time present, the latency's uncertainty is uncertainty_ns plus
    // t0_uncertainty_ns: 3'275 + 1 = 3'276.
    EXPECT_EQ(r->latency_uncertainty_ns, 3275 + 1) << "the offset's and the stamp's";
}

TEST(record_line, latency_by_the_send_time_adds_its_uncertainty)
{
    const auto r = read_line(with(example, R"("tx_ns": 1796990400123204031)", R"("tx_ns": null)"));
    ASSERT_TRUE(r);
    // With tx_ns null, pc_uncertainty_ns joins the sum: 3'275 + 1 + 13'827 = 17'103.
    EXPECT_EQ(r->latency_uncertainty_ns, 3275 + 1 + 13827);
}

// A rehearsal on the emulated board says so; a line without the key, as
// every line was before it, is a run on the board's own library.
TEST(record_line, emulated_or_not)
{
    // The example has no emulated key, so it reads as false.
    EXPECT_FALSE(read_line(example)->emulated);
    EXPECT_FALSE(
        read_line(with(example, R"("host": "daq-pc", )", R"("host": "daq-pc", "emulated": false, )"))->emulated);
    const auto r = read_line(with(example, R"("host": "daq-pc", )", R"("host": "daq-pc", "emulated": true, )"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->emulated);
    EXPECT_EQ(r->result, outcome::dated);
}

TEST(record_line, run_without_latency_has_no_uncertainty)
{
    const auto r = read_line(R"({"time_ns": 5, "status": 2, "outcome": "no_stamp", "latency_ns": null, )"
                             R"("uncertainty_ns": 3275, "t0_uncertainty_ns": null})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, outcome::no_stamp);
    EXPECT_EQ(r->status, 2);
    // A null latency gives no latency and so no uncertainty, though uncertainty_ns is present.
    EXPECT_FALSE(r->latency_ns);
    EXPECT_FALSE(r->latency_uncertainty_ns);
}

// What JSON allows is read as JSON reads it: escapes in names and texts,
// blanks anywhere between tokens, names in any order, names unknown here.
struct good_case {
    std::string name, line;
    outcome result;
};
void PrintTo(const good_case &c, std::ostream *os)
{
    *os << c.name;
}

class record_line_good : public testing::TestWithParam<good_case> {};

TEST_P(record_line_good, reads_as_json_reads)
{
    const auto r = read_line(GetParam().line);
    ASSERT_TRUE(r) << GetParam().line;
    EXPECT_EQ(r->result, GetParam().result);
}

// Escapes are decoded before names and outcome words are matched. Blanks may be tabs or CRs
// between any tokens. An unknown value of any kind, including nested arrays, objects and numbers
// with fraction and exponent, is parsed and passed over.
INSTANTIATE_TEST_SUITE_P(
    lines, record_line_good,
    testing::Values(
        good_case{"minimal", R"({"time_ns":1,"status":0,"outcome":"dated"})", outcome::dated},
        good_case{"escaped_name_and_word", R"({"time_ns": 1, "status": 2, "outc\u006fme": "inv\u0061lid"})",
                  outcome::invalid},
        good_case{"blanks_everywhere", " \t{ \"outcome\" :\"error\" , \"status\" : 1 ,\"time_ns\":-3 }\r ",
                  outcome::error},
        good_case{"unknown_fields_of_every_kind",
                  R"({"a": [1, -2.5e+3, [], {}, "x\"\\\/\b\f\n\r\t"], "b": {"c": [true, false, null]}, )"
                  R"("time_ns": 0, "status": 0, "outcome": "board_unusable", "d": 0.0})",
                  outcome::board_unusable}),
    [](const auto &p) { return p.param.name; });

// Anything else is no run: never a crash, never counted under an outcome.
struct bad_case {
    std::string name, line;
};
void PrintTo(const bad_case &c, std::ostream *os)
{
    *os << c.name;
}

class record_line_bad : public testing::TestWithParam<bad_case> {};

TEST_P(record_line_bad, is_no_run)
{
    EXPECT_FALSE(read_line(GetParam().line)) << GetParam().line;
}

// The three fields every run needs, valid on their own, to build bad lines around.
const std::string run_fields = R"("time_ns": 1, "status": 0, "outcome": "dated")";

// The rows show what a run requires. The line must be one object with nothing after it and all
// three required fields. The outcome must be a known word, matched by case. The status must be an
// integer without fraction or exponent, and numbers must be in JSON form and fit int64
// (9223372036854775808 is INT64_MAX + 1). emulated must be true or false. A key read here given
// twice, raw control characters, bad escapes, bare words, deep nesting and a 70000-byte value each
// make the line no run. The nul_byte row gives its length, 10, to keep the NUL.
INSTANTIATE_TEST_SUITE_P(
    lines, record_line_bad,
    testing::Values(
        bad_case{"empty", ""}, bad_case{"blank", "  "}, bad_case{"text", "dated"},
        bad_case{"array", "[" + run_fields + "]"}, bad_case{"unclosed", "{" + run_fields},
        bad_case{"cut_in_a_text", example.substr(0, 200)}, bad_case{"after_the_object", "{" + run_fields + "} x"},
        bad_case{"two_objects", "{" + run_fields + "}{}"}, bad_case{"trailing_comma", "{" + run_fields + ",}"},
        bad_case{"no_time", R"({"status": 0, "outcome": "dated"})"},
        bad_case{"no_status", R"({"time_ns": 1, "outcome": "dated"})"},
        bad_case{"no_outcome", R"({"time_ns": 1, "status": 0})"},
        bad_case{"unknown_outcome", with(example, R"("dated")", R"("postponed")")},
        bad_case{"outcome_case", with(example, R"("dated")", R"("Dated")")},
        bad_case{"outcome_not_text", with(example, R"("outcome": "dated")", R"("outcome": 0)")},
        bad_case{"outcome_twice", "{" + run_fields + R"(, "outcome": "dated"})"},
        bad_case{"status_twice", "{" + run_fields + R"(, "status": 0})"},
        bad_case{"latency_twice", with(example, R"("latency_ns": 253968)", R"("latency_ns": 1, "latency_ns": 2)")},
        bad_case{"status_fraction", R"({"time_ns": 1, "status": 0.0, "outcome": "dated"})"},
        bad_case{"status_exponent", R"({"time_ns": 1, "status": 0e0, "outcome": "dated"})"},
        bad_case{"status_text", R"({"time_ns": 1, "status": "0", "outcome": "dated"})"},
        bad_case{"status_null", R"({"time_ns": 1, "status": null, "outcome": "dated"})"},
        bad_case{"leading_zero", R"({"time_ns": 01, "status": 0, "outcome": "dated"})"},
        bad_case{"plus_sign", R"({"time_ns": +1, "status": 0, "outcome": "dated"})"},
        bad_case{"time_beyond_64_bits", R"({"time_ns": 9223372036854775808, "status": 0, "outcome": "dated"})"},
        bad_case{"latency_text", with(example, R"("latency_ns": 253968)", R"("latency_ns": "253968")")},
        bad_case{"emulated_text", "{" + run_fields + R"(, "emulated": "true"})"},
        bad_case{"emulated_number", "{" + run_fields + R"(, "emulated": 1})"},
        bad_case{"emulated_null", "{" + run_fields + R"(, "emulated": null})"},
        bad_case{"emulated_twice", "{" + run_fields + R"(, "emulated": false, "emulated": true})"},
        bad_case{"control_in_text", "{" + run_fields + ", \"user\": \"a\tb\"}"},
        bad_case{"bad_escape", "{" + run_fields + R"(, "user": "a\xb"})"},
        bad_case{"short_unicode_escape", "{" + run_fields + R"(, "user": "\u00"})"},
        bad_case{"bare_word", "{" + run_fields + ", \"sync\": yes}"},
        bad_case{"nul_byte", "{" + run_fields + std::string(", \"a\": 1\0}", 10)},
        bad_case{"too_deep", "{" + run_fields + ", \"a\": " + std::string(17, '[') + std::string(17, ']') + "}"},
        bad_case{"overlong", "{" + run_fields + ", \"a\": \"" + std::string(70000, 'x') + "\"}"}),
    [](const auto &p) { return p.param.name; });

TEST(record_line, nesting_up_to_sixteen_is_read)
{
    // The outer object and 15 arrays make 16 levels, which are read; the too_deep row's 17 arrays
    // make 18, which are not.
    EXPECT_TRUE(read_line("{" + run_fields + ", \"a\": " + std::string(15, '[') + std::string(15, ']') + "}"));
}

// ---- counting ------------------------------------------------------------------

std::string record_text()
{
    return example + "\n" + "\n" + with(example, R"("dated")", R"("error")") + "\n" + "garbage\n" +
           std::string(70000, '{') + "\n" + with(example, R"("dated")", R"("no_stamp")") + "\n" + example.substr(0, 99);
}

counts expected_counts()
{
    counts c;
    // One run each for the three outcomes in the text, indexed by outcome, with dated at index 0;
    // the unended last line adds nothing.
    c.runs = {1, 1, 0, 0, 1};
    c.malformed = 2; // garbage, the overlong line; the empty line is no line
    return c;
}

TEST(record_line_counter, counts_complete_lines_whatever_the_pieces)
{
    const std::string text = record_text();
    // The partial example at the end has no newline, so counting stops just after the last
    // newline.
    const std::uint64_t through_last_line_end = text.rfind('\n') + 1;
    // Pieces of 1, 7 and 4096 bytes and the whole text must give the same counts, so lines split
    // across feeds are joined.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size()}) {
        line_counter counter;
        for (std::size_t at = 0; at < text.size(); at += piece)
            counter.feed(std::string_view(text).substr(at, piece));
        EXPECT_EQ(counter.total(), expected_counts()) << "pieces of " << piece;
        EXPECT_EQ(counter.counted_bytes(), through_last_line_end) << "pieces of " << piece;
    }
}

// The lab's runs and the rehearsals apart, and where the last of each ends,
// counted from the offset the bytes begin at.
TEST(record_line_counter, counts_rehearsals_apart_and_keeps_where_each_last_run_ends)
{
    const std::string rehearsal = with(example, R"("host": "daq-pc", )", R"("host": "daq-pc", "emulated": true, )");
    const std::string text = example + "\n" + rehearsal + "\n" + example + "\n" + rehearsal + "\ngarbage\n";
    // Starts from empty counts, with the bytes beginning at offset 1000.
    line_counter counter({}, 1000);
    counter.feed(text);
    EXPECT_EQ(counter.total().runs[0], 2U);
    EXPECT_EQ(counter.total().emulated_runs[0], 2U);
    EXPECT_EQ(counter.total().malformed, 1U);
    // The second lab run ends after example, rehearsal and example, each with its newline: 1000 +
    // 2 * example.size() + rehearsal.size() + 3.
    const std::uint64_t lab_end = 1000 + 2 * example.size() + rehearsal.size() + 3;
    EXPECT_EQ(counter.last_runs().lab, lab_end);
    // The last rehearsal ends one rehearsal line later; the garbage line after it moves neither
    // end.
    EXPECT_EQ(counter.last_runs().emulated, lab_end + rehearsal.size() + 1);
    // Given ends stay until a run of their kind comes.
    line_counter later({}, 0, {7, 9});
    later.feed(rehearsal + "\n");
    EXPECT_EQ(later.last_runs().lab, 7U);
    EXPECT_EQ(later.last_runs().emulated, rehearsal.size() + 1);
}

// Each line counted is handed on as it is read: the runs in order, none
// for a line that is no run, nothing for the empty line or the line not
// yet ended.
TEST(record_line_counter, hands_each_line_on)
{
    std::string seen;
    line_counter counter;
    // The handler gets each ended line's run, or an empty optional for a malformed line, and
    // records the outcome's word or a dash.
    counter.hand_each_line([&](const std::optional<orvane::record::run> &r) {
        seen += r ? std::string(orvane::record::word(r->result)) + " " : "- ";
    });
    counter.feed(record_text());
    // The empty line and the unended tail call nothing; the garbage and overlong lines give the
    // two dashes.
    EXPECT_EQ(seen, "dated error - - no_stamp ");
}

TEST(record_line_counter, goes_on_from_given_counts_and_finishes_a_line)
{
    counts start;
    start.runs = {10, 0, 0, 0, 0};
    start.malformed = 2;
    line_counter counter(start);
    // 300 bytes without a newline: nothing counted and no bytes taken yet.
    counter.feed(example.substr(0, 300));
    EXPECT_EQ(counter.total(), start);
    EXPECT_EQ(counter.counted_bytes(), 0U);
    // The rest and a newline end the line, which adds one dated run to the ten given.
    counter.feed(example.substr(300) + "\n");
    EXPECT_EQ(counter.total().runs[0], 11U);
    EXPECT_EQ(counter.total().malformed, 2U);
    EXPECT_EQ(counter.counted_bytes(), example.size() + 1);
}

} // namespace
