#include "pc_clock_pin.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace testsupport {
namespace {

// System call numbers are the native ABI's: calls of another (32-bit
// code on a 64-bit kernel) pass untouched where the architecture is known.
#if defined(__x86_64__)
constexpr unsigned native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned native_arch = 0;
#endif

enum class choice { none, pinned, kernel };

std::mutex decided_mutex;
choice decided = choice::none;

void set_filter()
{
    std::vector<sock_filter> program;
    if (native_arch != 0)
        program = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
    program.insert(program.end(), {
                                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_adjtimex, 2, 0),
                                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_adjtime, 1, 0),
                                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
                                  });
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Every thread of the test at once (background programs start from
    // threads of their own). Root may set it as it is; another user first
    // gives up gaining privileges through exec, which no test needs.
    const auto set = [&] { return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter); };
    long rc = set();
    if (rc != 0 && errno == EACCES && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        rc = set();
    // Valgrind implements no seccomp: a library's own tests run under it
    // start only programs that never read the PC clock's state, and one
    // that did would print what the kernel says, which its test would see.
    if (rc != 0 && errno == ENOSYS)
        return;
    if (rc != 0)
        throw std::runtime_error(std::string("cannot keep the PC clock's kernel state from the programs (seccomp): ") +
                                 std::strerror(errno));
}

} // namespace

void pin_pc_clock_state()
{
    const std::lock_guard lock(decided_mutex);
    if (decided != choice::none)
        return;
    set_filter();
    decided = choice::pinned;
}

void use_kernel_pc_clock_state()
{
    const std::lock_guard lock(decided_mutex);
    if (decided == choice::pinned)
        throw std::runtime_error("the programs of this process have the PC clock's state pinned already");
    decided = choice::kernel;
}

} // namespace testsupport
