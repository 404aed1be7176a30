// Preloaded into zeromark by the wait test: notes when each board open and
// each single-stamp read starts, as "open NS" and "read NS" lines
// (CLOCK_REALTIME, the clock of the kernel's receive times) in the file
// named by ORVANE_CALL_CLOCK, and passes the call on unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

#include "tsync_driver.h"

namespace {

void note(const char *what)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const char *path = std::getenv("ORVANE_CALL_CLOCK");
    if (!path || !*path)
        return;
    if (std::FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %lld\n", what, static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
        std::fclose(f);
    }
}

template <typename F> F real(const char *name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" TSYNC_API TSYNC_ERROR TSYNC_open(TSYNC_BoardHandle *handle, const char *path)
{
    static const auto next = real<TSYNC_ERROR (*)(TSYNC_BoardHandle *, const char *)>("TSYNC_open");
    note("open");
    return next(handle, path);
}

extern "C" TSYNC_API TSYNC_ERROR TSYNC_HW_getTsSingle(TSYNC_BoardHandle handle, int32_t mode, BoardTime *stamp)
{
    static const auto next = real<TSYNC_ERROR (*)(TSYNC_BoardHandle, int32_t, BoardTime *)>("TSYNC_HW_getTsSingle");
    note("read");
    return next(handle, mode, stamp);
}
