// Runs of zeromark with the T0 record on, against an emulated board and
// mbemu or a stand-in motherboard, and the record read back through
// python3's own JSON parser.
#ifndef ORVANE_ZEROMARK_TESTS_RECORD_SUPPORT_HPP
#define ORVANE_ZEROMARK_TESTS_RECORD_SUPPORT_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "board.hpp"
#include "testsupport.hpp"
#include "timing_support.hpp"

namespace zmrec {

inline constexpr std::int64_t mbemu_delay_ns = 250'000;

// A board ready for the T0 run in dir: time-stamping on for input 0,
// rising edges, its clock the system's.
void make_board(const std::string &dir);
// Puts a stamp into the board's store, where there is a board.
void push(const std::string &dir, const emu::stamp &s);

// zeromark with the boards of board_dir: args after the program name,
// the T0 record and configuration as env says ("NAME=value"; the
// configuration is a missing file unless env names one).
testsupport::command zeromark(const std::string &board_dir, std::vector<std::string> args,
                              std::vector<std::string> env);

// mbemu --delay 250000 for `count` commands on address:55555, the boards of
// dir, its log in dir/mbemu.log; started unwrapped, so that its pulses come
// on time under valgrind too.
testsupport::listener start_mbemu(const std::string &dir, const std::string &address, int count);
// The instants of the rising edges mbemu put on the board, in order (the
// datagram's receive time plus the delay; the board runs on the system
// clock).
std::vector<std::int64_t> stamped(const std::string &mbemu_log);

// The record's lines, each parsed as one JSON object.
std::vector<timing_test::json_fields> records(const std::string &path);
// Every "NAME" text of a record line that has a "NAME_ns" integer, checked
// against it by python3: "" when each RFC 3339 text names its integer
// exactly (both null counts as equal), else what differs.
std::string rfc3339_mismatches(const std::string &path);

} // namespace zmrec

#endif
