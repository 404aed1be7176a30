// The T0 record's line made from what a run found: which figures it derives
// and how, and that any bytes give a line of UTF-8 JSON.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "line.hpp"
#include "timing_support.hpp"

namespace {

using timing_test::integer;

// A dated run: 2026-12-11 12:00:00.123456789 UTC on the board.
orvane::record::facts dated()
{
    orvane::record::facts f;
    f.time_ns = 1'796'990'401'000'000'000;
    f.user = "alice";
    f.uid = 1001;
    f.host = "lab-pc";
    f.address = "192.168.1.101";
    f.file = "/home/alice/.orvane_t0";
    f.status = 0;
    f.result = orvane::record::outcome::dated;
    f.board = BoardTime{2026, 345, 12, 0, 0, 123'456'789, 1};
    f.stale = 2;
    f.pc_ns = 1'796'990'400'123'000'000;
    f.after_ns = f.pc_ns.value() + 30'000;
    f.tx_ns = f.pc_ns.value() + 12'000;
    orvane::t0::offset_measurement m;
    m.offset_ns = 1'000;
    m.uncertainty_ns = 3'000;
    f.offset = m;
    return f;
}

timing_test::json_fields parsed(const orvane::record::facts &f)
{
    const std::string line = orvane::record::line_of(f);
    EXPECT_TRUE(line.ends_with("}\n"));
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const auto objects = timing_test::json_objects(line);
    EXPECT_EQ(objects.size(), 1U);
    return objects.empty() ? timing_test::json_fields{} : objects[0];
}

TEST(t0record_line, derives_the_t0_instant_latency_and_uncertainties)
{
    const auto o = parsed(dated());
    EXPECT_EQ(integer(o, "t0_ns"), 1'796'990'400'123'456'789);
    EXPECT_EQ(o.at("t0"), "\"2026-12-11T12:00:00.123456789Z\"");
    EXPECT_EQ(o.at("time"), "\"2026-12-11T12:00:01.000000000Z\"");
    // On the PC clock the stamp came 1000 ns earlier; the datagram left 12 us
    // after the reading.
    EXPECT_EQ(integer(o, "latency_ns"), 456'789 - 1'000 - 12'000);
    EXPECT_EQ(integer(o, "pc_uncertainty_ns"), 12'000);
    EXPECT_EQ(integer(o, "t0_uncertainty_ns"), 1);
    EXPECT_EQ(integer(o, "offset_ns"), 1'000);
    EXPECT_EQ(integer(o, "uncertainty_ns"), 3'000);
    EXPECT_EQ(integer(o, "stale"), 2);
    EXPECT_EQ(o.at("sync"), "true");
    EXPECT_EQ(o.at("outcome"), "\"dated\"");
    EXPECT_EQ(o.at("error"), "null");
    EXPECT_EQ(integer(o, "board.day_of_year"), 345);
    EXPECT_EQ(o.at("version"), "\"1.1-0\"");
}

TEST(t0record_line, without_a_transmit_stamp_goes_by_the_send_time)
{
    auto f = dated();
    f.tx_ns.reset();
    const auto o = parsed(f);
    EXPECT_EQ(o.at("tx"), "null");
    EXPECT_EQ(integer(o, "latency_ns"), 456'789 - 1'000);
    EXPECT_EQ(integer(o, "pc_uncertainty_ns"), 30'000);
    f.after_ns.reset();
    EXPECT_EQ(integer(parsed(f), "pc_uncertainty_ns"), std::nullopt);
}

TEST(t0record_line, gives_null_for_what_the_run_did_not_get)
{
    orvane::record::facts f;
    f.address = "";
    f.status = 1;
    f.error = "not a dotted IPv4 address: ''";
    const auto o = parsed(f);
    for (const char *name : {"file", "t0_ns", "t0", "t0_uncertainty_ns", "sync", "board", "stale", "pc_ns", "pc",
                             "tx_ns", "tx", "pc_uncertainty_ns", "offset_ns", "uncertainty_ns", "latency_ns"})
        EXPECT_EQ(o.at(name), "null") << name;
    EXPECT_EQ(o.at("outcome"), "\"error\"");
    EXPECT_EQ(o.at("error"), "\"not a dotted IPv4 address: ''\"");
}

struct board_case {
    const char *name;
    BoardTime board;
    std::optional<std::int64_t> t0_ns;
};

TEST(t0record_line, t0_is_the_boards_fields_as_utc_where_they_name_an_instant)
{
    const board_case cases[] = {
        // Read as UTC whatever the machine's zone; day 366 of a leap year.
        {"leap_day_366", {2024, 366, 23, 59, 59, 999'999'999, 1}, 1'735'689'599'999'999'999},
        // Exact, where the T0 file's single precision would give 999999881.
        {"no_single_precision", {2026, 345, 12, 0, 59, 999'999'967, 0}, 1'796'990'459'999'999'967},
        {"no_stamp", {0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"second_60", {2026, 345, 12, 0, 60, 0, 1}, std::nullopt},
        {"day_366_of_a_common_year", {2026, 366, 0, 0, 0, 0, 1}, std::nullopt},
        // A field the tsync unit takes as a whole second (its single precision
        // gives 1000000000): the next second, as in the T0 file.
        {"nanoseconds_of_a_whole_second", {2026, 1, 0, 0, 0, 1'000'000'000, 1}, 1'767'225'601'000'000'000},
        {"nanoseconds_beyond_what_the_unit_takes", {2026, 1, 0, 0, 0, 1'000'000'096, 1}, std::nullopt},
        {"year_beyond_an_int64", {2300, 1, 0, 0, 0, 0, 1}, std::nullopt},
    };
    for (const auto &c : cases) {
        auto f = dated();
        f.board = c.board;
        const auto o = parsed(f);
        EXPECT_EQ(integer(o, "t0_ns"), c.t0_ns) << c.name;
        EXPECT_EQ(integer(o, "latency_ns").has_value(), c.t0_ns.has_value()) << c.name;
    }
}

TEST(t0record_line, any_bytes_give_utf8_text)
{
    struct {
        std::string in, out; // out as python's json.dumps shows it
    } const rows[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x95\x90", "\"caf\\u00e9 \\u20ac \\ud83d\\udd50\""},
        {"\xff", "\"\\ufffd\""},
        {"\xc0\x80", "\"\\ufffd\\ufffd\""},                       // overlong NUL
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},            // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}, // beyond U+10FFFF
        {"end \xe2\x82", "\"end \\ufffd\\ufffd\""},               // cut short
        {"tab\tquote\"backslash\\", "\"tab\\tquote\\\"backslash\\\\\""},
    };
    for (const auto &row : rows) {
        auto f = dated();
        f.file = row.in;
        EXPECT_EQ(parsed(f).at("file"), row.out);
    }
}

// Every text at its longest at once, escapes and multi-byte characters
// included: still one line that the record's reader takes as the run, each
// long text kept at both ends, cut between whole characters.
TEST(t0record_line, long_texts_keep_their_ends_within_the_readers_limit)
{
    auto f = dated();
    const std::string control(200'000, '\x01');
    f.user = f.host = f.address = control;
    f.error = control;
    f.file = "A" + [] {
        std::string s;
        for (int i = 0; i < 100'000; ++i)
            s += "\xc3\xa9"; // é, two bytes
        return s;
    }() + "Z";
    const std::string line = orvane::record::line_of(f);
    EXPECT_LE(line.size(), orvane::record::max_line);
    const auto run = orvane::record::read_line(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, 0);
    EXPECT_EQ(run->result, orvane::record::outcome::dated);
    const auto o = parsed(f);
    // 'A' and 2031 é at the head, 2031 é and 'Z' at the tail, some 4 KiB
    // of JSON each.
    std::string e;
    for (int i = 0; i < 2031; ++i)
        e += "\\u00e9";
    EXPECT_EQ(o.at("file"), "\"A" + e + "[... 191876 bytes left out ...]" + e + "Z\"");
    for (const char *name : {"user", "host", "address", "error"})
        EXPECT_NE(o.at(name).find("\\u0001[... "), std::string::npos) << name;
    // A text that fits stays whole.
    f = dated();
    f.file = std::string(8192, 'x');
    EXPECT_EQ(parsed(f).at("file"), "\"" + std::string(8192, 'x') + "\"");
}

// Both dates against true time: the T0 date's bound from the stamp's sync
// flag and the lab's accuracy, the PC date's from the kernel's state at
// the send, and the offset judged.
TEST(t0record_line, dates_against_true_time)
{
    auto f = dated();
    orvane::t0::pc_clock_state pc;
    pc.sync = true;
    pc.status = 1;
    pc.maximum_error_ns = 1'000'000;
    pc.estimated_error_ns = 20'000;
    f.pc_clock = orvane::t0::pc_clock_reading{pc, ""};
    f.accuracy = {2'000, true};
    f.clocks = orvane::t0::check_clocks(3'600'000'001'000, 3'000, orvane::t0::board_bound(true, f.accuracy),
                                        orvane::t0::pc_bound(*f.pc_clock));
    auto o = parsed(f);
    EXPECT_EQ(o.at("pc_clock.sync"), "true");
    EXPECT_EQ(integer(o, "pc_clock.maximum_error_ns"), 1'000'000);
    EXPECT_EQ(integer(o, "pc_clock.estimated_error_ns"), 20'000);
    EXPECT_EQ(integer(o, "t0_bound_ns"), 2'001);
    EXPECT_EQ(o.at("t0_bound_source"), "\"configured\"");
    EXPECT_EQ(integer(o, "pc_bound_ns"), 1'000'000);
    EXPECT_EQ(o.at("pc_bound_source"), "\"kernel\"");
    EXPECT_EQ(o.at("disagree"), "true");
    EXPECT_EQ(o.at("verdict"), "\"time_code_or_board\"");
    EXPECT_EQ(o.at("hint"), "\"zone\"");

    // A stamp without sync has no bound; an unsynchronised PC neither.
    f.board->sync = 0;
    f.pc_clock->state->sync = false;
    f.clocks.reset();
    o = parsed(f);
    EXPECT_EQ(o.at("t0_bound_ns"), "null");
    EXPECT_EQ(o.at("t0_bound_source"), "\"no_sync\"");
    EXPECT_EQ(o.at("pc_bound_ns"), "null");
    EXPECT_EQ(o.at("pc_bound_source"), "\"no_sync\"");
    EXPECT_EQ(o.at("verdict"), "null");

    // Nothing sent, no stamp: nothing to bound.
    orvane::record::facts none;
    o = parsed(none);
    for (const char *name : {"pc_clock", "t0_bound_ns", "t0_bound_source", "pc_bound_ns", "pc_bound_source", "disagree",
                             "verdict", "hint"})
        EXPECT_EQ(o.at(name), "null") << name;
}

TEST(t0record_outcome, words)
{
    EXPECT_STREQ(orvane::record::word(orvane::record::outcome::dated), "dated");
    EXPECT_STREQ(orvane::record::word(orvane::record::outcome::no_stamp), "no_stamp");
    EXPECT_STREQ(orvane::record::word(orvane::record::outcome::board_unusable), "board_unusable");
    EXPECT_STREQ(orvane::record::word(orvane::record::outcome::invalid), "invalid");
    EXPECT_STREQ(orvane::record::word(orvane::record::outcome::error), "error");
}

} // namespace
