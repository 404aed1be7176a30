// For programs that may be started with standard input, output or error
// closed: the next file they open (the board, a socket, the T0 file) would
// take that descriptor, and lines printed for the user would go there.
// /dev/null read-only holds the place: writing to it fails, as writing to
// a closed descriptor does.
#ifndef ORVANE_STANDARD_DESCRIPTORS_HPP
#define ORVANE_STANDARD_DESCRIPTORS_HPP

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "errors.hpp"

namespace orvane {

// Descriptors 0 to 2, where closed, held on /dev/null; false, with errno
// set, when one cannot be.
inline bool hold_standard_descriptors() noexcept
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDONLY) != fd)
            return false;
    return true;
}

// The same for a program whose failures are errors: throws failure
// "cannot hold the standard descriptors: REASON".
inline void hold_standard_descriptors_or_fail()
{
    if (!hold_standard_descriptors())
        throw failure(std::string("cannot hold the standard descriptors: ") + std::strerror(errno));
}

} // namespace orvane

#endif
