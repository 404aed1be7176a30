// An open file descriptor with one owner: closed when the owner goes out of
// scope, unless released first. A close whose result counts (the last step
// of a write) is made with close() and checked by the caller.
#ifndef ORVANE_COMMON_DESCRIPTOR_HPP
#define ORVANE_COMMON_DESCRIPTOR_HPP

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace orvane {

class descriptor {
  public:
    descriptor() noexcept = default;
    explicit descriptor(int fd) noexcept : fd_(fd) {}
    ~descriptor() { reset(); }
    descriptor(descriptor &&other) noexcept : fd_(other.release()) {}
    descriptor &operator=(descriptor &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    // Closes the descriptor held, if any, keeping errno, and holds fd.
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            const int code = errno;
            ::close(fd_);
            errno = code;
        }
        fd_ = fd;
    }
    // No longer ours to close.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes it now: false, errno set, when the close failed.
    bool close() noexcept { return ::close(release()) == 0; }

  private:
    int fd_ = -1;
};

} // namespace orvane

#endif
