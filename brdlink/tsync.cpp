// The tsync unit: the board's first time stamp as a checked calendar time.
#include "tsync.hpp"

#include <cmath>
#include <string>

#include "board_device.hpp"
#include "board_index.hpp"
#include "orvane_core.hpp"
#include "store_access.hpp"

namespace tsync {

namespace {

// The lines the range error carries, one per checked value, in the order
// of the checks: fixed, users meet them as "tsync:48:" and scripts match them.
constexpr int year_line = 44;
constexpr int day_of_year_line = 45;
constexpr int hour_line = 46;
constexpr int minute_line = 47;
constexpr int second_line = 48;
constexpr int sub_second_line = 49;

// Raises the range error for value outside low..high, both ends allowed.
template <typename T>
void check(int line, const char *field, T value, T low, T high)
{
    if (value < low || value > high)
        throw range_error(line, std::string(field) + " " + std::to_string(value) + " is outside " +
                                    std::to_string(low) + " to " + std::to_string(high));
}

} // namespace

range_error::range_error(int line, const std::string &message)
    : std::runtime_error("tsync:" + std::to_string(line) + ": " + message), line_(line)
{
}

bool check_and_reset()
{
    return HW_GetTsData() == 0;
}

std::int64_t sub_second(std::uint32_t nanoseconds)
{
    // Single precision, one rounding per step; volatile keeps the compiler
    // from folding the steps together or carrying them wider.
    volatile float value = static_cast<float>(nanoseconds);
    volatile float scaled = value * 1.0e-9f;
    const double widened = static_cast<double>(scaled) * 1.0e9; // exact in double
    return std::llround(widened);                               // halves away from zero
}

namespace {

// The fields checked in this order, whatever the flag says, and turned into
// the T0 instant.
std::pair<bool, caltime::instant> t0_of(bool valid, std::uint32_t year, std::uint32_t doy, std::uint32_t hour,
                                        std::uint32_t minute, std::uint32_t second, std::uint32_t ns)
{
    check<std::uint32_t>(year_line, "year", year, 1901, 2399);
    check<std::uint32_t>(day_of_year_line, "day of year", doy, 1, 366);
    check<std::uint32_t>(hour_line, "hour", hour, 0, 23);
    check<std::uint32_t>(minute_line, "minute", minute, 0, 59);
    check<std::uint32_t>(second_line, "second", second, 0, 59);
    const std::int64_t sub = sub_second(ns);
    check<std::int64_t>(sub_second_line, "sub-second", sub, 0, 1000000000);

    const auto [month, day] = diy_day::diy_to_day(static_cast<std::int32_t>(year), static_cast<std::int32_t>(doy));
    const caltime::instant t =
        caltime::from_local(static_cast<int>(year), month, day, static_cast<int>(hour),
                            static_cast<int>(minute), static_cast<int>(second), sub);
    return {valid, t};
}

// The driver promises a text for every code; one that gives none must not
// crash us.
constexpr const char *no_text = "no text from the driver";

call_failure failure_of(const char *call, TSYNC_ERROR rc, const char *text)
{
    return {call, orvane::board_path(brdlink::board_index).data(), rc, text ? text : no_text};
}

// A failed call with the driver's text for its code, looked up now.
call_failure failure_of(const char *call, TSYNC_ERROR rc)
{
    return failure_of(call, rc, orvane::driver_text(rc, no_text));
}

} // namespace

std::pair<bool, caltime::instant> first_time()
{
    // What stays when HW_GetTsSingle writes nothing: 1 January 1970, midnight.
    std::uint8_t valid = 0;
    std::uint32_t year = 1970, doy = 1, hour = 0, minute = 0, second = 0, ns = 0;
    HW_GetTsSingle(&valid, &year, &doy, &hour, &minute, &second, &ns);
    return t0_of(valid != 0, year, doy, hour, minute, second, ns);
}

std::pair<bool, caltime::instant> first_time(const read_report &read)
{
    // As HW_GetTsSingle hands the fields to first_time(): nothing written
    // before a successful read, the no-data stamp for an empty store.
    if (!read.record)
        return t0_of(read.valid, 1970, 1, 0, 0, 0, 0);
    const board_fields &f = *read.record;
    if (f.day_of_year == 0)
        return t0_of(read.valid, 1971, 60, 0, 0, 0, 0);
    return t0_of(read.valid, f.year, f.day_of_year, f.hour, f.minute, f.second, f.nanoseconds);
}

drain_report drain_store()
{
    const brdlink::drain_calls c = brdlink::drain_board0();
    drain_report r;
    // The texts are looked up once the board is closed again.
    if (!c.opened())
        r.failure = failure_of("TSYNC_open", c.open_rc);
    else if (c.read_rc != TSYNC_SUCCESS)
        r.failure = failure_of("TSYNC_HW_getTsData", c.read_rc);
    else if (c.close_rc != TSYNC_SUCCESS)
        r.failure = failure_of("TSYNC_close", c.close_rc);
    r.stamps = c.count;
    return r;
}

read_report read_first_stamp()
{
    const brdlink::single_read c = brdlink::read_board0();
    read_report r;
    r.valid = c.valid();
    if (!c.opened()) {
        r.failure = failure_of("TSYNC_open", c.open_rc);
        return r;
    }
    if (!c.read()) {
        r.failure = failure_of("TSYNC_HW_getTsSingle", c.read_rc, c.read_text);
        return r;
    }
    r.record = board_fields{c.stamp.year, c.stamp.doy,    c.stamp.hour, c.stamp.minute,
                            c.stamp.second, c.stamp.ns, c.stamp.sync};
    if (c.close_rc != TSYNC_SUCCESS)
        r.failure = failure_of("TSYNC_close", c.close_rc);
    return r;
}

} // namespace tsync
