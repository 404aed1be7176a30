#include "host.hpp"

#include <unistd.h>

namespace orvane {

std::string host_name()
{
    // One byte kept for the NUL that a name of the buffer's full size lacks.
    char host[256] = "";
    if (::gethostname(host, sizeof host - 1) != 0)
        return "";
    return host;
}

} // namespace orvane
