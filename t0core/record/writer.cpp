// The record's line of one run, as t0record(5) gives it.
#include <pwd.h>
#include <unistd.h>

#include "board_library.hpp"
#include "board_time.hpp"
#include "clock.hpp"
#include "clock_json.hpp"
#include "host.hpp"
#include "json.hpp"
#include "line.hpp"
#include "orvane_version.h"

namespace orvane::record {
namespace {

// A text whose JSON form would take more than this keeps its two ends, so
// that the five texts of a line (user, host, address, file, error) and its
// other fields stay well within what a reader takes.
constexpr std::size_t text_limit = 8192;
static_assert(5 * (text_limit + 64) + 4096 < max_line);

bool continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// Arguments and names are bytes; JSON text is UTF-8. A byte that does not
// belong to a well-formed sequence becomes U+FFFD, so the line always parses.
std::string utf8(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t low = 0;
        if (b < 0x80) {
            out += s[i++];
            continue;
        }
        if (b >= 0xc2 && b <= 0xdf) {
            n = 1;
            low = 0x80;
        } else if (b >= 0xe0 && b <= 0xef) {
            n = 2;
            low = 0x800;
        } else if (b >= 0xf0 && b <= 0xf4) {
            n = 3;
            low = 0x10000;
        }
        bool ok = n > 0 && i + n < s.size();
        std::uint32_t cp = n == 1 ? b & 0x1fU : n == 2 ? b & 0x0fU : b & 0x07U;
        for (std::size_t k = 1; ok && k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c & 0xc0) == 0x80;
            cp = (cp << 6) | (c & 0x3fU);
        }
        // No overlong form, no surrogate, nothing beyond U+10FFFF.
        ok = ok && cp >= low && !(cp >= 0xd800 && cp <= 0xdfff) && cp <= 0x10ffff;
        if (ok) {
            out.append(s.substr(i, n + 1));
            i += n + 1;
        } else {
            out += "\xef\xbf\xbd";
            ++i;
        }
    }
    return out;
}

// s (UTF-8) as it goes into the line: unchanged when its JSON form fits
// text_limit, else its beginning and its end, whole characters some 4 KiB
// of JSON each, with "[... N bytes left out ...]" between them.
std::string fit(const std::string &s)
{
    std::size_t size = 0;
    for (const char c : s)
        size += json::escaped_size(c);
    if (size <= text_limit)
        return s;
    const std::size_t half = (text_limit - 64) / 2;
    std::size_t head = 0;
    for (std::size_t used = 0; head < s.size(); ++head) {
        used += json::escaped_size(s[head]);
        if (used > half)
            break;
    }
    while (head > 0 && continuation(s[head]))
        --head;
    std::size_t tail = s.size();
    for (std::size_t used = 0; tail > head; --tail) {
        used += json::escaped_size(s[tail - 1]);
        if (used > half)
            break;
    }
    while (tail < s.size() && continuation(s[tail]))
        ++tail;
    return s.substr(0, head) + "[... " + std::to_string(tail - head) + " bytes left out ...]" + s.substr(tail);
}

json::value text(const std::string &s)
{
    return fit(utf8(s));
}

json::value text(const std::optional<std::string> &s)
{
    return s ? text(*s) : json::value(nullptr);
}

std::optional<std::int64_t> difference(std::optional<std::int64_t> a, std::optional<std::int64_t> b)
{
    if (!a || !b)
        return std::nullopt;
    return *a - *b;
}

// The board's stamp as an instant: its fields read as UTC, exact to the
// nanosecond; none without a stamp or for fields no instant has.
std::optional<std::int64_t> t0_ns(const facts &f)
{
    if (!f.board || f.board->doy == 0)
        return std::nullopt;
    try {
        return civil::ns_of(t0::board_instant(*f.board, t0::zone::utc));
    } catch (const failure &) {
        return std::nullopt;
    }
}

} // namespace

void identify(facts &f)
{
    f.time_ns = realtime_ns();
    const uid_t uid = ::getuid();
    f.uid = uid;
    f.user = std::to_string(uid);
    if (const passwd *p = ::getpwuid(uid))
        f.user = p->pw_name;
    f.host = host_name();
    f.emulated = t0::emulated_board();
}

std::string line_of(const facts &f)
{
    const std::optional<std::int64_t> t0 = t0_ns(f);
    const bool stamp = f.board && f.board->doy != 0;
    // The send dated on the wire: by the transmit stamp where the kernel
    // gave one, else by the reading once the send had returned.
    const std::optional<std::int64_t> pc_uncertainty =
        f.tx_ns ? difference(f.tx_ns, f.pc_ns) : difference(f.after_ns, f.pc_ns);
    std::optional<std::int64_t> offset, uncertainty, latency;
    if (f.offset) {
        offset = f.offset->offset_ns;
        uncertainty = f.offset->uncertainty_ns;
        // The T0 instant on the PC clock, minus the command leaving the PC.
        latency = difference(difference(t0, offset), f.tx_ns ? f.tx_ns : f.pc_ns);
    }

    json::value o = json::value::object();
    json::put_instant(o, "time", f.time_ns);
    o["user"] = text(f.user);
    o["uid"] = f.uid;
    o["host"] = text(f.host);
    o["emulated"] = f.emulated;
    o["version"] = ORVANE_VERSION "-" ORVANE_RELEASE;
    o["address"] = text(f.address);
    o["file"] = text(f.file);
    o["status"] = f.status;
    o["outcome"] = word(f.result);
    o["error"] = text(f.error);
    json::put_instant(o, "t0", t0);
    o["t0_uncertainty_ns"] = json::nullable(t0 ? std::optional(t0::board_resolution_ns) : std::nullopt);
    o["sync"] = json::nullable(stamp ? std::optional(f.board->sync != 0) : std::nullopt);
    if (f.board) {
        const BoardTime &b = *f.board;
        o["board"] = {{"year", b.year},     {"day_of_year", b.doy}, {"hour", b.hour},    {"minute", b.minute},
                      {"second", b.second}, {"nanoseconds", b.ns},  {"sync", b.sync}};
    } else {
        o["board"] = nullptr;
    }
    o["stale"] = json::nullable(f.stale);
    json::put_instant(o, "pc", f.pc_ns);
    json::put_instant(o, "tx", f.tx_ns);
    o["pc_uncertainty_ns"] = json::nullable(pc_uncertainty);
    o["offset_ns"] = json::nullable(offset);
    o["uncertainty_ns"] = json::nullable(uncertainty);
    o["latency_ns"] = json::nullable(latency);
    // Both dates against true time, and the clocks judged.
    t0::put_pc_clock(o, f.pc_clock);
    t0::put_bound(o, "t0", t0 ? std::optional(t0::board_bound(f.board->sync != 0, f.accuracy)) : std::nullopt);
    t0::put_bound(o, "pc", f.pc_clock ? std::optional(t0::pc_bound(*f.pc_clock)) : std::nullopt);
    t0::put_judgement(o, f.clocks);
    return json::line(o) + "\n";
}

} // namespace orvane::record
