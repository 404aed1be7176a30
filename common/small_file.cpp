#include "small_file.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvane {

regular_file::regular_file(const std::string &path, int flags, links l)
    : fd_(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (l == links::refused ? O_NOFOLLOW : 0)))
{
    if (fd_ < 0) {
        const int code = errno;
        open_errno_ = code;
        if (missing())
            return;
        // A link refused (ELOOP), or a pipe or socket that a non-blocking
        // open for writing refuses (ENXIO): said as what they are.
        struct stat st {};
        if (((code == ELOOP && l == links::refused) || code == ENXIO) && ::lstat(path.c_str(), &st) == 0 &&
            !S_ISREG(st.st_mode))
            error_ = S_ISLNK(st.st_mode) ? "a symbolic link, not followed" : "not a regular file";
        else
            error_ = std::strerror(code);
        return;
    }
    if (::fstat(fd_, &status_) != 0)
        error_ = std::strerror(errno);
    else if (S_ISDIR(status_.st_mode))
        error_ = std::strerror(EISDIR);
    else if (!S_ISREG(status_.st_mode))
        error_ = "not a regular file";
    else
        return;
    ::close(fd_);
    fd_ = -1;
}

regular_file::~regular_file()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int regular_file::release()
{
    return std::exchange(fd_, -1);
}

std::string temporary_stem(std::string_view base)
{
    const std::size_t room = NAME_MAX - 2 - temporary_suffix;
    std::string stem = ".";
    stem += base.substr(0, room);
    return stem + ".";
}

int write_all(int fd, std::string_view text) noexcept
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

small_file read_small_file(const std::string &path, std::size_t limit)
{
    small_file f;
    const auto failed = [&](std::string why) {
        f.text.clear();
        f.error = std::move(why);
        return f;
    };
    const regular_file file(path);
    if (!file.ok()) {
        f.missing = file.missing();
        return failed(file.error());
    }
    const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    if (static_cast<std::size_t>(file.status().st_size) > limit)
        return failed(too_large);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(std::strerror(errno));
        if (n == 0)
            return f;
        f.text.append(buffer, static_cast<std::size_t>(n));
        // A file growing while read is cut where the limit says.
        if (f.text.size() > limit)
            return failed(too_large);
    }
}

} // namespace orvane
