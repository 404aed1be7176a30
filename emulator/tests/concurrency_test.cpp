// Several processes changing one image at once lose no change.
#include "fixture.hpp"

#include <tsync_driver.h>

#include <chrono>
#include <functional>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Run fn in `children` forked processes at once; true when all exited 0.
template <typename Fn>
bool in_children(int children, Fn fn)
{
    std::vector<pid_t> pids;
    for (int k = 0; k < children; ++k) {
        pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(fn(k) ? 0 : 1);
        if (pid < 0)
            return false;
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

TEST(concurrency, TwoProcessesTakingStamps)
{
    emutest::board_dir dir;
    emu::board b = emutest::frozen_board();
    b.hw_ts_enabled = true;
    b.inputs[0].ts_enabled = true;
    b.inputs[1].ts_enabled = true;
    dir.put(b);
    const std::string image = dir.image();
    ASSERT_TRUE(in_children(2, [&](int k) {
        for (int n = 0; n < 200; ++n) {
            const auto failure = testsupport::board_failure_of([&] {
                emu::update_image(image, [&](emu::board &x) {
                    return emu::apply_edge(x, k, emu::edge_rising, emutest::frozen_ns + n) == emu::edge_outcome::taken;
                });
            });
            if (failure)
                return false;
        }
        return true;
    }));
    auto after = dir.get();
    EXPECT_EQ(after.store.size(), 400u);
    EXPECT_EQ(after.lost, 0u);
    EXPECT_EQ(testsupport::list_dir(dir.path()), (std::vector<std::string>{"tsyncpci0", "tsyncpci0.lock"}));
}

TEST(concurrency, ProcessesOpeningThroughTheDriver)
{
    emutest::board_dir dir;
    dir.put(emutest::frozen_board());
    ASSERT_TRUE(in_children(3, [&](int) {
        for (int n = 0; n < 40; ++n) {
            TSYNC_BoardHandle h = nullptr;
            if (TSYNC_open(&h, "/dev/tsyncpci0") != 0)
                return false;
            // every second handle stays open, so the count shows every change
            if (n % 2 == 0 && TSYNC_close(h) != 0)
                return false;
        }
        return true;
    }));
    EXPECT_EQ(dir.get().open_handles, 60u);
}

TEST(concurrency, ReaderNeverSeesATornImage)
{
    emutest::board_dir dir;
    dir.put(emutest::frozen_board());
    const std::string image = dir.image();
    ASSERT_TRUE(in_children(2, [&](int k) {
        for (int n = 0; n < 150; ++n) {
            if (k == 0) {
                const auto failure = testsupport::board_failure_of([&] {
                    emu::update_image(image, [&](emu::board &x) {
                        x.store.push_back(emu::stamp{2026, 1, 0, 0, 0, static_cast<std::uint32_t>(n), 1});
                        return true;
                    });
                });
                if (failure)
                    return false;
            } else {
                // Without the lock: the image file itself must always be whole.
                if (testsupport::board_failure_of([&] { emu::parse(testsupport::read_file(image)); }))
                    return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(dir.get().store.size(), 150u);
}

// A call waiting for the lock while the board is removed finds no board,
// and leaves no lock file of its own behind.
TEST(concurrency, CallWaitingWhileTheBoardIsRemoved)
{
    emutest::board_dir dir;
    dir.put(emutest::frozen_board());
    const std::string image = dir.image();
    const int held = ::open((image + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto opening = std::async(std::launch::async, [] {
        TSYNC_BoardHandle h = nullptr;
        const TSYNC_ERROR rc = TSYNC_open(&h, "/dev/tsyncpci0");
        if (h)
            TSYNC_close(h);
        return rc;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // let it wait
    ASSERT_EQ(::unlink(image.c_str()), 0);
    ASSERT_EQ(::unlink((image + ".lock").c_str()), 0);
    ::close(held);
    EXPECT_EQ(opening.get(), emu::rc_no_device);
    EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{});
}

// An access that found the image just before a remove took the board away
// answers that it is missing, and leaves none of the board's files behind
// (the lock file it creates anew while locking is removed again). The
// remove runs at that very moment, from the access itself.
TEST(concurrency, RemovedBetweenFindingTheImageAndLockingIt)
{
    using access = std::function<void(const std::string &)>;
    const std::pair<const char *, access> accesses[] = {
        {"update", [](const std::string &image) { emu::update_image(image, [](emu::board &) { return true; }); }},
        {"read", [](const std::string &image) { emu::read_image(image); }},
        {"remove", [](const std::string &image) { emu::remove_image(image); }},
    };
    struct hook_reset {
        ~hook_reset() { emu::image_found_hook = nullptr; }
    } reset;
    for (const auto &[name, run] : accesses) {
        SCOPED_TRACE(name);
        emutest::board_dir dir;
        emu::board b = emutest::frozen_board();
        b.calls.push_back({emu::op::open, "/dev/tsyncpci0", 0}); // the board has a log file too
        dir.put(b);
        emu::image_found_hook = [](const std::string &image) {
            emu::image_found_hook = nullptr;
            EXPECT_NO_THROW(emu::remove_image(image));
        };
        EXPECT_EQ(testsupport::failure_status([&] { run(dir.image()); }), emu::access_status::missing);
        EXPECT_EQ(emu::image_found_hook, nullptr) << "the remove did not run";
        EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{});
    }
}

} // namespace
