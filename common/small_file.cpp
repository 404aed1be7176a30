#include "small_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

regular_file::regular_file(const std::string &path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
{
    if (fd_ < 0) {
        missing_ = errno == ENOENT;
        if (!missing_)
            error_ = std::strerror(errno);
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
