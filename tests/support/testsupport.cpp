/*
 * Runs the build's programs as child processes and collects what they print, plus the small
 * machine checks and file helpers the tests use around them. A call to run() pins the PC clock
 * state for the whole process, rewrites the command for another user if asked, wraps it for a test
 * wrapper if one is set, and hands it to run_direct, which spawns the program, drains its pipes
 * until a deadline and reaps it. A process_handle is shared between the thread inside run() and
 * the test thread that signals the program, and they meet through its mutex and condition
 * variable. The copy of the build that every user can reach is one per process, made on first use
 * and removed at exit.
 */
#include "testsupport.hpp"

#include "pc_clock_pin.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace testsupport {
namespace {

// Uses the monotonic clock, so a test that changes the wall clock cannot move a deadline; for
// example, tv_sec 5 and tv_nsec 250000000 give 5250.
std::int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Starts from the emulator directory (or the reachable copy's) and appends any inherited
// LD_LIBRARY_PATH after a colon, so an inherited /opt/x gives "<build>/emulator:/opt/x". env_unset
// and env_set are applied after this entry is built, so they can remove or replace it too.
std::vector<std::string> make_env(const command &cmd)
{
    std::vector<std::string> env;
    std::string library_path = cmd.other_user ? reachable_build() + "/emulator" : emulator_dir();
    for (char **e = environ; *e; ++e) {
        const std::string kv = *e;
        // 16 is the length of "LD_LIBRARY_PATH=".
        if (kv.starts_with("LD_LIBRARY_PATH="))
            library_path += ":" + kv.substr(16);
        else
            env.push_back(kv);
    }
    // What `tsyncemu exec` gives a program: the emulated libtsync.so first.
    env.push_back("LD_LIBRARY_PATH=" + library_path);
    // Matches on "NAME=", so dropping NAME leaves NAMEX in place.
    auto drop = [&env](const std::string &name) {
        std::erase_if(env, [&](const std::string &kv) { return kv.compare(0, name.size() + 1, name + "=") == 0; });
    };
    for (const auto &name : cmd.env_unset)
        drop(name);
    for (const auto &kv : cmd.env_set) {
        // Each entry replaces any earlier one of its name, so the last env_set entry for a name
        // wins; an entry without '=' drops the whole string as a name.
        drop(kv.substr(0, kv.find('=')));
        env.push_back(kv);
    }
    return env;
}

// Takes an error number as posix_spawn returns it, not -1 with errno.
void check(int rc, const char *what)
{
    if (rc != 0)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

} // namespace

namespace {

// Under ORVANE_TEST_WRAPPER (scripts/vg: valgrind) our own programs run
// through the wrapper. A wrapper keeps argv[0] only as the name it resolves
// through PATH, so a typed name gets a link of that name in a scratch dir.
struct wrapped {
    command cmd;
    // Set only once a scratch directory exists; the destructor removes it, so the link lasts as
    // long as the wrapped object in run(), across the whole run.
    std::string link_dir;
    ~wrapped()
    {
        if (!link_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(link_dir, ec);
        }
    }
};

// Leaves w.cmd an unchanged copy when no wrapper is set, the command is unwrapped, or the program
// lies outside the build's bin/; a program already rewritten to the reachable copy is outside it
// too. Otherwise the wrapper becomes the program, the old argv follows it, and the timeout grows
// tenfold, from 20000 to 200000 ms by default.
void wrap(const command &in, wrapped &w)
{
    w.cmd = in;
    const char *wrapper = std::getenv("ORVANE_TEST_WRAPPER");
    const std::string bin_dir = std::string(ORVANE_BUILD_DIR) + "/bin/";
    if (!wrapper || !*wrapper || in.unwrapped || in.program.compare(0, bin_dir.size(), bin_dir) != 0)
        return;
    // An empty argv means argv[0] is the program's path, and then no link is needed.
    std::vector<std::string> args = in.argv.empty() ? std::vector<std::string>{in.program} : in.argv;
    const std::string &typed = args[0];
    if (typed != in.program) {
        // A typed path, or a name no link can carry: run as it is, unwrapped.
        if (typed.empty() || typed.find('/') != std::string::npos || typed.size() > NAME_MAX)
            return;
        std::string dir = "/tmp/orvane-wrap-XXXXXX";
        if (!mkdtemp(dir.data()))
            return;
        w.link_dir = dir;
        std::error_code ec;
        // If linking fails the command still runs as it is, and the destructor still removes the
        // directory.
        std::filesystem::create_symlink(in.program, dir + "/" + typed, ec);
        if (ec)
            return;
        // Ahead of the PATH the command sets, or else of the test's own.
        const char *path = std::getenv("PATH");
        std::string rest = path ? path : "/usr/bin:/bin";
        // The last PATH= in env_set wins; the new PATH entry is pushed after it, so make_env keeps
        // only the new one.
        for (const auto &kv : in.env_set)
            if (kv.starts_with("PATH="))
                rest = kv.substr(5);
        w.cmd.env_set.push_back("PATH=" + dir + ":" + rest);
    }
    args.insert(args.begin(), wrapper);
    w.cmd.program = wrapper;
    w.cmd.argv = args;
    w.cmd.timeout = in.timeout * 10;
}

result run_direct(const command &cmd);

} // namespace

namespace {

// The build's programs in cmd taken from the copy every user reaches.
command for_other_user(command cmd)
{
    // Every entry of program or argv under the build's bin/ is turned into the copy's path, and
    // the binary is copied on first use.
    const std::string bin_dir = std::string(ORVANE_BUILD_DIR) + "/bin/";
    const auto reachable = [&](std::string &path) {
        if (path.compare(0, bin_dir.size(), bin_dir) == 0)
            path = reachable_bin(path.substr(bin_dir.size()));
    };
    reachable(cmd.program);
    for (auto &a : cmd.argv)
        reachable(a);
    return cmd;
}

} // namespace

result run(const command &cmd)
{
    // Pinning comes before any spawn, so every child inherits the filter.
    pin_pc_clock_state();
    wrapped w;
    wrap(cmd.other_user ? for_other_user(cmd) : cmd, w);
    return run_direct(w.cmd);
}

namespace {

result run_direct(const command &cmd)
{
    int out_pipe[2], err_pipe[2], in_pipe[2];
    // O_CLOEXEC keeps the parent's ends out of the child; the child's dup2 targets 0, 1 and 2 do
    // not carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe2 failed");

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    if (cmd.no_stdout)
        posix_spawn_file_actions_addclose(&fa, 1);
    else if (!cmd.stdout_path.empty())
        posix_spawn_file_actions_addopen(&fa, 1, cmd.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    if (!cmd.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd.c_str());

    // No reader remains on stdout; -1 makes poll skip that slot, and open_fds counts only stderr.
    if (cmd.close_stdout) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    auto env = make_env(cmd);
    // envp and argv point into env and args, which must outlive posix_spawn.
    std::vector<char *> envp, argv;
    for (auto &kv : env)
        envp.push_back(kv.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = cmd.argv;
    if (args.empty())
        args.push_back(cmd.program);
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A closed-pipe test wants the child to meet EPIPE, not die of SIGPIPE
    // inherited as ignored or not: reset it to the default either way. A
    // test signalling a program wants SIGINT and SIGTERM to reach it, even
    // where the tests run as a background job of a shell, which ignores
    // SIGINT.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 makes the child's own pid its group id, but only when POSIX_SPAWN_SETPGROUP is set
    // below.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | (cmd.own_group ? POSIX_SPAWN_SETPGROUP : 0)));

    pid_t pid = 0;
    int rc = posix_spawn(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // With the parent's write ends closed, reads see end of file once the child's copies close.
    // Both stdin ends are closed, so the child reads end of file at once.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    close(in_pipe[1]);
    // ended() wakes any signal() waiting for the start, which then returns false.
    if (rc != 0) {
        if (out_pipe[0] >= 0)
            close(out_pipe[0]);
        close(err_pipe[0]);
        if (cmd.process)
            cmd.process->ended();
        check(rc, ("posix_spawn " + cmd.program).c_str());
    }
    if (cmd.process)
        cmd.process->started(pid, cmd.own_group);

    result res;
    const std::int64_t deadline = now_ms() + cmd.timeout.count();
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&res.out, &res.err};
    int open_fds = (out_pipe[0] >= 0 ? 1 : 0) + 1;
    // Runs until both streams reach end of file or error, or the deadline passes; on timeout only
    // the pid gets SIGKILL, not its group, and output still unread is dropped.
    while (open_fds > 0) {
        const std::int64_t left = deadline - now_ms();
        if (left <= 0) {
            res.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // Even the widest wrapped timeout of 200000 ms fits in int.
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("poll failed");
        for (int i = 0; i < 2; ++i) {
            // A hangup also sets revents; the read then returns 0 and that stream is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);

    if (cmd.process) {
        // Ended, and its id still held by the zombie until the handle knows.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        cmd.process->ended();
    }
    // A program killed on timeout reaps as signal 9 with status -1.
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        res.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        res.signal = WTERMSIG(wstatus);
    }
    return res;
}

} // namespace

// Blocks until run() reports the program started or ended, so a test reacting to the program's
// output cannot find pid_ still 0; a handle never started and never ended waits for good.
bool process_handle::signal(int sig)
{
    std::unique_lock lock(mutex_);
    // The program may act (send a datagram, say) before run() has noted it
    // started: a signal asked for in answer waits for that.
    changed_.wait(lock, [this] { return pid_ > 0 || ended_; });
    // A group handle sends to the negated pid, reaching the whole group.
    return !ended_ && kill(group_ ? -pid_ : pid_, sig) == 0;
}

void process_handle::started(int pid, bool group)
{
    const std::lock_guard lock(mutex_);
    pid_ = pid;
    group_ = group;
    changed_.notify_all();
}

void process_handle::ended()
{
    const std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

// The program's stdout goes to log_path while run() works on its own thread. Every 10 ms the file
// is reread, up to 1000 times (ten seconds), until it holds a complete first line or the future is
// ready. The future from std::async blocks in its destructor until the program ends.
background start_in_background(command cmd, const std::string &log_path)
{
    background b;
    b.log_path = log_path;
    b.process = std::make_shared<process_handle>();
    cmd.process = b.process;
    cmd.stdout_path = log_path;
    b.done = std::async(std::launch::async, [cmd] { return run(cmd); });
    for (int i = 0; i < 1000; ++i) {
        // The child creates the file only once it starts, so a missing file counts as empty rather
        // than letting read_file throw.
        const std::string log = exists(log_path) ? read_file(log_path) : "";
        if (const auto end = log.find('\n'); end != std::string::npos) {
            b.first_line = log.substr(0, end);
            break;
        }
        if (b.done.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready)
            break;
    }
    return b;
}

listener start_listener(command cmd, const std::string &log_path, const std::string &address)
{
    auto b = start_in_background(std::move(cmd), log_path);
    listener l{std::move(b.done), std::move(b.log_path)};
    const std::string &line = b.first_line;
    const std::string ready = "listening on " + address + ":";
    // The port, then the end of the line or what the program adds after a
    // comma (mbemu: its board image).
    const auto end = line.find_first_not_of("0123456789", ready.size());
    if (line.starts_with(ready) && line.size() > ready.size() && end != ready.size() &&
        (end == std::string::npos || line[end] == ','))
        l.port = std::stoi(line.substr(ready.size(), end - ready.size()));
    return l;
}

immutable::immutable(std::string path) : path_(std::move(path))
{
    // The path is passed to the shell inside single quotes; chattr's errors are discarded, and any
    // nonzero result leaves ok_ false.
    ok_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
}

immutable::~immutable()
{
    // Only a flag this object set is undone.
    if (ok_ && std::system(("chattr -i '" + path_ + "'").c_str()) != 0) {
        std::fprintf(stderr, "cannot undo chattr +i on %s\n", path_.c_str());
        std::abort();
    }
}

// setpriv's option that drops the capabilities overriding permission bits.
const std::string without_overrides = "--bounding-set=-dac_override,-dac_read_search";

bool in_ci()
{
    const char *ci = std::getenv("CI");
    return ci && *ci;
}

// PATH, or "/usr/bin:/bin" when unset, is searched before the sbin directories. An empty component
// means the current directory, and only executable regular files count.
std::string find_tool(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = std::getenv("PATH");
    std::istringstream dirs(std::string(path ? path : "/usr/bin:/bin") + ":/usr/local/sbin:/usr/sbin:/sbin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st{};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

missing tool(const std::string &name)
{
    if (find_tool(name).empty())
        return {"needs " + name + ", which is not installed here", true};
    return {};
}

missing root(const std::string &what)
{
    // tool is false: a right, not a program, is lacking.
    if (geteuid() != 0)
        return {"needs root: " + what, false};
    return {};
}

missing permission_bits()
{
    // For any other user, permission bits already bind.
    if (geteuid() != 0)
        return {};
    if (missing m = tool("setpriv"); !m.why.empty())
        return m;
    // Dropping from the bounding set takes a capability of its own, which a
    // locked-down container's root may lack: try it once.
    static const bool drops =
        std::system((find_tool("setpriv") + " " + without_overrides + " -- true >/dev/null 2>&1").c_str()) == 0;
    // The probe runs once per process, on the first call by root, and its answer is kept.
    if (!drops)
        return {"root here cannot drop the capabilities that override permission bits (setpriv " +
                    without_overrides + ")",
                false};
    return {};
}

// With program /b/bin/x and argv {"x","-v"} the command becomes setpriv's path with argv
// {"setpriv", the option, "--", "/b/bin/x", "-v"}: the typed argv[0] is dropped.
command with_permissions(command cmd)
{
    if (geteuid() != 0)
        return cmd;
    std::vector<std::string> argv = {"setpriv", without_overrides, "--", cmd.program};
    if (!cmd.argv.empty())
        argv.insert(argv.end(), cmd.argv.begin() + 1, cmd.argv.end());
    cmd.program = find_tool("setpriv");
    cmd.argv = argv;
    return cmd;
}

namespace {

// The copy's root, removed at exit.
struct reachable_copy {
    std::string root;
    std::mutex mutex;
    // lib/ and emulator/ are copied whole, links kept as links, while bin/ starts empty. Links are
    // not given permissions, since setting them would reach their targets.
    reachable_copy()
    {
        std::string pattern = "/tmp/orvane-reachable-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp for the reachable build: " + std::string(std::strerror(errno)));
        root = pattern;
        namespace fs = std::filesystem;
        for (const char *dir : {"bin", "lib", "emulator"})
            fs::create_directory(root + "/" + dir);
        for (const char *dir : {"lib", "emulator"})
            fs::copy(std::string(ORVANE_BUILD_DIR) + "/" + dir, root + "/" + dir,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // Reachable by all, whatever the umask: the copy's own directories
        // and files; /tmp above it is.
        for (const auto &e : fs::recursive_directory_iterator(root))
            if (!e.is_symlink())
                fs::permissions(e.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~reachable_copy()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

reachable_copy &the_reachable_copy()
{
    // A local static is built once, on the first call from any thread, and destroyed at exit,
    // which removes the directory; if the constructor throws, the next call tries again.
    static reachable_copy copy;
    return copy;
}

} // namespace

std::string reachable_build() { return the_reachable_copy().root; }

std::string reachable_bin(const std::string &name)
{
    namespace fs = std::filesystem;
    reachable_copy &copy = the_reachable_copy();
    const std::string path = copy.root + "/bin/" + name;
    // Under the lock only one thread copies a program; the first copy stays, even if the build
    // changes later.
    const std::lock_guard lock(copy.mutex);
    if (!fs::exists(path)) {
        fs::copy_file(bin(name), path);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    return path;
}

std::string bin(const std::string &name) { return std::string(ORVANE_BUILD_DIR) + "/bin/" + name; }
std::string lib_dir() { return std::string(ORVANE_BUILD_DIR) + "/lib"; }
std::string emulator_dir() { return std::string(ORVANE_BUILD_DIR) + "/emulator"; }

temp_dir::temp_dir()
{
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    // Tests make directories unreadable on purpose; give them back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Checked after writing, so an open or write failure is reported.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string &path)
{
    struct stat st{};
    // lstat makes a dangling symbolic link count as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list.
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string own_loopback_address(int n)
{
    // 7 + 8 + 7 bits of the process id (at most 22 bits), in 128.0.0/9 of
    // the second octet, so never 127.0.0.1.
    const auto pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(128 + ((pid >> 15) & 0x7f)) + "." + std::to_string((pid >> 7) & 0xff) + "." +
           std::to_string(((pid & 0x7f) << 1) | (static_cast<unsigned>(n) & 1));
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    // The search resumes after the text just inserted, so replace_all("aaa", "a", "aa") ends with
    // "aaaaaa" rather than looping.
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

} // namespace testsupport
