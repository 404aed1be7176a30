/*
 * Wraps the TSYNC driver for one board. board owns the handle, opens by index through board_path,
 * and closes it in its destructor only while open_ is set. The _or_throw forms and failed turn
 * return codes into driver_failure, naming the call, the path and the driver's text. open_failure
 * adds the access hint when board_library judges the refusal one of access. read_store, drain and
 * first_stamp read the time-stamp store, and the print functions write the board's fixed messages
 * to stdout.
 */
#include "board_session.hpp"

#include <cstdio>

#include "board_library.hpp"

namespace orvane::t0 {

const char *driver_text(TSYNC_ERROR rc, const char *if_none) noexcept
{
    const char *text = tsync_strerror(rc);
    return text ? text : if_none;
}

driver_failure::driver_failure(std::string call, std::string device, TSYNC_ERROR code, const char *text)
    : failure(call + " on " + device + " failed with code " + std::to_string(code) + ": " +
              (text ? text : driver_text(code))),
      call_(std::move(call)), code_(code)
{
}

driver_failure open_failure(std::int32_t index, const char *device, TSYNC_ERROR rc)
{
    driver_failure f("TSYNC_open", device, rc);
    if (access_refused(index, rc))
        f.set_hint(access_hint());
    return f;
}

board::~board()
{
    if (open_)
        TSYNC_close(handle_);
}

TSYNC_ERROR board::open(std::int32_t index) noexcept
{
    path_ = board_path(index);
    const TSYNC_ERROR rc = TSYNC_open(&handle_, path_.data());
    // open_ follows only this result, so after a failed open the destructor has nothing to close.
    open_ = rc == TSYNC_SUCCESS;
    return rc;
}

TSYNC_ERROR board::close() noexcept
{
    // Cleared before the call, so a failed close is never tried again by the destructor.
    open_ = false;
    return TSYNC_close(handle_);
}

void board::open_or_throw(std::int32_t index)
{
    if (const TSYNC_ERROR rc = open(index); rc != TSYNC_SUCCESS)
        throw open_failure(index, path(), rc);
}

void board::close_or_throw()
{
    if (const TSYNC_ERROR rc = close(); rc != TSYNC_SUCCESS)
        throw failed("TSYNC_close", rc);
}

driver_failure board::failed(const char *call, TSYNC_ERROR rc) const
{
    return driver_failure(call, path(), rc);
}

store_reading read_store(TSYNC_BoardHandle board) noexcept
{
    // The driver may fill a larger store record than ours: it gets twice
    // our size, aligned for any type.
    union {
        TimestampFifo fifo;
        alignas(std::max_align_t) unsigned char margin[2 * sizeof(TimestampFifo)];
    } store;
    // The count starts at a value no store can have, so that one the
    // driver left unwritten shows.
    store.fifo.count = UINT32_MAX;
    store_reading r;
    r.rc = TSYNC_HW_getTsData(board, 1, &store.fifo);
    // A count above TSYNC_FIFO_ENTRIES, including the untouched UINT32_MAX, leaves count empty
    // even when rc is success.
    if (r.rc == TSYNC_SUCCESS && store.fifo.count <= TSYNC_FIFO_ENTRIES)
        r.count = store.fifo.count;
    return r;
}

std::optional<std::uint32_t> drain(const board &b)
{
    const store_reading store = read_store(b.get());
    if (store.rc != TSYNC_SUCCESS)
        throw b.failed("TSYNC_HW_getTsData", store.rc);
    return store.count;
}

std::optional<BoardTime> first_stamp(const board &b)
{
    BoardTime stamp{};
    const TSYNC_ERROR rc = TSYNC_HW_getTsSingle(b.get(), 1, &stamp);
    if (rc != TSYNC_SUCCESS)
        throw b.failed("TSYNC_HW_getTsSingle", rc);
    // A zero day of year, outside the 1 to 366 a dated stamp carries, is read as an empty store.
    if (stamp.doy == 0)
        return std::nullopt;
    return stamp;
}

void print_open_failure(const char *name, const char *path, TSYNC_ERROR rc)
{
    std::printf("%s: !Could not open <%s> : rc <%d>\n", name, path, static_cast<int>(rc));
}

void print_close_failure(const char *name, const char *path, TSYNC_ERROR rc)
{
    std::printf("%s: error closing <%s> rc: <%d>\n", name, path, static_cast<int>(rc));
}

void print_driver_error(const char *text)
{
    std::printf("  Error: %s.\n", text);
}

} // namespace orvane::t0
