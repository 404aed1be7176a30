#include "t0record.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_time.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "json.hpp"
#include "orvane_version.h"

namespace t0record {
namespace {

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

std::optional<std::string> maybe_utf8(const std::optional<std::string> &s)
{
    if (!s)
        return std::nullopt;
    return utf8(*s);
}

std::optional<std::int64_t> difference(std::optional<std::int64_t> a, std::optional<std::int64_t> b)
{
    if (!a || !b)
        return std::nullopt;
    return *a - *b;
}

} // namespace

const char *word(outcome o) noexcept
{
    // The words are literals, so each view ends in a NUL.
    return orvane::t0_record::outcome_words[static_cast<std::size_t>(o)].data();
}

std::optional<std::int64_t> t0_ns(const facts &f)
{
    if (!f.board || f.board->day_of_year == 0)
        return std::nullopt;
    const tsync::board_fields &b = *f.board;
    const BoardTime t{b.year, b.day_of_year, b.hour, b.minute, b.second, b.nanoseconds, b.sync};
    try {
        return timing::board_instant(t, timing::zone::utc);
    } catch (const orvane::failure &) {
        return std::nullopt;
    }
}

std::string line(const facts &f)
{
    const std::optional<std::int64_t> t0 = t0_ns(f);
    const bool stamp = f.board && f.board->day_of_year != 0;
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
    timing::json_object board;
    if (f.board)
        board.number("year", f.board->year)
            .number("day_of_year", f.board->day_of_year)
            .number("hour", f.board->hour)
            .number("minute", f.board->minute)
            .number("second", f.board->second)
            .number("nanoseconds", f.board->nanoseconds)
            .number("sync", f.board->sync);

    timing::json_object o;
    o.instant("time", f.time_ns)
        .text("user", utf8(f.user))
        .number("uid", f.uid)
        .text("host", utf8(f.host))
        .text("version", ORVANE_VERSION "-" ORVANE_RELEASE)
        .text("address", utf8(f.address))
        .text("file", maybe_utf8(f.file))
        .number("status", f.status)
        .text("outcome", word(f.result))
        .text("error", maybe_utf8(f.error))
        .instant("t0", t0)
        .number("t0_uncertainty_ns", t0 ? std::optional<std::int64_t>(timing::board_resolution_ns) : std::nullopt)
        .flag("sync", stamp ? std::optional<bool>(f.board->sync != 0) : std::nullopt);
    if (f.board)
        o.object("board", board);
    else
        o.text("board", std::nullopt);
    o.number("stale", f.stale ? std::optional<std::int64_t>(*f.stale) : std::nullopt)
        .instant("pc", f.pc_ns)
        .instant("tx", f.tx_ns)
        .number("pc_uncertainty_ns", pc_uncertainty)
        .number("offset_ns", offset)
        .number("uncertainty_ns", uncertainty)
        .number("latency_ns", latency);
    return o.str() + "\n";
}

void identify(facts &f)
{
    f.time_ns = orvane::realtime_ns();
    const uid_t uid = ::getuid();
    f.uid = uid;
    f.user = std::to_string(uid);
    if (const passwd *p = ::getpwuid(uid))
        f.user = p->pw_name;
    char host[256] = "";
    if (::gethostname(host, sizeof host - 1) == 0)
        f.host = host;
}

std::string append(const std::string &path, std::string_view text)
{
    // 0664 exactly, whatever the umask, so that a group directory serves a
    // whole lab; O_CREAT on every open, so that the kernel judges an
    // existing file as it judges any other open that may create.
    const mode_t mask = ::umask(0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0664);
    const int open_errno = errno;
    ::umask(mask);
    if (fd < 0)
        return std::strerror(open_errno);
    // One write: runs side by side interleave only as whole lines.
    const ssize_t n = ::write(fd, text.data(), text.size());
    const int write_errno = errno;
    const int closed = ::close(fd);
    if (n < 0)
        return std::strerror(write_errno);
    if (static_cast<std::size_t>(n) != text.size())
        return "only " + std::to_string(n) + " of " + std::to_string(text.size()) + " bytes written";
    if (closed != 0)
        return std::strerror(errno);
    return "";
}

} // namespace t0record
