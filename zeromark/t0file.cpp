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
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

#include "errors.hpp"
#include "small_file.hpp"

namespace t0file {
namespace {

// Carries the errno of the failed step up to write().
struct failed_step {
    int code;
};

[[noreturn]] void fail(int code = errno) { throw failed_step{code}; }

// A file descriptor, closed at the end of its scope where close() was not
// called: a close that counts is called and checked.
class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor()
    {
        const int code = errno;
        if (fd_ >= 0)
            ::close(fd_);
        errno = code;
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;

    int get() const { return fd_; }
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

void write_all(int fd, std::string_view content)
{
    if (const int e = orvane::write_all(fd, content))
        fail(e);
}

// The file system has no room for a second copy (no block, no inode, the
// quota spent), which the file rewritten in place may not need.
bool no_room(int code)
{
    return code == ENOSPC || code == EDQUOT;
}

std::string directory_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The directory for the temporary file and the rename, so that both meet
// the same directory whatever happens to the path meanwhile. One the user
// may not read is still usable for that, though not synced.
int open_directory(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES)
        return fd;
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    write_all(fd.get(), content);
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

// A temporary file ".<base>.XXXXXX" in an open directory, removed again
// unless renamed. Made by open(2) with the mode given, so that a new file
// gets what the classic open gives it: the mode less the umask, or the
// directory's default ACL.
class temporary {
public:
    // On failure fd() is negative and errno tells why.
    temporary(int dir, const std::string &base, mode_t mode) : dir_(dir)
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = name_beside(base, random);
            fd_ = ::openat(dir, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
            if (fd_ >= 0 || errno != EEXIST)
                break;
        }
        owned_ = fd_ >= 0;
    }
    ~temporary() { discard(); }
    temporary(const temporary &) = delete;
    temporary &operator=(const temporary &) = delete;

    int fd() const { return fd_; }
    const std::string &name() const { return name_; }
    // Writes it whole, syncs and closes it, keeping the name: 0, or the
    // errno of the step that failed.
    int fill(std::string_view content)
    {
        if (const int e = orvane::write_all(fd_, content))
            return e;
        if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0)
            return errno;
        return 0;
    }
    // Renamed into place: no longer ours to remove.
    void release() { owned_ = false; }
    // Closes and removes it, keeping errno.
    void discard()
    {
        const int code = errno;
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
        if (std::exchange(owned_, false))
            ::unlinkat(dir_, name_.c_str(), 0);
        errno = code;
    }

private:
    static std::string name_beside(const std::string &base, std::random_device &random)
    {
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string name = orvane::temporary_stem(base);
        std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
        for (std::size_t i = 0; i < orvane::temporary_suffix; ++i)
            name += letters[pick(random)];
        return name;
    }

    int dir_;
    std::string name_;
    int fd_ = -1;
    bool owned_ = false;
};

// Nothing was at the name: the file is made beside it and moved into place
// without replacing anything, so that a killed run leaves no file or the
// whole new one. False when the directory refuses the temporary file, the
// file system has no room for it, or something has appeared at the name:
// the classic open then judges it.
bool write_new(const std::string &name, std::string_view content)
{
    descriptor dir(open_directory(directory_of(name)));
    if (dir.get() < 0)
        return false;
    const std::string base = base_of(name);
    temporary temp(dir.get(), base, 0666);
    if (temp.fd() < 0)
        return false;
    if (const int e = temp.fill(content)) {
        if (no_room(e))
            return false;
        fail(e);
    }
    if (::renameat2(dir.get(), temp.name().c_str(), dir.get(), base.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    temp.release();
    // Make the rename itself durable; the new file is in place already.
    ::fsync(dir.get());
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
    if (path.empty())
        return rewrite_in_place(fd, content);
    descriptor dir(open_directory(directory_of(path)));
    if (dir.get() < 0)
        return rewrite_in_place(fd, content);
    const std::string base = base_of(path);
    // Made private: its mode is the old file's once it takes over.
    temporary temp(dir.get(), base, 0600);
    if (temp.fd() < 0) {
        // A directory we may not write, or a full file system, has no room
        // for the temporary file.
        if (errno == EACCES || no_room(errno))
            return rewrite_in_place(fd, content);
        fail();
    }
    if (!takes_over(temp.fd(), fd.get(), old)) {
        temp.discard();
        return rewrite_in_place(fd, content);
    }
    if (const int e = temp.fill(content)) {
        temp.discard();
        if (no_room(e))
            return rewrite_in_place(fd, content);
        fail(e);
    }
    // The name must still lead to the file opened: else that file is the
    // one the classic open would have written.
    struct stat now{};
    if (::fstatat(dir.get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != old.st_dev ||
        now.st_ino != old.st_ino) {
        temp.discard();
        return rewrite_in_place(fd, content);
    }
    if (::renameat(dir.get(), temp.name().c_str(), dir.get(), base.c_str()) != 0) {
        temp.discard();
        // The directory's rules (its sticky bit, say) may refuse to replace
        // a file that may still be written, as may a file mounted there.
        if (errno == EPERM || errno == EACCES || errno == EBUSY || errno == EXDEV)
            return rewrite_in_place(fd, content);
        fail();
    }
    temp.release();
    // Make the rename itself durable; the new content is in place already.
    ::fsync(dir.get());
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
    write_all(fd.get(), content);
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
    } catch (const failed_step &f) {
        throw orvane::failure("cannot write T0 file " + name + ": " + std::strerror(f.code));
    }
}

} // namespace t0file
