// For programs that may be started with standard input, output or error
// closed: the next file they open (the board, a socket, the T0 file) would
// take that descriptor, and lines printed for the user would go there.
// /dev/null read-only holds the place: writing to it fails, as writing to
// a closed descriptor does.
#ifndef ORVANE_STANDARD_DESCRIPTORS_HPP
#define ORVANE_STANDARD_DESCRIPTORS_HPP

#include <fcntl.h>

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

} // namespace orvane

#endif
