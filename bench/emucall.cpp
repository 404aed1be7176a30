// Cost of a driver call of the emulated libtsync.so, on a board image in a
// fresh temporary directory. Prints min/median/max in microseconds of
//  - open + getTime + close, the cycle every board tool makes;
//  - getTime alone on one open handle;
//  - setState alone (a call that changes the board, so rewrites its image);
// and where within a getTime call the board clock is read: board time minus
// CLOCK_REALTIME before the call, as a share of the call's length (50 % is
// its middle; the board follows the system clock with offset 0).
//
//   emucall [--calls N]      N calls of each kind (default 5000)
#include <tsync_driver.h>

#include "board.hpp"
#include "civil.hpp"
#include "clock.hpp"
#include "errors.hpp"
#include "program.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Ends the bench: "emucall: MESSAGE", status 1 (orvane::run_program).
[[noreturn]] void die(const std::string &message) { throw orvane::failure(message); }

void check(TSYNC_ERROR rc, const char *what)
{
    if (rc != TSYNC_SUCCESS)
        die(std::string(what) + ": " + tsync_strerror(rc));
}

void report(const char *name, std::vector<double> v, const char *unit)
{
    std::sort(v.begin(), v.end());
    std::printf("%-34s min %8.1f  median %8.1f  max %9.1f %s  (%zu)\n", name, v.front(), v[v.size() / 2], v.back(),
                unit, v.size());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Time each of n runs of fn, in microseconds.
template <typename Fn>
std::vector<double> timed(int n, Fn fn)
{
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const std::int64_t start = orvane::monotonic_ns();
        fn();
        us.push_back(static_cast<double>(orvane::monotonic_ns() - start) / 1e3);
    }
    return us;
}

std::int64_t board_time_ns(const BoardTime &t)
{
    const std::int64_t days = orvane::civil::days_from_date(t.year, 1, 1) + t.doy - 1;
    return ((days * 24 + t.hour) * 60 + t.minute) * 60'000'000'000LL + t.second * 1'000'000'000LL + t.ns;
}

int run(int argc, char **argv)
{
    int calls = 5000;
    if (argc == 3 && std::strcmp(argv[1], "--calls") == 0 && std::atoi(argv[2]) > 0)
        calls = std::atoi(argv[2]);
    else if (argc != 1)
        die("usage: emucall [--calls N]");

    char dir_template[] = "/tmp/emucall.XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (!dir)
        die("cannot make a temporary directory");
    const std::string image = emu::image_path(dir, 0);
    emu::write_new_image(image, emu::board{});

    std::vector<double> cycle = timed(calls, [&] {
        TSYNC_BoardHandle h = nullptr;
        BoardTime t{};
        check(TSYNC_open(&h, image.c_str()), "open");
        check(TSYNC_HW_getTime(h, &t), "getTime");
        check(TSYNC_close(h), "close");
    });

    TSYNC_BoardHandle h = nullptr;
    check(TSYNC_open(&h, image.c_str()), "open");
    std::vector<double> get_time, share;
    get_time.reserve(static_cast<std::size_t>(calls));
    share.reserve(static_cast<std::size_t>(calls));
    for (int k = 0; k < calls; ++k) {
        BoardTime t{};
        const std::int64_t start = orvane::monotonic_ns(), before = orvane::realtime_ns();
        check(TSYNC_HW_getTime(h, &t), "getTime");
        const std::int64_t after = orvane::realtime_ns(), end = orvane::monotonic_ns();
        get_time.push_back(static_cast<double>(end - start) / 1e3);
        if (after > before)
            share.push_back(100.0 * static_cast<double>(board_time_ns(t) - before) /
                            static_cast<double>(after - before));
    }
    int state = 0;
    std::vector<double> set_state = timed(calls, [&] { check(TSYNC_EC_setState(h, 0, state ^= 1), "setState"); });
    check(TSYNC_close(h), "close");

    std::printf("emulated libtsync.so, %d calls of each kind, board image in %s:\n", calls, dir);
    report("open + getTime + close", cycle, "us");
    report("getTime alone", get_time, "us");
    report("setState alone (image rewritten)", set_state, "us");
    report("clock read within getTime", share, "%");
    const double got = median(get_time);
    std::printf("getTime median %.1f us (goal at most 50 us): %s\n", got, got <= 50.0 ? "met" : "missed");

    emu::remove_image(image);
    rmdir(dir);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return orvane::run_program("emucall", [&] { return run(argc, argv); });
}
