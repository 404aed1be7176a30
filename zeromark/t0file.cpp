// The T0 file: written only where the classic open would be allowed, then
// replaced atomically where nothing is lost by it, rewritten in place
// elsewhere.
#include "t0file.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

#include "errors.hpp"
#include "replace_file.hpp"

namespace t0file {
namespace {

using orvane::descriptor;
using orvane::durability;
using orvane::system_failure;
using orvane::temporary_file;

[[noreturn]] void fail(int code = errno)
{
    throw system_failure("", code);
}

// The file system has no room for a second copy (no block, no inode, the
// quota spent), which the file rewritten in place may not need.
bool no_room(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

// The directory of path for the temporary file and the rename, so that
// both meet the same directory whatever happens to the path meanwhile;
// none where it cannot be opened.
std::optional<descriptor> directory_of(const std::string &path)
{
    try {
        return orvane::open_directory_of(path);
    } catch (const system_failure &) {
        return std::nullopt;
    }
}

// Whether the file open at fd is one this process held before: standard
// output reached through /dev/stdout, or the file of any /dev/fd/N.
bool held_before(int fd, const struct stat &st)
{
    const auto same = [&](int other) {
        struct stat o{};
        return other != fd && ::fstat(other, &o) == 0 && o.st_dev == st.st_dev && o.st_ino == st.st_ino;
    };
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return same(0) || same(1) || same(2);
    bool held = false;
    while (const dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long n = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && n != ::dirfd(dir) && same(static_cast<int>(n))) {
            held = true;
            break;
        }
    }
    ::closedir(dir);
    return held;
}

// Where the kernel says the open file is; empty when it cannot say.
std::string real_path(int fd)
{
    std::string path(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) == path.size() || path[0] != '/')
        return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// Truncates and writes the file open at fd, as the T0 file was always
// written: owner, group, links and attributes stay, but a failure part way
// leaves it short.
void rewrite_in_place(descriptor &fd, std::string_view content)
{
    if (::ftruncate(fd.get(), 0) != 0)
        fail();
    orvane::write_all(fd.get(), content, "");
    if (::fsync(fd.get()) != 0 || !fd.close())
        fail();
}

// Extended attributes (ACLs among them) by name, with their values; nullopt
// when they cannot be read. A file system without them has none.
using attributes = std::map<std::string, std::string>;

std::optional<attributes> attributes_of(int fd)
{
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP ? std::optional(attributes{}) : std::nullopt;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::flistxattr(fd, names.data(), names.size());
    if (size < 0)
        return std::nullopt;
    names.resize(static_cast<std::size_t>(size));
    attributes all;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        ssize_t n = ::fgetxattr(fd, name, nullptr, 0);
        std::string value(n < 0 ? 0 : static_cast<std::size_t>(n), '\0');
        if (n >= 0)
            n = ::fgetxattr(fd, name, value.data(), value.size());
        if (n < 0)
            return std::nullopt;
        value.resize(static_cast<std::size_t>(n));
        all.emplace(name, std::move(value));
    }
    return all;
}

// Gives the new file the old one's owner, group and mode, and tells whether
// it then carries all that the old file would keep if rewritten in place.
// It does not when the user may not give the file away or may not give it
// the old group or mode bits, or when an extended attribute or ACL differs:
// security labels the system gives every new file alike do not count as a
// loss.
bool takes_over(int fd, int old_fd, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        fail();
    struct stat now{};
    if (::fstat(fd, &now) != 0)
        fail();
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || now.st_mode != old.st_mode)
        return false;
    const auto was = attributes_of(old_fd);
    const auto is = attributes_of(fd);
    return was && is && *was == *is;
}

// Nothing was at the name: the file is made beside it and moved into place
// without replacing anything, so that a killed run leaves no file or the
// whole new one. False when the directory refuses the temporary file, the
// file system has no room for it, or something has appeared at the name:
// the classic open then judges it.
bool write_new(const std::string &name, std::string_view content)
{
    const std::optional<descriptor> dir = directory_of(name);
    if (!dir)
        return false;
    std::optional<temporary_file> temp;
    try {
        temp.emplace(dir->get(), orvane::base_name(name), 0666);
    } catch (const system_failure &) {
        return false;
    }
    try {
        temp->write(content);
        temp->sync_and_close(durability::full);
    } catch (const system_failure &e) {
        if (no_room(e.code()))
            return false;
        throw;
    }
    try {
        temp->rename_over(durability::full, false);
    } catch (const system_failure &) {
        return false;
    }
    return true;
}

// Replaces the regular file open at fd atomically where the result is what
// rewriting it in place would give, and rewrites it in place everywhere else.
void replace(descriptor &fd, const struct stat &old, std::string_view content)
{
    // Another link to the old file would keep the old lines.
    if (old.st_nlink != 1)
        return rewrite_in_place(fd, content);
    const std::string path = real_path(fd.get());
    const std::optional<descriptor> dir = path.empty() ? std::nullopt : directory_of(path);
    if (!dir)
        return rewrite_in_place(fd, content);
    const std::string base = orvane::base_name(path);
    std::optional<temporary_file> temp;
    try {
        // Made private: its mode is the old file's once it takes over.
        temp.emplace(dir->get(), base, 0600);
    } catch (const system_failure &e) {
        // A directory we may not write, or a full file system, has no room
        // for the temporary file.
        if (e.code() == EACCES || no_room(e.code()))
            return rewrite_in_place(fd, content);
        throw;
    }
    if (!takes_over(temp->fd(), fd.get(), old)) {
        temp.reset();
        return rewrite_in_place(fd, content);
    }
    try {
        temp->write(content);
        temp->sync_and_close(durability::full);
    } catch (const system_failure &e) {
        if (no_room(e.code()))
            return rewrite_in_place(fd, content);
        throw;
    }
    // The name must still lead to the file opened: else that file is the
    // one the classic open would have written.
    struct stat now{};
    if (::fstatat(dir->get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != old.st_dev ||
        now.st_ino != old.st_ino) {
        temp.reset();
        return rewrite_in_place(fd, content);
    }
    try {
        temp->rename_over(durability::full);
    } catch (const system_failure &e) {
        // The directory's rules (its sticky bit, say) may refuse to replace
        // a file that may still be written, as may a file mounted there.
        const int code = e.code();
        if (code == EPERM || code == EACCES || code == EBUSY || code == EXDEV)
            return rewrite_in_place(fd, content);
        throw;
    }
}

// Writes into what the open gave: a device, a pipe, or a file this process
// held already, after what was written to it (append) or from the start.
void write_through(descriptor &fd, bool append, std::string_view content)
{
    if (append) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_APPEND) != 0)
            fail();
    }
    orvane::write_all(fd.get(), content, "");
    if (!fd.close())
        fail();
}

void write_anonymous(std::string_view content)
{
    std::FILE *f = std::tmpfile();
    if (!f)
        fail();
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    const int code = errno;
    if (std::fclose(f) != 0 || !written)
        fail(written ? errno : code);
}

} // namespace

void write(const std::string &name, std::string_view content)
{
    try {
        if (name.empty())
            return write_anonymous(content);
        // Nothing at all at the name, not even a link: no rule of the kernel
        // beyond the directory's permissions is at stake.
        struct stat st{};
        if (!name.ends_with('/') && ::lstat(name.c_str(), &st) != 0 && errno == ENOENT && write_new(name, content))
            return;
        // The name opened as the classic open opens it, without emptying
        // it: the kernel decides whether it may be written at all.
        descriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
            fail();
        if (held_before(fd.get(), st))
            return write_through(fd, true, content);
        if (!S_ISREG(st.st_mode))
            return write_through(fd, false, content);
        replace(fd, st, content);
    } catch (const system_failure &f) {
        throw orvane::failure("cannot write T0 file " + name + ": " + std::strerror(f.code()));
    }
}

} // namespace t0file
