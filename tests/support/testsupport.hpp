// Helpers for tests that run the built programs as a user would.
#ifndef ORVANE_TESTSUPPORT_HPP
#define ORVANE_TESTSUPPORT_HPP

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// A program that run() runs, to be signalled by a test meanwhile (a
// program in the background). Its process id is never used once the
// program has ended, so a signal never reaches a process that took it.
class process_handle {
public:
    // Sends sig while the program runs, waiting for run() to start it if
    // it has not yet; false, with nothing sent, once it has ended (or could
    // not start).
    bool signal(int sig);
    // For run(): the program started (group: leading a process group of
    // its own, which signal() then signals whole), the program ended (not
    // yet reaped).
    void started(int pid, bool group = false);
    void ended();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int pid_ = 0;
    bool group_ = false;
    bool ended_ = false;
};

// A program runs as under `tsyncemu exec`: the build's emulated libtsync.so
// comes first in LD_LIBRARY_PATH (env_unset it for the system's own).
struct command {
    std::string program;               // path of the executable
    std::vector<std::string> argv;     // argv[0] included, as the user types it
    std::vector<std::string> env_set;  // "NAME=value", added to (or replacing in) the environment
    std::vector<std::string> env_unset;
    std::string cwd;                   // empty: the test's own
    std::string stdout_path;           // empty: captured; else stdout goes to this file
    bool close_stdout = false;         // stdout is a pipe whose reader is gone
    bool no_stdout = false;            // descriptor 1 is not open at all
    std::chrono::milliseconds timeout{20000};
    // Run as it is even under ORVANE_TEST_WRAPPER (valgrind): for a program
    // that stands around the one under test and has to keep time, such as
    // a motherboard answering within the T0 wait.
    bool unwrapped = false;
    // Run by another user (through setpriv, say): the build's programs named
    // in program or argv, and the emulated library, are taken from
    // reachable_build(), since the build tree may lie out of that user's
    // reach.
    bool other_user = false;
    // Set: the program can be signalled through it while it runs.
    std::shared_ptr<process_handle> process;
    // The program leads a process group of its own, and process signals the
    // whole group, as a terminal's Ctrl-C reaches a script and the program
    // it runs in the foreground.
    bool own_group = false;
};

struct result {
    int status = -1;        // exit status, -1 when killed by a signal
    int signal = 0;         // terminating signal, 0 when it exited
    bool timed_out = false;
    std::string out, err;
};

// Runs cmd to its end. The program starts with SIGINT, SIGTERM and
// SIGPIPE at their default actions, as from a terminal, whatever the test
// inherited (a background job of a shell ignores SIGINT).
result run(const command &cmd);

// A program running in the background with its standard output in a
// file, such as mbemu: start_in_background returns once its first line is
// complete (first_line, without the line end), or empty when the program
// ended or ten seconds passed first. process signals it.
struct background {
    std::future<result> done;
    std::string log_path;
    std::string first_line;
    std::shared_ptr<process_handle> process;
};
background start_in_background(command cmd, const std::string &log_path);
// A program that listens, such as mbemu, started as above: port is that of
// its first line "listening on ADDRESS:PORT" (what follows a comma after
// the port aside), 0 for any other first line.
struct listener {
    std::future<result> done;
    std::string log_path;
    int port = 0;
};
listener start_listener(command cmd, const std::string &log_path, const std::string &address);

// What a test lacks on this machine, if anything: why it cannot run, and
// whether that is a tool (a program one installs) rather than a right or a
// facility of the machine.
struct missing {
    std::string why; // empty: nothing is missing
    bool tool = false;
};

// Whether the environment variable CI is set (to anything but nothing):
// there a test that lacks a tool fails instead of skipping.
bool in_ci();
// The path of a program found in PATH, /usr/local/sbin, /usr/sbin or /sbin
// (a name with a slash is taken as a path); empty when there is none.
std::string find_tool(const std::string &name);
missing tool(const std::string &name);
// Lacking when the tests do not run as root; what says what needs it.
missing root(const std::string &what);
// Whether permission bits bind the programs run through with_permissions:
// always for a user, for root only where setpriv can drop the capabilities
// that override them.
missing permission_bits();
// cmd run without those capabilities when run by root; the program then
// gets its path as argv[0], as setpriv passes it on.
command with_permissions(command cmd);

// The root of a copy of the build's programs and libraries that every user
// can reach: a directory of mode 0755 under the temporary directory, with
// bin/, lib/ and emulator/ as in the build tree. A build tree in a private
// home directory, or under /root, is out of other users' reach. Made once
// per test process (bin/ filled as programs are asked for) and removed when
// the process ends.
std::string reachable_build();
// The copy's path of a built program, copied there on first use.
std::string reachable_bin(const std::string &name);

// Path of a built program (bin/ of the build tree).
std::string bin(const std::string &name);
// Path of the build tree's lib/ (brdlink, the core library).
std::string lib_dir();
// Path of the build tree's emulator/ (the emulated libtsync.so).
std::string emulator_dir();

// A fresh directory, removed with everything in it at the end of scope.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes a file or directory unchangeable even for root (chattr +i) for its
// lifetime; ok() is false where the file system cannot do it. Not undoing
// it would leave a directory nobody can clean up: that aborts the test.
class immutable {
public:
    explicit immutable(std::string path);
    ~immutable();
    immutable(const immutable &) = delete;
    immutable &operator=(const immutable &) = delete;
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

// A loopback address of this process's own, from its process id: all of
// 127.0.0.0/8 answers on Linux, so tests running at the same time never
// meet on a port. n (0 or 1) picks one of two per process.
std::string own_loopback_address(int n = 0);

// s with every from replaced by to, left to right.
std::string replace_all(std::string s, const std::string &from, const std::string &to);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
bool exists(const std::string &path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string &path);

} // namespace testsupport

// Ends the test when `lack` (a testsupport::missing) names what is missing:
// skipped, saying why; failed instead for a missing tool where CI is set,
// so that CI never passes with checks left out unnoticed.
#define TEST_NEEDS(lack)                                                                                  \
    do {                                                                                                  \
        if (const ::testsupport::missing missing_ = (lack); !missing_.why.empty()) {                      \
            if (missing_.tool && ::testsupport::in_ci())                                                  \
                FAIL() << missing_.why << " (CI is set: a missing tool is a failure)";                    \
            GTEST_SKIP() << missing_.why;                                                                 \
        }                                                                                                 \
    } while (false)

#endif
