// The T0 record: one JSON line per zeromark run, appended to a file that
// keeps how each T0 date was taken long after the T0 file has been
// overwritten (t0record(5)).
#ifndef ORVANE_ZEROMARK_T0RECORD_HPP
#define ORVANE_ZEROMARK_T0RECORD_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "offset.hpp"
#include "record_line.hpp"
#include "tsync.hpp"

namespace t0record {

// The outcomes as the record's reader knows them, so that writer and reader
// name them alike.
using outcome = orvane::t0_record::outcome;
// "dated", "no_stamp", "board_unusable", "invalid", "error".
const char *word(outcome o) noexcept;

// What one run found; none: the run did not get it.
struct facts {
    std::int64_t time_ns = 0; // when the record was made
    std::string user;
    std::int64_t uid = 0;
    std::string host;
    std::string address;             // argument 1 as typed
    std::optional<std::string> file; // argument 2
    int status = 1;
    outcome result = outcome::error;
    std::optional<std::string> error;                 // what went wrong, for every outcome but dated
    std::optional<tsync::board_fields> board;         // the T0 read's record
    std::optional<std::uint32_t> stale;               // stamps drained before the send
    std::optional<std::int64_t> pc_ns;                // the clock reading before the send
    std::optional<std::int64_t> after_ns;             // a clock reading once the send returned
    std::optional<std::int64_t> tx_ns;                // the kernel's transmit stamp of the datagram
    std::optional<timing::offset_measurement> offset; // board clock minus PC clock, UTC
};

// The board's stamp as an instant: its fields read as UTC, exact to the
// nanosecond; none without a stamp or for fields no instant has.
std::optional<std::int64_t> t0_ns(const facts &f);

// The record's line: one JSON object and a line end, within the reader's
// limit (long texts keep their two ends).
std::string line(const facts &f);

// Time, user, uid and host of this process now.
void identify(facts &f);

// Appends the line with one write to the regular file at path, following
// no link there; a missing file is made, mode 0664 whatever the umask. The
// reason when that fails; empty when it worked.
std::string append(const std::string &path, std::string_view line);

} // namespace t0record

#endif
