// A test process that holds the kernel's protections of names and a lab's
// users, or the kernel's NTP state, leaves none of them behind, however it
// ends: killed (as at ctest's timeout), its guard puts them back before
// anyone else may take them; ended, it has undone them itself.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/types.h>

#include "classic_open.hpp"
#include "lab_users.hpp"
#include "machine_guard.hpp"
#include "ntp_setting.hpp"
#include "pc_clock_pin.hpp"
#include "testsupport.hpp"

namespace {

std::string text(zmtest::protections p)
{
    return "fs.protected_symlinks=" + std::to_string(p.symlinks) + " fs.protected_regular=" + std::to_string(p.regular);
}

std::string accounts()
{
    return testsupport::read_file("/etc/passwd") + testsupport::read_file("/etc/group");
}

// What ctest does at a test's timeout: SIGKILL to the test's children
// (found by their parent), theirs first, then to the test.
void kill_with_children(pid_t pid)
{
    for (const std::string &entry : testsupport::list_dir("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat("/proc/" + entry + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        std::istringstream after(line.substr(line.rfind(')') + 1));
        std::string state;
        pid_t parent = 0;
        if (after >> state >> parent && parent == pid)
            kill_with_children(std::stoi(entry));
    }
    kill(pid, SIGKILL);
}

enum class ending { ctest_timeout, process_group, own_end };

struct end_case {
    const char *name;
    ending how;
    int killed_by;     // the holder's terminating signal, 0: it exited with status 0
    bool guard_undoes; // the guard says what it put back
};

void PrintTo(const end_case &c, std::ostream *os)
{
    *os << c.name;
}

// Ends the holder pid as a test may end.
void end_holder(ending how, pid_t pid)
{
    switch (how) {
    case ending::ctest_timeout:
        kill_with_children(pid);
        break;
    case ending::process_group:
        ASSERT_EQ(kill(-pid, SIGKILL), 0);
        break;
    case ending::own_end:
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        break;
    }
}

class machine_guard_end : public testing::TestWithParam<end_case> {};

TEST_P(machine_guard_end, leaves_the_protections_and_the_accounts_as_they_were)
{
    TEST_NEEDS(testsupport::root("setting fs.protected_symlinks and fs.protected_regular"));
    TEST_NEEDS(zmtest::lab_users::requirements());
    const end_case &c = GetParam();
    const zmtest::protections before = zmtest::protections_at_rest();
    // Other values than the machine's, so that putting them back shows.
    const zmtest::protections held = {before.symlinks == 0 ? 1 : 0, (before.regular + 1) % 3};
    testsupport::temp_dir dir;
    testsupport::command cmd;
    cmd.program = testsupport::bin("machine_holder");
    cmd.argv = {"machine_holder", std::to_string(held.symlinks), std::to_string(held.regular)};
    cmd.timeout = std::chrono::seconds(60);
    cmd.unwrapped = true; // a stand-in for a test, not a program under test
    testsupport::background holder = testsupport::start_in_background(cmd, dir / "names");
    std::istringstream names(holder.first_line);
    pid_t pid = 0;
    std::string alice, bob, lab;
    ASSERT_TRUE(names >> pid >> alice >> bob >> lab) << holder.done.get().err;
    const std::string prefix = lab.substr(0, lab.size() - 3);

    EXPECT_EQ(text({std::stoi(zmtest::read_sysctl("/proc/sys/fs/protected_symlinks")),
                    std::stoi(zmtest::read_sysctl("/proc/sys/fs/protected_regular"))}),
              text(held));
    for (const auto &account : {alice + ":", bob + ":", lab + ":"})
        EXPECT_NE(accounts().find(account), std::string::npos) << account;

    // Its process id stays the holder's until the test has its result
    // (testsupport::run reaps it only then).
    end_holder(c.how, pid);
    // Whoever takes the protections next finds them as they were.
    EXPECT_EQ(text(zmtest::protections_at_rest()), text(before));
    // Complete once the guard has ended too: it keeps the holder's
    // standard error.
    const testsupport::result r = holder.done.get();
    EXPECT_EQ(r.signal, c.killed_by);
    EXPECT_EQ(r.status, c.killed_by ? -1 : 0);
    const std::string said =
        "machine_guard: user " + bob + " removed\n" + "machine_guard: user " + alice + " removed\n" +
        "machine_guard: group " + bob + " removed\n" + "machine_guard: group " + alice + " removed\n" +
        "machine_guard: group " + lab + " removed\n" + "machine_guard: /proc/sys/fs/protected_regular put back to " +
        std::to_string(before.regular) + "\n" + "machine_guard: /proc/sys/fs/protected_symlinks put back to " +
        std::to_string(before.symlinks) + "\n";
    EXPECT_EQ(r.err, c.guard_undoes ? said : "");
    EXPECT_EQ(accounts().find(prefix), std::string::npos) << "an account of " << prefix << " is left";
}

const end_case end_cases[] = {
    {"killed_at_ctest_timeout", ending::ctest_timeout, SIGKILL, true},
    {"killed_with_its_process_group", ending::process_group, SIGKILL, true},
    // A test that ends undoes its changes itself and tells the guard.
    {"ended", ending::own_end, 0, false},
};

INSTANTIATE_TEST_SUITE_P(ways, machine_guard_end, testing::ValuesIn(end_cases),
                         [](const auto &p) { return std::string(p.param.name); });

class machine_guard_ntp_end : public testing::TestWithParam<end_case> {};

TEST_P(machine_guard_ntp_end, leaves_the_kernels_ntp_state_as_it_was)
{
    testsupport::use_kernel_pc_clock_state();
    TEST_NEEDS(zmtest::ntp_setting().lack());
    const end_case &c = GetParam();
    const long start = zmtest::monotonic_s();
    const auto before = zmtest::ntp_state_at_rest();
    ASSERT_TRUE(before.has_value());
    // Synchronised, 1 ms and 0.1 ms: other than the machine's, which the
    // setting requires unsynchronised.
    const zmtest::ntp_state held{0, 1'000, 100};
    testsupport::temp_dir dir;
    testsupport::command cmd;
    cmd.program = testsupport::bin("machine_holder");
    cmd.argv = {"machine_holder", "ntp", zmtest::text_of(held)};
    cmd.timeout = std::chrono::seconds(60);
    cmd.unwrapped = true; // a stand-in for a test, not a program under test
    testsupport::background holder = testsupport::start_in_background(cmd, dir / "pid");
    ASSERT_FALSE(holder.first_line.empty()) << holder.done.get().err;
    const pid_t pid = std::stoi(holder.first_line);

    const auto now = zmtest::read_ntp_state();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->status, held.status);
    EXPECT_EQ(now->estimated_error_us, held.estimated_error_us);

    end_holder(c.how, pid);
    // Whoever takes the lock next finds the state as it was.
    zmtest::expect_as_before(*before, start);
    const testsupport::result r = holder.done.get();
    EXPECT_EQ(r.signal, c.killed_by);
    EXPECT_EQ(r.status, c.killed_by ? -1 : 0);
    if (c.guard_undoes)
        EXPECT_TRUE(std::regex_match(r.err, std::regex("machine_guard: the kernel's NTP state put back to " +
                                                       std::to_string(before->status) + " [0-9]+ " +
                                                       std::to_string(before->estimated_error_us) + "\n")))
            << r.err;
    else
        EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(ways, machine_guard_ntp_end, testing::ValuesIn(end_cases),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
