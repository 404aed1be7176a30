// How the package's own code reports an error: it throws a failure, whose
// what() says why in words for the user after "PROGRAM: ". A command line
// that cannot be run is a usage_error; a failed system call keeps its errno
// (system_failure), for callers that decide by it; a failure the user can
// do something about carries a hint. The C interfaces turn failures into
// their return codes at the boundary.
#ifndef ORVANE_COMMON_ERRORS_HPP
#define ORVANE_COMMON_ERRORS_HPP

#include <stdexcept>
#include <string>

namespace orvane {

class failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    // What the user can do about it, for a line of its own after the
    // report ("PROGRAM: HINT"); empty when there is nothing to say.
    const std::string &hint() const noexcept { return hint_; }
    void set_hint(std::string hint) { hint_ = std::move(hint); }

  private:
    std::string hint_;
};

class usage_error : public failure {
  public:
    using failure::failure;
};

// "WHAT: the system's text for code", or the text alone for no WHAT.
class system_failure : public failure {
  public:
    system_failure(const std::string &what, int code);
    int code() const noexcept { return code_; }

  private:
    int code_;
};

} // namespace orvane

#endif
