// Whether what a program printed reached its standard output. stdio forgets
// the cause of a failed write; this keeps the first one.
#ifndef ORVANE_COMMON_OUTPUT_HPP
#define ORVANE_COMMON_OUTPUT_HPP

namespace orvane {

// Flushes standard output; false when anything written so far failed.
bool flush_stdout() noexcept;
// Flushes standard output: 0 when everything written reached it, else the
// errno of the first failure (EIO where the cause is unknown).
int stdout_error() noexcept;
// The same, then closes standard output, whose close may fail too.
int close_stdout() noexcept;

// Throws failure "cannot write standard output: REASON" when anything
// written so far did not reach standard output.
void check_stdout();
// The exit status of a program that reports through its status alone (the
// board tools, pkgabout): status when everything written reached standard
// output and it closed, else 1.
int checked_exit(int status) noexcept;

} // namespace orvane

#endif
