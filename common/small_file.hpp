// Files in whole pieces: a small text file read whole, such as a
// configuration file or a file the package wrote itself, without letting
// what is found at its path (a pipe, a directory, a huge file) hold the
// program up; and text written whole to a descriptor.
#ifndef ORVANE_COMMON_SMALL_FILE_HPP
#define ORVANE_COMMON_SMALL_FILE_HPP

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace orvane {

// The regular file at path, open for reading (closed with the object);
// non-blocking, so that a pipe put there cannot hold the program up.
// Otherwise not ok(): missing (no file at the path), or the error: the
// system's text, or "not a regular file".
class regular_file {
  public:
    explicit regular_file(const std::string &path);
    ~regular_file();
    regular_file(const regular_file &) = delete;
    regular_file &operator=(const regular_file &) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const struct stat &status() const { return status_; }
    bool missing() const { return missing_; }
    const std::string &error() const { return error_; }

  private:
    int fd_ = -1;
    struct stat status_{};
    bool missing_ = false;
    std::string error_;
};

struct small_file {
    std::string text;
    bool missing = false; // no file at the path
    std::string error;    // why it could not be read, in words; empty when it was
};

// The whole of the regular file at path, at most limit bytes. Otherwise
// missing, or the error: the system's text, "not a regular file", or
// "larger than LIMIT bytes".
small_file read_small_file(const std::string &path, std::size_t limit);

// Writes all of text to fd, past interrupted and partial writes: 0, or the
// errno of the write that failed (EIO for one that wrote nothing).
int write_all(int fd, std::string_view text) noexcept;

} // namespace orvane

#endif
