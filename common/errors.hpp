// The two ways a run of one of the programs ends early: a command line that
// cannot be run, and a run that cannot go on. what() says why, in words for
// the user after "PROGRAM: ".
#ifndef ORVANE_COMMON_ERRORS_HPP
#define ORVANE_COMMON_ERRORS_HPP

#include <stdexcept>

namespace orvane {

class usage_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace orvane

#endif
