// The machine's name, as the record and the pictures name it.
#ifndef ORVANE_COMMON_HOST_HPP
#define ORVANE_COMMON_HOST_HPP

#include <string>

namespace orvane {

// The host name (gethostname); empty where the system gives none.
std::string host_name();

} // namespace orvane

#endif
