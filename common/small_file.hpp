// Opening a file that someone else may have put at a path: only a regular
// file is taken, without letting what is found there (a pipe, a device, a
// link where links are refused) hold the program up or steer it; and a
// small text file read whole, such as a configuration file or a file the
// package wrote itself.
#ifndef ORVANE_COMMON_SMALL_FILE_HPP
#define ORVANE_COMMON_SMALL_FILE_HPP

#include <cstddef>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "descriptor.hpp"
#include "errors.hpp"

namespace orvane {

// Whether a symbolic link at the last component of a path is followed.
enum class links { followed, refused };

// A regular file, open.
struct regular_file {
    descriptor fd;
    struct stat status {};
};

// Why a file at a path was not taken: "a symbolic link, not followed",
// "not a regular file", or the system's text; the errno of the open where
// that failed (0 where it opened something else).
class file_refused : public failure {
  public:
    file_refused(const std::string &why, int code) : failure(why), code_(code) {}
    int code() const noexcept { return code_; }

  private:
    int code_;
};

// The regular file at path, opened with flags (O_RDONLY, or O_RDWR and
// O_APPEND, say; never O_CREAT), non-blocking; none when nothing is at the
// path. Throws file_refused for anything else.
std::optional<regular_file> open_regular(const std::string &path, int flags = O_RDONLY,
                                         links l = links::followed);

// The whole of the regular file at path; none when nothing is there.
// Throws file_refused, or failure "larger than LIMIT bytes".
std::optional<std::string> read_small_file(const std::string &path, std::size_t limit);

} // namespace orvane

#endif
