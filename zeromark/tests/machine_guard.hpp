// What puts the machine back as a test found it, however the test ends.
//
// A test that changes the machine for a while (a kernel setting under
// /proc/sys, the kernel's NTP state of the PC clock, a user or a group)
// tells its guard how to undo each change
// before it makes it, undoes the change itself when it is done with it, and
// then tells the guard so. The guard is a program of its own
// (machine_guard), started once per test process, in a session of its own
// and outside the test's process tree: neither a kill of the test and its
// children at ctest's timeout nor a kill of the test's whole process group
// reaches it. When the test process ends in any way, its end
// of the guard's socket closes, and the guard undoes, newest first, every
// change the test had not undone, saying so on standard error. It also
// holds the test's machine-wide locks (machine_lock) until then, so that
// the next run to take one finds the machine as it was.
//
// The guard keeps the test's standard error open: whoever reads that to its
// end (ctest, testsupport::run) waits for the guard's undoing too.
#ifndef ORVANE_ZEROMARK_TESTS_MACHINE_GUARD_HPP
#define ORVANE_ZEROMARK_TESTS_MACHINE_GUARD_HPP

#include <optional>
#include <string>
#include <vector>

namespace zmtest {

enum class change {
    sysctl, // name: the setting's path under /proc/sys; value: the one to put back
    user,   // name: a user to remove if it is still there
    group,  // name: a group to remove if it is still there
    lock,   // name: the lock's; fd: its locked descriptor, kept open until then
    ntp,    // name: "adjtimex"; value: the NTP state to put back (ntp_state's text)
};

// Before making a change: the guard (started on first use) will undo it if
// the process ends first. Throws std::runtime_error when the guard cannot be
// started or does not answer: the change must then not be made.
void guard(change kind, const std::string &name, const std::string &value = "", int fd = -1);

// After undoing a change (or not making it): the guard forgets the newest
// change of that kind and name. Why it could not tell the guard, if it
// could not.
std::string unguard(change kind, const std::string &name);

// A setting's value (its first word), empty when it cannot be read.
std::string read_sysctl(const std::string &path);

// The undoing itself, done by the test and by the guard alike; each gives
// why it failed, or nothing.
std::string write_sysctl(const std::string &path, const std::string &value);
// The part of the kernel's NTP state (adjtimex(2)) that a test may set as
// root without touching the time: the status word and the maximum and
// estimated errors, in microseconds. The kernel adds 500 us a second to
// the maximum error, up to 16 s.
struct ntp_state {
    int status = 0;
    long maximum_error_us = 0, estimated_error_us = 0;
};
// "STATUS MAXIMUM ESTIMATED", and back; none for other text.
std::string text_of(const ntp_state &s);
std::optional<ntp_state> ntp_state_of(const std::string &text);
// None when the kernel does not give it.
std::optional<ntp_state> read_ntp_state();
std::string write_ntp_state(const ntp_state &s);
// s as the kernel would hold it seconds later: its maximum error grown.
ntp_state aged(ntp_state s, long seconds);
// Seconds of CLOCK_MONOTONIC, to tell how long a state was held.
long monotonic_s();

// userdel or groupdel, when the account is there.
std::string remove_account(change kind, const std::string &name);

// Runs one of the shadow tools (useradd, userdel, ...); another one running
// at the same time holds the lock on /etc/passwd or /etc/group for a
// moment: it waits for that.
bool account_tool(const std::vector<std::string> &argv, std::string *why);

// Between the test and its guard: one packet a request, "+" (guard) or "-"
// (unguard), the kind's name, the name and the value, each ended by a zero
// byte, a lock's descriptor alongside; the guard answers "ok" or why not.
const char *kind_name(change kind);
bool kind_of(const std::string &name, change *kind);

} // namespace zmtest

#endif
