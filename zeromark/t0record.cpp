#include "t0record.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_time.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "json.hpp"
#include "orvane_version.h"
#include "small_file.hpp"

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

// A text whose JSON form would take more than this keeps its two ends, so
// that the five texts of a line (user, host, address, file, error) and its
// other fields stay well within what a reader takes.
constexpr std::size_t text_limit = 8192;
static_assert(5 * (text_limit + 64) + 4096 < orvane::t0_record::max_line);

bool continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// s (UTF-8) as it goes into the line: unchanged when its JSON form fits
// text_limit, else its beginning and its end, whole characters some 4 KiB
// of JSON each, with "[... N bytes left out ...]" between them.
std::string fit(const std::string &s)
{
    std::size_t size = 0;
    for (const char c : s)
        size += timing::escaped(c).size();
    if (size <= text_limit)
        return s;
    const std::size_t half = (text_limit - 64) / 2;
    std::size_t head = 0;
    for (std::size_t used = 0; head < s.size(); ++head) {
        used += timing::escaped(s[head]).size();
        if (used > half)
            break;
    }
    while (head > 0 && continuation(s[head]))
        --head;
    std::size_t tail = s.size();
    for (std::size_t used = 0; tail > head; --tail) {
        used += timing::escaped(s[tail - 1]).size();
        if (used > half)
            break;
    }
    while (tail < s.size() && continuation(s[tail]))
        ++tail;
    return s.substr(0, head) + "[... " + std::to_string(tail - head) + " bytes left out ...]" + s.substr(tail);
}

std::string text_of(const std::string &s)
{
    return fit(utf8(s));
}

std::optional<std::string> maybe_text(const std::optional<std::string> &s)
{
    if (!s)
        return std::nullopt;
    return text_of(*s);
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
        .text("user", text_of(f.user))
        .number("uid", f.uid)
        .text("host", text_of(f.host))
        .text("version", ORVANE_VERSION "-" ORVANE_RELEASE)
        .text("address", text_of(f.address))
        .text("file", maybe_text(f.file))
        .number("status", f.status)
        .text("outcome", word(f.result))
        .text("error", maybe_text(f.error))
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

namespace {

// Appends text to the record open at fd (of size bytes) with one write,
// after a line end where the record does not end in one (a write cut short
// by a full disk), so that the new line stays whole. A run appending
// meanwhile may leave an empty line, which readers pass over. fd is
// closed. The reason when that fails; empty when it worked.
std::string append_to(int fd, off_t size, std::string_view text)
{
    std::string line;
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n')
        line = "\n";
    line += text;
    // One write: runs side by side interleave only as whole lines.
    const ssize_t n = ::write(fd, line.data(), line.size());
    const int write_errno = errno;
    const int closed = ::close(fd);
    if (n < 0)
        return std::strerror(write_errno);
    if (static_cast<std::size_t>(n) != line.size())
        return "only " + std::to_string(n) + " of " + std::to_string(line.size()) + " bytes written";
    if (closed != 0)
        return std::strerror(errno);
    return "";
}

} // namespace

std::string append(const std::string &path, std::string_view text)
{
    // Any member of the group may put something at the record's name: a
    // link is never followed, and only a regular file is written, opened
    // without blocking (a pipe would hold the run up).
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Read too, for the record's last byte; a record the user may only
        // write is appended to as it ends.
        std::optional<orvane::regular_file> record;
        record.emplace(path, O_RDWR | O_APPEND, orvane::links::refused);
        if (record->open_errno() == EACCES)
            record.emplace(path, O_WRONLY | O_APPEND, orvane::links::refused);
        if (record->ok())
            return append_to(record->release(), record->status().st_size, text);
        if (!record->missing())
            return record->error();
        // A missing record is made here, and nothing else: without O_CREAT
        // on an existing file, the kernel's fs.protected_regular lets every
        // member of the group append to a record that another member made
        // in the sticky group directory. 0664 exactly, whatever the umask,
        // so that a group directory serves a whole lab.
        const mode_t mask = ::umask(0);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0664);
        const int open_errno = errno;
        ::umask(mask);
        if (fd >= 0)
            return append_to(fd, 0, text);
        // EEXIST: another run made it meanwhile; it is opened as it is.
        if (open_errno != EEXIST)
            return std::strerror(open_errno);
    }
    return "made and removed again by others meanwhile";
}

} // namespace t0record
