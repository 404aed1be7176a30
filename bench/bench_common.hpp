// Shared by the bench programs.
#ifndef ORVANE_BENCH_COMMON_HPP
#define ORVANE_BENCH_COMMON_HPP

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace bench {

// Reads clock id and returns whole seconds times 10^9 plus the nanosecond field, as one signed
// 64-bit count.
inline std::int64_t clock_ns(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Prints "PROGRAM: MESSAGE" on stderr and ends the process with status 1, without unwinding the
// stack.
[[noreturn]] inline void fail(const char *program, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    std::exit(1);
}

} // namespace bench

#endif
