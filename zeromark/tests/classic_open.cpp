/*
 * Gives the tests a reference for zeromark: the classic writer run as the test's user or through a
 * prefix command as another user, a one-line-per-entry image of a directory tree, and kernel
 * settings pinned for a test's lifetime. A protections_setting takes the machine-wide lock before
 * setting fs.protected_symlinks and then fs.protected_regular. Destruction runs in reverse, so the
 * settings are restored before the lock is let go. Each setting and lock is told to the guard
 * before it takes effect and untold once undone, so a killed test is still put right.
 */
#include "classic_open.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "machine_guard.hpp"

namespace zmtest {

testsupport::result run_classic(const std::string &name, const std::string &lines, const std::vector<std::string> &as)
{
    // Splits at the first line end: "a\nb\n" gives nl 2, so "a\n" and "b\n". Without a line end,
    // npos + 1 wraps to 0, and all of lines goes to the second argument.
    const auto nl = lines.find('\n') + 1;
    testsupport::command cmd;
    cmd.program = testsupport::bin("classic_t0");
    cmd.argv = {"classic_t0", name, lines.substr(0, nl), lines.substr(nl)};
    // The prefix ends up before classic_t0's own argv: the slot at as.size(), where "classic_t0"
    // now sits, gets the binary's full path, so the prefix runs it with NAME LINE1 LINE2.
    if (!as.empty()) {
        cmd.program = as.front();
        cmd.argv.insert(cmd.argv.begin(), as.begin(), as.end());
        cmd.argv[as.size()] = testsupport::bin("classic_t0");
        cmd.other_user = true;
    }
    return testsupport::run(cmd);
}

namespace {

std::string hex(const std::string &bytes)
{
    std::string out;
    char two[3];
    for (const unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

std::string attributes_of(const std::string &path)
{
    std::string names(65536, '\0');
    const ssize_t size = llistxattr(path.c_str(), names.data(), names.size());
    // ENOTSUP gives no attributes, so files on a filesystem without them image alike.
    if (size < 0)
        return errno == ENOTSUP ? "" : " xattrs?" + std::string(std::strerror(errno));
    names.resize(static_cast<std::size_t>(size));
    std::vector<std::string> sorted;
    // The list is NUL-separated names; each step skips one name and its NUL.
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1)
        sorted.emplace_back(names.c_str() + at);
    // Sorted, so the order the kernel lists them in does not show in the image.
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (const auto &name : sorted) {
        std::string value(65536, '\0');
        const ssize_t n = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        out += " " + name + "=" + hex(value);
    }
    return out;
}

void image_of(const std::string &root, const std::string &below, std::ostringstream &out)
{
    for (const auto &name : testsupport::list_dir(root + below)) {
        const std::string rel = below + "/" + name, path = root + rel;
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) {
            out << rel << " gone\n";
            continue;
        }
        char head[128];
        // Type letter, permission bits in octal, uid:gid and link count; lstat keeps a link itself
        // in view.
        std::snprintf(head, sizeof head, " %c %04o %u:%u links %lu", S_ISDIR(st.st_mode)   ? 'd'
                                                                     : S_ISREG(st.st_mode) ? 'f'
                                                                     : S_ISLNK(st.st_mode) ? 'l'
                                                                                           : '?',
                      static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                      static_cast<unsigned>(st.st_gid), static_cast<unsigned long>(st.st_nlink));
        out << rel << head << attributes_of(path);
        if (S_ISLNK(st.st_mode)) {
            std::string target(4096, '\0');
            const ssize_t n = readlink(path.c_str(), target.data(), target.size());
            target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
            // The root is written as {root}, so twins under two roots compare equal.
            out << " -> " << testsupport::replace_all(target, root, "{root}");
        } else if (S_ISREG(st.st_mode)) {
            // Line ends are escaped, so each entry stays one line.
            out << " content " << testsupport::replace_all(testsupport::read_file(path), "\n", "\\n");
        }
        out << "\n";
        if (S_ISDIR(st.st_mode))
            image_of(root, rel, out);
    }
}

} // namespace

std::string tree_image(const std::string &root)
{
    std::ostringstream out;
    image_of(root, "", out);
    return out.str();
}

sysctl_setting::sysctl_setting(std::string key, const std::string &value) : path_("/proc/sys/" + key)
{
    const std::string name = testsupport::replace_all(key, "/", ".");
    // Without root, old_ stays empty, so the destructor has nothing to restore.
    if (geteuid() != 0) {
        lack_.why = "setting " + name + " needs root";
        return;
    }
    old_ = read_sysctl(path_);
    // An empty reading is taken as a setting this kernel lacks.
    if (old_.empty()) {
        lack_.why = "this kernel has no " + name;
        return;
    }
    // Guarded before the write, so a test killed just after it still gets the old value back.
    guard(change::sysctl, path_, old_);
    if (!write_sysctl(path_, value).empty()) {
        lack_.why = "cannot set " + name + " here (a container?)";
        // Cleared so the destructor skips it, and the guard's entry is dropped, since nothing was
        // changed.
        old_.clear();
        if (const std::string why = unguard(change::sysctl, path_); !why.empty())
            ADD_FAILURE() << why;
    }
}

sysctl_setting::~sysctl_setting()
{
    if (old_.empty())
        return;
    // Left to the guard when it fails here: it tries again at the end.
    std::string why = write_sysctl(path_, old_);
    if (why.empty())
        why = unguard(change::sysctl, path_);
    if (!why.empty())
        ADD_FAILURE() << why;
}

machine_lock::machine_lock(const std::string &name) : name_(name)
{
    for (const char *dir : {"/run/lock", "/tmp"}) {
        // /run/lock first, /tmp where it cannot be opened; both runs pick the same file only if
        // both reach the same directory.
        fd_ = ::open((std::string(dir) + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            break;
    }
    // LOCK_EX blocks until a run from another checkout lets go.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
        ADD_FAILURE() << "cannot lock " << name << ": " << std::strerror(errno);
        return;
    }
    // Held by the guard too, until it has undone what the test leaves.
    try {
        guard(change::lock, name, "", fd_);
    } catch (...) {
        ::close(fd_);
        // fd_ -1 makes the destructor skip a lock the guard never took.
        fd_ = -1;
        throw;
    }
}

machine_lock::~machine_lock()
{
    if (fd_ < 0)
        return;
    if (const std::string why = unguard(change::lock, name_); !why.empty())
        ADD_FAILURE() << why;
    ::close(fd_);
}

namespace {
const std::string protections_lock = "orvane-tsync-test-name-protections.lock";
}

// Members are made in declaration order: the lock, then symlinks_, then regular_.
protections_setting::protections_setting(protections p)
    : lock_(protections_lock), symlinks_("fs/protected_symlinks", std::to_string(p.symlinks)),
      regular_("fs/protected_regular", std::to_string(p.regular))
{
}

testsupport::missing protections_setting::lack() const
{
    // The first reason found, symlinks_ before regular_.
    return symlinks_.lack().why.empty() ? regular_.lack() : symlinks_.lack();
}

protections protections_at_rest()
{
    // Taken so a run mid-test does not show its pinned values; std::stoi throws on an empty
    // reading.
    const machine_lock lock(protections_lock);
    return {std::stoi(read_sysctl("/proc/sys/fs/protected_symlinks")),
            std::stoi(read_sysctl("/proc/sys/fs/protected_regular"))};
}

} // namespace zmtest
