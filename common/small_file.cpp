#include "small_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

small_file read_small_file(const std::string &path, std::size_t limit)
{
    small_file f;
    const auto failed = [&](std::string why) {
        f.text.clear();
        f.error = std::move(why);
        return f;
    };
    // Non-blocking, so that a pipe put there cannot hold the run up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        f.missing = errno == ENOENT;
        return failed(f.missing ? "" : std::strerror(errno));
    }
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } guard{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return failed(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return failed(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode))
        return failed("not a regular file");
    const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    if (static_cast<std::size_t>(st.st_size) > limit)
        return failed(too_large);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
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
