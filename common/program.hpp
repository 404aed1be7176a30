// The frame of the newer programs (brdoffset, zerosurvey, tsyncemu, mbemu):
// how a run's outcome becomes its exit status and its words on standard
// error, the same in all of them.
#ifndef ORVANE_COMMON_PROGRAM_HPP
#define ORVANE_COMMON_PROGRAM_HPP

#include <functional>
#include <string_view>

namespace orvane {

// Runs body and gives its status, with SIGPIPE ignored so that a vanished
// reader of standard output is a failed write, not a kill. A usage_error
// gives report_usage_error's two lines and usage_status; any other error
// "NAME: WHY", and "NAME: HINT" after it for a failure with a hint, and
// status 1; output that did not reach standard output
// "NAME: cannot write standard output: REASON" and status 1.
int run_program(std::string_view name, const std::function<int()> &body);

} // namespace orvane

#endif
