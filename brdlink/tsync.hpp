// The tsync unit: what the T0 marker sees of the board.
#ifndef ORVANE_TSYNC_UNIT_HPP
#define ORVANE_TSYNC_UNIT_HPP

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "brdlink.h"
#include "caltime.hpp"

namespace tsync {

// A board field outside its range. what() reads
// "tsync:<line>: <field> <value> is outside <low> to <high>".
class BRDLINK_API range_error : public std::runtime_error {
public:
    range_error(int line, const std::string &message);
    const char *source() const noexcept { return "tsync"; }
    int line() const noexcept { return line_; }

private:
    int line_;
};

// Drain the time-stamp store; true when the board is usable.
BRDLINK_API bool check_and_reset();

// The validity flag and the T0 instant of the earliest stamp since the last
// drain. Throws range_error for the first field out of range.
BRDLINK_API std::pair<bool, caltime::instant> first_time();

// The sub-second in nanoseconds handed to the calendar for a nanoseconds
// field, worked out in single precision.
BRDLINK_API std::int64_t sub_second(std::uint32_t nanoseconds);

// ---- the same accesses, telling all they found (libbrdlink.so.1.2) ----

// A driver call that failed.
struct call_failure {
    std::string call;       // "TSYNC_open", "TSYNC_HW_getTsData", "TSYNC_HW_getTsSingle", "TSYNC_close"
    std::string device;     // "/dev/tsyncpci0"
    std::int32_t code = 0;  // the driver's return code
    std::string text;       // the driver's text for it
};

// A board time record as the driver gave it.
struct board_fields {
    std::uint32_t year = 0;
    std::uint32_t day_of_year = 0; // 0: no stamp
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t nanoseconds = 0;
    std::uint32_t sync = 0; // 0: not synchronised to the time code
};

struct drain_report {
    // The first call that failed; none: the board is usable, as
    // check_and_reset() would have said.
    std::optional<call_failure> failure;
    // How many stamps the store held, where the driver says (0 to 512).
    std::optional<std::uint32_t> stamps;
};

struct read_report {
    // The first call that failed (a failing close after a failed read is
    // not looked at).
    std::optional<call_failure> failure;
    // The record as read, once the read succeeded.
    std::optional<board_fields> record;
    // HW_GetTsSingle's validity flag: the read and the close succeeded.
    bool valid = false;
    // A stamp was read: the record's day of year is not 0.
    bool has_stamp() const noexcept { return record && record->day_of_year != 0; }
};

// check_and_reset(), telling what the drain found. Prints nothing.
BRDLINK_API drain_report drain_store();

// The read of first_time(), telling what it found: the same calls, the
// same printed lines.
BRDLINK_API read_report read_first_stamp();

// What first_time() makes of that read: the validity flag and the T0
// instant, the no-data stamp for an empty store. Throws as first_time().
BRDLINK_API std::pair<bool, caltime::instant> first_time(const read_report &read);

} // namespace tsync

#endif
