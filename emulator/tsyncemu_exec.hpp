// tsyncemu exec: runs a program against the emulated boards.
#ifndef ORVANE_EMULATOR_TSYNCEMU_EXEC_HPP
#define ORVANE_EMULATOR_TSYNCEMU_EXEC_HPP

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"

namespace emu {

// Exit statuses of tsyncemu exec when the program does not run, as env(1)
// and its kin give them; once it runs, the status is the program's.
inline constexpr int exec_failed = 125;         // tsyncemu's own failure
inline constexpr int exec_cannot_run = 126;     // found, but not runnable
inline constexpr int exec_not_found = 127;

// The program could not be started: "cannot run PROGRAM: REASON", its
// status by the reason.
class program_not_started : public orvane::system_failure {
  public:
    using orvane::system_failure::system_failure;
    int status() const noexcept { return code() == ENOENT ? exec_not_found : exec_cannot_run; }
};

// The directory of the emulated libtsync.so: emulator/ beside the
// directory of tsyncemu's own program file (links resolved); none when
// that file cannot be found.
std::optional<std::string> emulator_library_dir();

// Puts the emulated library first in the loader's path and points it at
// the board directory dir, then replaces this process by argv[0], found
// through PATH as a shell would, with argv unchanged. Throws
// program_not_started when the program could not be started, and
// orvane::failure when tsyncemu could not prepare its start (exec_failed).
[[noreturn]] void exec_with_emulator(const std::string &dir, const std::vector<std::string> &argv);

} // namespace emu

#endif
