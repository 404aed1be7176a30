/*
 * Runs the open, read, close cycles on board 0 and turns their return codes into failures, printed
 * lines or a caller's out-parameters. The cycle functions never throw; each keeps every return
 * code in its result. failure() then looks at the codes in call order (open, read, close) and
 * reports the first that failed, so a close code only counts once the earlier steps succeeded.
 */
#include "cycles.hpp"

#include <cstdio>

namespace orvane::t0 {
namespace {

// HW_GetTsSingle names itself in its open and close messages, whichever
// program called it: fixed, users and their scripts read these lines.
constexpr const char *message_name = "HW_GetTsSingle";

// The board path is rebuilt from cycle_board on each call, so every message names the same device.
driver_failure failed(const char *call, TSYNC_ERROR rc, const char *text = nullptr)
{
    return driver_failure(call, board_path(cycle_board).data(), rc, text);
}

} // namespace

std::optional<driver_failure> drain_cycle::failure() const
{
    // Open comes first because after a refused open read_rc and close_rc keep their TSYNC_SUCCESS
    // defaults and would report nothing wrong.
    if (!opened())
        return open_failure(cycle_board, board_path(cycle_board).data(), open_rc);
    if (read_rc != TSYNC_SUCCESS)
        return failed("TSYNC_HW_getTsData", read_rc);
    if (close_rc != TSYNC_SUCCESS)
        return failed("TSYNC_close", close_rc);
    return std::nullopt;
}

drain_cycle drain_board() noexcept
{
    drain_cycle c;
    board b;
    c.open_rc = b.open(cycle_board);
    if (c.open_rc != TSYNC_SUCCESS)
        return c;
    // The close runs whatever the read returned, so the board is released even after a failed
    // read; count is copied as read_store left it.
    const store_reading store = read_store(b.get());
    c.read_rc = store.rc;
    c.count = store.count;
    c.close_rc = b.close();
    return c;
}

std::optional<driver_failure> read_cycle::failure() const
{
    if (!opened())
        return open_failure(cycle_board, board_path(cycle_board).data(), open_rc);
    // read() already implies opened(); when the driver gave no text for the code, the message
    // falls back to no_driver_text.
    if (!read())
        return failed("TSYNC_HW_getTsSingle", read_rc, read_text ? read_text : no_driver_text);
    if (close_rc != TSYNC_SUCCESS)
        return failed("TSYNC_close", close_rc);
    return std::nullopt;
}

read_cycle read_board() noexcept
{
    read_cycle r;
    board b;
    r.open_rc = b.open(cycle_board);
    if (r.open_rc != TSYNC_SUCCESS)
        return r;
    // The stamp lands directly in r.stamp. On failure its text is fetched at once, while the board
    // is still open.
    r.read_rc = TSYNC_HW_getTsSingle(b.get(), 1, &r.stamp);
    if (r.read_rc != TSYNC_SUCCESS)
        r.read_text = tsync_strerror(r.read_rc);
    // A failing close after a failed read changes nothing: the read's
    // failure stands.
    r.close_rc = b.close();
    return r;
}

void print_read(const read_cycle &r)
{
    const board_path_text path = board_path(cycle_board);
    if (!r.opened()) {
        print_open_failure(message_name, path.data(), r.open_rc);
        return;
    }
    if (!r.read()) {
        // A driver that gave no text prints "(null)" rather than passing a null pointer to printf.
        print_driver_error(r.read_text ? r.read_text : "(null)");
        return;
    }
    // Day 0 alone means an empty store.
    if (r.stamp.doy != 0)
        std::printf("  %03u, %04u %02u:%02u:%02u.%09u, %s\n", static_cast<unsigned>(r.stamp.doy),
                    static_cast<unsigned>(r.stamp.year), static_cast<unsigned>(r.stamp.hour),
                    static_cast<unsigned>(r.stamp.minute), static_cast<unsigned>(r.stamp.second),
                    static_cast<unsigned>(r.stamp.ns), r.stamp.sync != 0 ? "Sync" : "No Sync");
    else
        std::printf("TSYNC_BoardHandle :  No data\n");
    // Reached only after a successful read, so after a failed read the close message is never
    // printed, even when the close failed.
    if (r.close_rc != TSYNC_SUCCESS)
        print_close_failure(message_name, path.data(), r.close_rc);
}

void hand_out(const read_cycle &r, std::uint8_t *valid, std::uint32_t *year, std::uint32_t *doy, std::uint32_t *hour,
              std::uint32_t *minute, std::uint32_t *second, std::uint32_t *ns) noexcept
{
    *valid = 0;
    // valid is zeroed first; the other out-parameters keep whatever the caller held until a read
    // succeeds.
    if (!r.read())
        return;
    // An empty store (day 0) hands out the fixed no-data stamp. valid can still be 1 here, because
    // it reflects only the read and the close.
    const bool stamp = r.stamp.doy != 0;
    *year = stamp ? r.stamp.year : 1971;
    *doy = stamp ? r.stamp.doy : 60;
    *hour = stamp ? r.stamp.hour : 0;
    *minute = stamp ? r.stamp.minute : 0;
    *second = stamp ? r.stamp.second : 0;
    *ns = stamp ? r.stamp.ns : 0;
    *valid = r.valid() ? 1 : 0;
}

} // namespace orvane::t0
