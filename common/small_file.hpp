// Files in whole pieces: a small text file read whole, such as a
// configuration file or a file the package wrote itself, without letting
// what is found at its path (a pipe, a directory, a huge file) hold the
// program up; text written whole to a descriptor; and the name of a
// temporary file made beside another.
#ifndef ORVANE_COMMON_SMALL_FILE_HPP
#define ORVANE_COMMON_SMALL_FILE_HPP

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace orvane {

// Whether a symbolic link at the last component of a path is followed.
enum class links { followed, refused };

// The regular file at path, opened with flags (O_RDONLY, or O_RDWR and
// O_APPEND, say; never O_CREAT) and closed with the object; non-blocking,
// so that a pipe put there cannot hold the program up. Otherwise not ok():
// missing (nothing at the path), or the error: the system's text, "not a
// regular file", or, where links are refused, "a symbolic link, not
// followed".
class regular_file {
  public:
    explicit regular_file(const std::string &path, int flags = O_RDONLY, links l = links::followed);
    ~regular_file();
    regular_file(const regular_file &) = delete;
    regular_file &operator=(const regular_file &) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The descriptor, the caller's to close from now on.
    int release();
    const struct stat &status() const { return status_; }
    bool missing() const { return open_errno_ == ENOENT; }
    // The errno of an open that failed; 0 when it opened (even where the
    // file then was no regular file).
    int open_errno() const { return open_errno_; }
    const std::string &error() const { return error_; }

  private:
    int fd_ = -1;
    struct stat status_{};
    int open_errno_ = 0;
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

// The name of a temporary file beside a file whose last component is base:
// "." base "." and the six characters that the caller adds, base shortened
// so that the whole stays a valid name (NAME_MAX) however long base is. The
// leading dot keeps it out of readers that take only some names (the node
// exporter's "*.prom").
std::string temporary_stem(std::string_view base);
inline constexpr std::size_t temporary_suffix = 6;

} // namespace orvane

#endif
