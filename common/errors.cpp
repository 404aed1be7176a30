/*
 * Joins what and strerror(code) with ": ", or uses strerror's text alone when what is empty.
 */
#include "errors.hpp"

#include <cstring>

namespace orvane {

system_failure::system_failure(const std::string &what, int code)
    : failure(what.empty() ? std::string(std::strerror(code)) : what + ": " + std::strerror(code)), code_(code)
{
}

} // namespace orvane
