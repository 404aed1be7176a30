// The board image's text form, the board's rules and the text helpers.
#include "board_views.hpp"
#include "civil.hpp"
#include "fixture.hpp"
#include "textutil.hpp"

#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using emu::op;
using testsupport::board_failure_of;
using testsupport::failure_status;

// A text read without a failure.
const std::optional<emu::access_status> accepted;

// Every field is set away from its default, with edge values: the largest uint32 and uint64, the
// lowest int32 and a call argument holding a space, newline and backslash. Round trip, log and
// show tests all run against it.
emu::board rich_board()
{
    emu::board b = emutest::frozen_board();
    b.sync = 0;
    b.year = 2026;
    b.hw_ts_enabled = true;
    b.inputs[1] = {emu::edge_falling, true};
    b.leds[2] = {4, 1};
    b.led_log.push_back({1765450000000000000, op::EC_setMode, 2, 4, 0});
    b.led_log.push_back({1765450000000000001, op::EC_setState, 7, -3, emu::rc_bad_arg});
    // Numbers no clock reading gives (hour 99, the largest year). RoundTrip expects them back, so
    // the text form keeps a stamp's numbers as stored.
    b.store.push_back({4294967295u, 0, 99, 99, 99, 4294967295u, 7});
    b.store.push_back({2026, 345, 12, 0, 0, 1, 1});
    b.lost = 18446744073709551615u;
    // Written as -2147483647 - 1 to get the lowest int32 value. A nullopt count, as on the next
    // rule, is what show_text prints as "always".
    b.faults.push_back({op::CS_setYear, -2147483647 - 1, 3, 2u});
    b.faults.push_back({op::close, 10, 0, std::nullopt});
    // The space, newline and backslash must go through escape_line and come back unchanged.
    b.calls.push_back({op::open, "/dev/tsync pci0\n\\x", 0});
    b.calls.push_back({op::HW_getTime, "", 9});
    b.open_handles = 3;
    return b;
}

// Compares the serialized texts, so every field the text form carries counts, and gtest prints
// both texts on a mismatch.
void expect_same(const emu::board &a, const emu::board &b)
{
    EXPECT_EQ(emu::serialize(a), emu::serialize(b));
}

TEST(image_text, RoundTrip)
{
    // Covers a default board, a frozen one and one with every field set.
    for (const auto &b : {emu::board{}, emutest::frozen_board(), rich_board()}) {
        emu::board back;
        ASSERT_NO_THROW(back = emu::parse(emu::serialize(b)));
        expect_same(b, back);
        EXPECT_EQ(back.calls.size(), b.calls.size());
        // The first call's args are also compared on their own, so its escaped bytes must come
        // back byte for byte.
        if (!b.calls.empty()) {
            EXPECT_EQ(back.calls[0].args, b.calls[0].args);
        }
    }
    // An unfrozen clock with a negative offset: the flag and the sign must both survive.
    emu::board off;
    off.clock = {false, 0, -5};
    emu::board back;
    ASSERT_NO_THROW(back = emu::parse(emu::serialize(off)));
    EXPECT_FALSE(back.clock.frozen);
    EXPECT_EQ(back.clock.offset_ns, -5);
}

TEST(image_text, Layout)
{
    std::string t = emu::serialize(emutest::frozen_board());
    // The text starts with the version line, a frozen clock as UTC text with nine fraction digits,
    // and sync.
    EXPECT_EQ(t.rfind("tsyncemu-board 1\nclock frozen 2026-12-11T12:00:00.123456789\nsync 1\n", 0), 0u) << t;
    // An input never touched is written as rising edge with time-stamping off, and an untouched
    // led as mode 0 state 0.
    EXPECT_NE(t.find("\ninput 3 edge rising ts off\n"), std::string::npos);
    EXPECT_NE(t.find("\nled 2 mode 0 state 0\n"), std::string::npos);
    EXPECT_TRUE(t.ends_with("\nhandles 0\nend\n")) << t;
}

TEST(image_text, EveryTruncationIsCorrupt)
{
    std::string t = emu::serialize(rich_board());
    // n runs from 0 to size-2, so every prefix that cuts more than the last byte is tried, the
    // empty text included.
    for (std::size_t n = 0; n + 1 < t.size(); ++n)
        EXPECT_EQ(failure_status([&] { emu::parse(std::string_view(t).substr(0, n)); }), emu::access_status::corrupt)
            << n;
    // Dropping only the final '\n' leaves "...end", which is still accepted.
    EXPECT_NO_THROW(emu::parse(std::string_view(t).substr(0, t.size() - 1))); // "end" without newline
}

TEST(image_text, MutationsNeverCrash)
{
    std::string t = emu::serialize(rich_board());
    // A fixed seed, so every run tries the same 3000 mutants.
    std::mt19937 rng(12345);
    static constexpr char alpha[] = "0123456789 -\n\\xabcdefghijklmnopqrstuvwxyz_\0\xff";
    // sizeof - 1 drops only the literal's terminator, so the embedded NUL and 0xff stay in the
    // alphabet.
    const std::string alphabet(alpha, sizeof alpha - 1);
    int ok = 0;
    for (int k = 0; k < 3000; ++k) {
        std::string m = t;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            std::size_t pos = rng() % m.size();
            switch (rng() % 3) {
            case 0: m[pos] = alphabet[rng() % alphabet.size()]; break;
            case 1: m.erase(pos, 1 + rng() % 8); break;
            default: m.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
            }
            // An erase can empty the text, and rng() % m.size() would then divide by zero, so "x"
            // is put back.
            if (m.empty())
                m = "x";
        }
        emu::board b;
        const auto failure = board_failure_of([&] { b = emu::parse(m); });
        if (!failure) {
            ++ok;
            // Any text the parser takes must serialize into text it takes again; a rejected one
            // must carry a message.
            EXPECT_NO_THROW(emu::parse(emu::serialize(b)));
        } else {
            EXPECT_STRNE(failure->what(), "");
        }
    }
    // At least one of the 3000 mutants must be rejected.
    EXPECT_LT(ok, 3000);
}

TEST(image_text, Rejections)
{
    std::string good = emu::serialize(emu::board{});
    // Replaces the first match of from in the default board's text; the check catches a pattern
    // that is no longer there.
    auto with = [&](const std::string &from, const std::string &to) {
        std::string t = good;
        auto p = t.find(from);
        EXPECT_NE(p, std::string::npos) << from;
        return t.replace(p, from.size(), to);
    };
    auto status = [](const std::string &t) { return failure_status([&] { emu::parse(t); }); };
    EXPECT_EQ(status(good), accepted);
    // A well-formed but unknown version number is reported as version; a malformed version word is
    // corrupt.
    EXPECT_EQ(status(with("tsyncemu-board 1", "tsyncemu-board 7")), emu::access_status::version);
    EXPECT_EQ(status(with("tsyncemu-board 1", "tsyncemu-board 01x")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("tsyncemu-board 1", "tsyncemu-board  1")), emu::access_status::corrupt);
    // A sync line that is missing, repeated, 2^32, negative or followed by a trailing space is
    // rejected.
    EXPECT_EQ(status(with("sync 1\n", "")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("sync 1\n", "sync 1\nsync 1\n")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("sync 1\n", "sync 4294967296\n")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("sync 1\n", "sync -1\n")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("sync 1\n", "sync 1 \n")), emu::access_status::corrupt);
    // One past the largest int64; the next line is a calendar date that does not exist.
    EXPECT_EQ(status(with("clock offset 0", "clock offset 9223372036854775808")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("clock offset 0", "clock frozen 2026-02-30T00:00:00")), emu::access_status::corrupt);
    // Input 4 is out of range. Renaming input 3 to 2 leaves input 2 twice and no input 3.
    EXPECT_EQ(status(with("input 3 edge rising", "input 4 edge rising")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("input 3 edge rising", "input 2 edge rising")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("input 3 edge rising", "input 3 edge up")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("led 1 mode 0", "led 1 mode 5")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("led 1 mode 0 state 0", "led 1 mode 0 state 2")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("hw_ts off", "hw_ts 1")), emu::access_status::corrupt);
    // A stamp line needs all seven numbers, one short is corrupt.
    EXPECT_EQ(status(with("end\n", "stamp 1 2 3 4 5 6\nend\n")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("end\n", "stamp 1 2 3 4 5 6 7\nend\n")), accepted);
    // A fault rule needs a known op name and a count word; "always" stands in for the count.
    EXPECT_EQ(status(with("end\n", "fault open 1 skip 0 count\nend\n")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("end\n", "fault opn 1 skip 0 always\nend\n")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("end\n", "fault open 1 skip 0 always\nend\n")), accepted);
    // Args may hold plain spaces but only known escapes.
    EXPECT_EQ(status(with("end\n", "call open 0 a\\q\nend\n")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("end\n", "call open 0 a b c\nend\n")), accepted);
    EXPECT_EQ(status(with("end\n", "bogus\nend\n")), emu::access_status::corrupt);
    // Nothing may follow "end", not even an empty line, and a CRLF line end is refused.
    EXPECT_EQ(status(with("end\n", "end\n\n")), emu::access_status::corrupt);
    EXPECT_EQ(status(with("end\n", "end\r\n")), emu::access_status::corrupt);
    std::string stamps;
    // k runs to store_capacity inclusive, giving one stamp more than the store holds.
    for (std::size_t k = 0; k <= emu::store_capacity; ++k)
        stamps += "stamp 1 2 3 4 5 6 7\n";
    EXPECT_EQ(status(with("end\n", stamps + "end\n")), emu::access_status::corrupt);
}

// The log beside the image: the image's "ledlog" and "call" lines, nothing
// else, each with its line end.
TEST(log_text, RoundTripAndRejections)
{
    const emu::board rich = rich_board();
    emu::board back;
    // parse_log adds the log's entries to the board it is given.
    ASSERT_NO_THROW(emu::parse_log(emu::serialize_log(rich), back));
    EXPECT_EQ(back.calls, rich.calls);
    EXPECT_EQ(back.led_log, rich.led_log);

    struct log_case {
        std::string text;
        std::optional<emu::access_status> status;
    };
    const log_case cases[] = {
        {"", accepted},
        {"call open 0 /dev/tsyncpci0\nledlog 5 EC_setState 0 1 0\n", accepted},
        {"call open 0", emu::access_status::corrupt},     // cut: no line end
        {"call open 0\n\n", emu::access_status::corrupt}, // an empty line
        {"call opn 0\n", emu::access_status::corrupt},
        {"call open x\n", emu::access_status::corrupt},
        {"call open 0 a\\q\n", emu::access_status::corrupt},
        {"ledlog 5 EC_setState 0 1\n", emu::access_status::corrupt},
        {"callx open 0\n", emu::access_status::corrupt},
        {"stamp 1 2 3 4 5 6 7\n", emu::access_status::corrupt}, // state belongs in the image
        {"end\n", emu::access_status::corrupt},
        {std::string("call open 0\0\n", 13), emu::access_status::corrupt},
    };
    // Each case starts from the rich board, so a rejected log must leave it equal: parsing a log
    // is all or nothing.
    for (const auto &c : cases) {
        emu::board b = rich;
        const auto failure = board_failure_of([&] { emu::parse_log(c.text, b); });
        EXPECT_EQ(failure ? std::optional(failure->status()) : accepted, c.status) << c.text;
        if (c.status != accepted) {
            EXPECT_EQ(b, rich) << c.text << ": a rejected log adds nothing";
            EXPECT_TRUE(failure && *failure->what()) << c.text;
        }
    }
}

// The log may hold more than a board keeps: the newest entries are kept,
// after those the image holds (which are older).
TEST(log_text, KeepsTheNewest)
{
    emu::board logged;
    // The log holds five more led entries and three more calls than the board keeps.
    for (std::size_t k = 0; k < emu::led_log_capacity + 5; ++k)
        logged.led_log.push_back({static_cast<std::int64_t>(k), op::EC_setState, 0, 1, 0});
    for (std::size_t k = 0; k < emu::call_log_capacity + 3; ++k)
        logged.calls.push_back({op::HW_getTime, std::to_string(k), 0});
    struct keep_case {
        const char *name;
        std::size_t image_calls; // held by the image already
    };
    // With or without calls in the image, the result is the same: the image's calls are older, so
    // they are dropped first.
    for (const keep_case c : {keep_case{"log alone", 0}, keep_case{"after the image's", 2}}) {
        SCOPED_TRACE(c.name);
        emu::board b;
        for (std::size_t k = 0; k < c.image_calls; ++k)
            b.calls.push_back({op::open, "image", 0});
        ASSERT_NO_THROW(emu::parse_log(emu::serialize_log(logged), b));
        ASSERT_EQ(b.led_log.size(), emu::led_log_capacity);
        EXPECT_EQ(b.led_log.front().realtime_ns, 5);
        EXPECT_EQ(b.led_log.back().realtime_ns, static_cast<std::int64_t>(emu::led_log_capacity + 4));
        ASSERT_EQ(b.calls.size(), emu::call_log_capacity);
        // Calls "0".."cap+2" were logged; keeping the newest call_log_capacity drops "0".."2", so
        // "3" is first. The led entries likewise keep times 5 to capacity+4.
        EXPECT_EQ(b.calls.front().args, "3");
        EXPECT_EQ(b.calls.back().args, std::to_string(emu::call_log_capacity + 2));
    }
    emu::board few;
    few.calls.push_back({op::open, "image", 0});
    // Below capacity, the log's call follows the image's one.
    ASSERT_NO_THROW(emu::parse_log("call close 0\n", few));
    EXPECT_EQ(testsupport::calls_of(few), "open close");
}

TEST(board_rules, EdgeOutcomes)
{
    emu::board b;
    // Hardware time-stamping off is reported before the input's own switch, which is reported
    // before a wrong edge.
    EXPECT_EQ(emu::apply_edge(b, 0, emu::edge_rising, 0), emu::edge_outcome::hw_off);
    b.hw_ts_enabled = true;
    EXPECT_EQ(emu::apply_edge(b, 0, emu::edge_rising, 0), emu::edge_outcome::input_off);
    b.inputs[0].ts_enabled = true;
    EXPECT_EQ(emu::apply_edge(b, 0, emu::edge_falling, 0), emu::edge_outcome::wrong_edge);
    EXPECT_EQ(emu::apply_edge(b, 4, emu::edge_rising, 0), emu::edge_outcome::bad_input);
    EXPECT_EQ(emu::apply_edge(b, -1, emu::edge_rising, 0), emu::edge_outcome::bad_input);
    EXPECT_TRUE(b.store.empty());
    // frozen_ns becomes year 2026, day 345, 12:00:00 with its nanoseconds; time 0 becomes day 1 of
    // 1970.
    EXPECT_EQ(emu::apply_edge(b, 0, emu::edge_rising, emutest::frozen_ns), emu::edge_outcome::taken);
    b.inputs[0].edge = emu::edge_falling;
    EXPECT_EQ(emu::apply_edge(b, 0, emu::edge_falling, 0), emu::edge_outcome::taken);
    ASSERT_EQ(b.store.size(), 2u);
    EXPECT_EQ(b.store[0], (emu::stamp{2026, 345, 12, 0, 0, 123456789, 1}));
    EXPECT_EQ(b.store[1], (emu::stamp{1970, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(b.lost, 0u);
    // Every outcome, lost_full included, has a text.
    for (auto o : {emu::edge_outcome::taken, emu::edge_outcome::hw_off, emu::edge_outcome::input_off,
                   emu::edge_outcome::wrong_edge, emu::edge_outcome::lost_full, emu::edge_outcome::bad_input})
        EXPECT_FALSE(emu::edge_outcome_text(o).empty());
}

TEST(board_rules, FaultCounting)
{
    emu::board b;
    // Rules are {op, answer, calls to skip, times to fire}. The first open call is skipped by rule
    // one and falls to rule two, which fires once and goes. Rule one then answers 5 twice and
    // goes, so the fifth call finds none. Only the close rule stays.
    b.faults = {{op::open, 5, 1, 2u}, {op::open, 6, 0, 1u}, {op::close, 7, 0, std::nullopt}};
    EXPECT_EQ(emu::consume_fault(b, op::HW_getTime), std::nullopt);
    EXPECT_EQ(emu::consume_fault(b, op::open), 6);  // first rule still skipping
    EXPECT_EQ(emu::consume_fault(b, op::open), 5);
    EXPECT_EQ(emu::consume_fault(b, op::open), 5);
    EXPECT_EQ(emu::consume_fault(b, op::open), std::nullopt);
    EXPECT_EQ(b.faults.size(), 1u);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(emu::consume_fault(b, op::close), 7);
    // A rule with a count of 0 never fires.
    b.faults = {{op::open, 5, 0, 0u}};
    EXPECT_EQ(emu::consume_fault(b, op::open), std::nullopt);
    // An rc_ok rule still counts as a fault: it fires once and is removed.
    b.faults = {{op::open, emu::rc_ok, 0, 1u}}; // claims success, does nothing
    EXPECT_EQ(emu::consume_fault(b, op::open), emu::rc_ok);
    EXPECT_EQ(emu::consume_fault(b, op::open), std::nullopt);
    EXPECT_TRUE(b.faults.empty());
}

TEST(board_rules, OpNames)
{
    // Each op up to EC_setState must map to its name and back; names of driver functions and the
    // empty name map to none.
    for (int k = 0; k <= static_cast<int>(op::EC_setState); ++k) {
        auto o = static_cast<op>(k);
        EXPECT_EQ(emu::op_from_name(emu::op_name(o)), o);
    }
    EXPECT_EQ(emu::op_name(op::CS_setYear), "CS_setYear");
    EXPECT_FALSE(emu::op_from_name("TSYNC_open"));
    EXPECT_FALSE(emu::op_from_name(""));
}

TEST(textutil, Times)
{
    const auto time_word = [](std::string_view text) {
        // The year bounds reject 1969 and 2200 below. A trailing Z is optional, and up to nine
        // fraction digits are taken.
        return orvane::civil::parse_utc_text(text, emu::time_year_min, emu::time_year_max);
    };
    EXPECT_EQ(time_word("1970-01-01T00:00:00"), 0);
    EXPECT_EQ(time_word("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(time_word("1970-01-01T00:00:01.5"), 1500000000);
    EXPECT_EQ(time_word("2026-12-11T12:00:00.123456789Z"), emutest::frozen_ns);
    // 2024 is a leap year, so Feb 29 parses, while 2025-02-29 is refused.
    EXPECT_EQ(time_word("2024-02-29T00:00:00"), 1709164800LL * 1000000000LL);
    for (const char *bad :
         {"", "2026-12-11", "2026-12-11 12:00:00", "2026-12-11T12:00:00.", "2026-12-11T12:00:00.1234567890",
          "2026-12-11T12:00:00ZZ", "2026-12-11T12:00:00x", "2026-13-01T00:00:00", "2026-00-01T00:00:00",
          "2025-02-29T00:00:00", "2026-04-31T00:00:00", "2026-12-11T24:00:00", "2026-12-11T12:60:00",
          "2026-12-11T12:00:60", "1969-12-31T23:59:59", "2200-01-01T00:00:00", "2026-1-11T12:00:00",
          "+026-12-11T12:00:00", "2026-12-11T12:00:00.-1", "2026-12-11t12:00:00"})
        EXPECT_FALSE(time_word(bad)) << bad;
    EXPECT_EQ(orvane::civil::utc_text(emutest::frozen_ns), "2026-12-11T12:00:00.123456789");
    // A negative time is floored: -1 ns is the last nanosecond of 1969.
    EXPECT_EQ(orvane::civil::utc_text(-1), "1969-12-31T23:59:59.999999999");
    // 7258118399999999999 ns is the last nanosecond before 2200, the top of what parses.
    for (std::int64_t t : {std::int64_t{0}, emutest::frozen_ns, std::int64_t{7258118399999999999}})
        EXPECT_EQ(time_word(orvane::civil::utc_text(t)), t);
}

TEST(textutil, Escapes)
{
    std::string all;
    // All 256 byte values, NUL and newline among them, must escape to a single line and come back.
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    auto e = emu::escape_line(all);
    EXPECT_EQ(e.find('\n'), std::string::npos);
    EXPECT_EQ(emu::unescape_line(e), all);
    // A lone backslash, a short or non-hex \x escape and a raw tab are all refused.
    EXPECT_FALSE(emu::unescape_line("\\"));
    EXPECT_FALSE(emu::unescape_line("\\x4"));
    EXPECT_FALSE(emu::unescape_line("\\xg0"));
    EXPECT_FALSE(emu::unescape_line("a\tb"));
}

TEST(board_views, ShowText)
{
    // show_text prints the largest uint64 and the lowest int32 in full, and names each fault
    // rule's count or "always".
    auto t = emu::show_text(rich_board(), 0);
    for (const char *part : {"clock: frozen at 2026-12-11T12:00:00.123456789 UTC", "sync: 0", "year: 2026",
                             "hardware time-stamping: on", "input 1: edge falling, time-stamping on",
                             "led 2: mode 4 (host-controlled), state 1 (lit)", "store: 2 of 512 stamps",
                             "lost: 18446744073709551615", "CS_setYear answers -2147483648 after 3 more calls, 2 times",
                             "close answers 10, always", "open handles: 3"})
        EXPECT_NE(t.find(part), std::string::npos) << part << "\n" << t;
}

} // namespace

namespace {

TEST(image_file, FailedWriteLeavesNoTemporaryFile)
{
    // The test expects the failure as access with "cannot rename" in the message. Afterwards only
    // the directory and the lock file may be there, with no temporary file left.
    testsupport::temp_dir dir;
    // A directory where the image should go: the rename fails, even for root.
    ASSERT_EQ(::mkdir((dir / "tsyncpci0").c_str(), 0755), 0);
    const auto failure = board_failure_of([&] { emu::write_new_image(dir / "tsyncpci0", emu::board{}); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status(), emu::access_status::access);
    EXPECT_NE(std::string(failure->what()).find("cannot rename"), std::string::npos) << failure->what();
    EXPECT_EQ(testsupport::list_dir(dir.path()), (std::vector<std::string>{"tsyncpci0", "tsyncpci0.lock"}));
    ::rmdir((dir / "tsyncpci0").c_str());
}

// A log grown past its bound is cut down, at the next logged call, to what
// the board keeps; the board reads the same before and after.
TEST(image_file, LongLogIsCutDown)
{
    emutest::board_dir dir;
    dir.put(emutest::frozen_board());
    emu::board logged;
    // Twice each capacity, repeated until the text passes the bound below.
    for (std::size_t k = 0; k < 2 * emu::led_log_capacity; ++k)
        logged.led_log.push_back({1765450000000000000 + static_cast<std::int64_t>(k), op::EC_setState, 0, 1, 0});
    for (std::size_t k = 0; k < 2 * emu::call_log_capacity; ++k)
        logged.calls.push_back({op::HW_getTime, std::to_string(k), 0});
    std::string text;
    while (text.size() <= 1024 * 1024) // the bound is 1 MiB
        text += emu::serialize_log(logged);
    testsupport::write_file(dir.image() + ".log", text);
    // Reading a log this long still keeps only the newest entries, up to each capacity.
    const emu::board before = dir.get();
    ASSERT_EQ(before.led_log.size(), emu::led_log_capacity);
    ASSERT_EQ(before.calls.size(), emu::call_log_capacity);

    ASSERT_NO_THROW(emu::update_image(dir.image(), [](emu::board &b) {
        emu::log_call(b, op::close, "", 0);
        return true;
    }));
    emu::board kept = emutest::frozen_board();
    kept.led_log = before.led_log;
    kept.calls = before.calls;
    // The new call takes the place of the oldest, keeping the count at capacity. The log file is
    // rewritten as the kept entries followed by the new line.
    kept.calls.pop_front();
    kept.calls.push_back({op::close, "", 0});
    EXPECT_EQ(dir.get(), kept);
    EXPECT_EQ(testsupport::read_file(dir.image() + ".log"), emu::serialize_log(before) + "call close 0\n");
}

// A log that does not parse makes the board corrupt for whoever reads it;
// the driver's calls, which only append to it, go on.
TEST(image_file, CorruptLog)
{
    emutest::board_dir dir;
    dir.put(emutest::frozen_board());
    testsupport::write_file(dir.image() + ".log", "call open 0\ngarbage\n");
    const auto failure = board_failure_of([&] { emu::read_image(dir.image()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status(), emu::access_status::corrupt);
    EXPECT_NE(std::string(failure->what()).find("corrupt board log " + dir.image() + ".log: bad log line 2"),
              std::string::npos)
        << failure->what();
    EXPECT_NO_THROW(emu::update_image(dir.image(), [](emu::board &x) {
        emu::log_call(x, op::HW_getTime, "", 0);
        return true;
    }));
}

// A log line that cannot be written whole is not written at all: a write
// cut short by the file size limit is taken back, and the call fails.
TEST(image_file, LogLineCutShortIsTakenBack)
{
    emutest::board_dir dir;
    emu::board b = emutest::frozen_board();
    for (int k = 0; k < 40; ++k)
        b.calls.push_back({op::HW_getTime, "", 0});
    dir.put(b);
    const std::string log = testsupport::read_file(dir.image() + ".log");
    // Forked so the file size limit and the ignored SIGXFSZ apply only to the child. With SIGXFSZ
    // ignored, an over-limit write fails or falls short instead of killing the process.
    const pid_t child = ::fork();
    if (child == 0) {
        // Room for a few bytes of the next line only (the image is smaller
        // than the log, and reading the clock does not rewrite it).
        ::signal(SIGXFSZ, SIG_IGN);
        // Five bytes past the log is less than a call line such as "call close 0\n", so only part
        // of the next line fits.
        const rlimit limit{log.size() + 5, log.size() + 5};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto s = failure_status([&] {
            emu::update_image(dir.image(), [](emu::board &x) {
                emu::log_call(x, op::HW_getTime, "", 0);
                return true;
            });
        });
        ::_exit(s == emu::access_status::access ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testsupport::read_file(dir.image() + ".log"), log);
}

TEST(image_file, CreateRefusesAnExistingImage)
{
    // create_image answers whether an image was already there. With false an existing image is
    // kept (year stays 0), and with true it is replaced. A second remove and a read then find it
    // missing, and no lock or log file is left.
    testsupport::temp_dir dir;
    EXPECT_FALSE(emu::create_image(dir / "b", emutest::frozen_board(), false));
    emu::board other;
    other.year = 2001;
    EXPECT_TRUE(emu::create_image(dir / "b", other, false));
    EXPECT_EQ(emu::read_image(dir / "b").year, 0u);
    EXPECT_TRUE(emu::create_image(dir / "b", other, true));
    EXPECT_EQ(emu::read_image(dir / "b").year, 2001u);
    EXPECT_NO_THROW(emu::remove_image(dir / "b"));
    EXPECT_EQ(failure_status([&] { emu::remove_image(dir / "b"); }), emu::access_status::missing);
    EXPECT_EQ(failure_status([&] { emu::read_image(dir / "b"); }), emu::access_status::missing);
    EXPECT_TRUE(testsupport::list_dir(dir.path()).empty());
}

} // namespace
