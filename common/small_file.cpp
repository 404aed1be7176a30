/*
 * Opens a path only when a regular file is there, and reads such a file whole under a size limit.
 * open_regular opens non-blocking and close-on-exec, turns a missing file into none and every
 * other failure into file_refused, then judges the type of what it actually opened with fstat.
 * read_small_file builds on it: it rejects a file by the size fstat reported, and again as bytes
 * arrive, since the file may grow between the two checks.
 */
#include "small_file.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvane {

std::optional<regular_file> open_regular(const std::string &path, int flags, links l)
{
    regular_file file;
    // O_NONBLOCK keeps an open of a FIFO from waiting for a peer. O_NOFOLLOW is added only when
    // links are refused, so that a final symbolic link fails with ELOOP.
    file.fd.reset(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (l == links::refused ? O_NOFOLLOW : 0)));
    if (!file.fd.valid()) {
        const int code = errno;
        if (code == ENOENT)
            return std::nullopt;
        // A link refused (ELOOP), or a pipe or socket that a non-blocking
        // open for writing refuses (ENXIO): said as what they are.
        struct stat st {};
        if (((code == ELOOP && l == links::refused) || code == ENXIO) && ::lstat(path.c_str(), &st) == 0 &&
            !S_ISREG(st.st_mode))
            throw file_refused(S_ISLNK(st.st_mode) ? "a symbolic link, not followed" : "not a regular file", code);
        throw file_refused(std::strerror(code), code);
    }
    // A directory or a device can open successfully, so the type is judged on the opened
    // descriptor and not on an earlier lookup of the path.
    if (::fstat(file.fd.get(), &file.status) != 0)
        throw file_refused(std::strerror(errno), 0);
    if (S_ISDIR(file.status.st_mode))
        throw file_refused(std::strerror(EISDIR), 0);
    if (!S_ISREG(file.status.st_mode))
        throw file_refused("not a regular file", 0);
    return file;
}

std::optional<std::string> read_small_file(const std::string &path, std::size_t limit)
{
    const std::optional<regular_file> file = open_regular(path);
    if (!file)
        return std::nullopt;
    const auto too_large = [limit] { return failure("larger than " + std::to_string(limit) + " bytes"); };
    if (static_cast<std::size_t>(file->status.st_size) > limit)
        throw too_large();
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file->fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw file_refused(std::strerror(errno), errno);
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        // A file growing while read is cut where the limit says.
        if (text.size() > limit)
            throw too_large();
    }
}

} // namespace orvane
