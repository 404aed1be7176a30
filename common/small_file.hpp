// A small text file read whole, such as a configuration file or a file the
// package wrote itself, without letting what is found at its path (a pipe,
// a directory, a huge file) hold the program up.
#ifndef ORVANE_COMMON_SMALL_FILE_HPP
#define ORVANE_COMMON_SMALL_FILE_HPP

#include <cstddef>
#include <string>

namespace orvane {

struct small_file {
    std::string text;
    bool missing = false; // no file at the path
    std::string error;    // why it could not be read, in words; empty when it was
};

// The whole of the regular file at path, at most limit bytes. Otherwise
// missing, or the error: the system's text, "not a regular file", or
// "larger than LIMIT bytes".
small_file read_small_file(const std::string &path, std::size_t limit);

} // namespace orvane

#endif
