// The PC clock's NTP state, as the kernel keeps it, belongs to the whole
// machine: it differs from machine to machine (an NTP daemon or none), and
// the serial test of it sets it for the whole machine while it runs. So
// that what the programs print in every other test does not depend on it,
// they run with that state unreadable, as a sandbox that refuses
// adjtimex(2) leaves it: a seccomp filter on the test process, which every
// program it starts inherits, makes adjtimex and clock_adjtime fail with
// EPERM. testsupport::run() sets it before the first program starts.
#ifndef ORVANE_TESTSUPPORT_PC_CLOCK_PIN_HPP
#define ORVANE_TESTSUPPORT_PC_CLOCK_PIN_HPP

namespace testsupport {

// Sets the filter for the whole process, once, unless the process took the
// kernel's state first. Throws std::runtime_error when it cannot be set.
void pin_pc_clock_state();

// For a test of the kernel's state itself: the programs of this process
// read and change the kernel's. Throws std::runtime_error when the filter
// is set already.
void use_kernel_pc_clock_state();

} // namespace testsupport

#endif
