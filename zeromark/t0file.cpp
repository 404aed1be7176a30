// The T0 file: replaced atomically where nothing is lost by it, rewritten
// in place elsewhere.
#include "t0file.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace t0file {
namespace {

// Carries the errno of the failed step up to write().
struct failure {
    int code;
};

[[noreturn]] void fail(int code = errno) { throw failure{code}; }

void write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail();
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string directory_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Links in /proc stand for files this process has open, not for names:
// /dev/stdout is the standard output, whatever it is.
bool in_proc(const std::string &dir)
{
    char *real = ::realpath(dir.c_str(), nullptr);
    const bool yes = real && (std::strcmp(real, "/proc") == 0 || std::strncmp(real, "/proc/", 6) == 0);
    std::free(real);
    return yes;
}

struct destination {
    std::string path;
    bool open_file = false; // a link in /proc: written through, appended
};

// Follows symbolic links on the last component, so that the link stays and
// its target is replaced. The result may not exist yet (a dangling link).
destination final_target(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return {path};
            fail();
        }
        if (!S_ISLNK(st.st_mode))
            return {path};
        if (in_proc(directory_of(path)))
            return {path, true};
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            fail();
        target.resize(static_cast<std::size_t>(n));
        path = target.starts_with('/') ? target : directory_of(path) + "/" + target;
    }
    fail(ELOOP);
}

// Writes into what is there: a device, a pipe, or an open file of ours,
// after what was written to it already (mode O_APPEND) or from the start.
// A regular file written so is synced too.
void write_through(const std::string &path, int mode, std::string_view content, bool sync = false)
{
    const int fd = ::open(path.c_str(), O_WRONLY | mode | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail();
    try {
        write_all(fd, content);
        if (sync && ::fsync(fd) != 0)
            fail();
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        fail();
}

mode_t new_file_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Truncates and writes the existing file, as the T0 file was always written:
// owner, group, links and attributes stay, but a failure part way leaves it
// short.
void rewrite_in_place(const std::string &path, std::string_view content)
{
    write_through(path, O_TRUNC, content, true);
}

// Extended attributes (ACLs among them) by name, with their values; nullopt
// when they cannot be read. A file system without them has none.
using attributes = std::map<std::string, std::string>;

template <class List, class Get>
std::optional<attributes> read_attributes(List list, Get get)
{
    ssize_t size = list(nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP ? std::optional(attributes{}) : std::nullopt;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = list(names.data(), names.size());
    if (size < 0)
        return std::nullopt;
    names.resize(static_cast<std::size_t>(size));
    attributes all;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char *name = names.c_str() + at;
        ssize_t n = get(name, nullptr, 0);
        std::string value(n < 0 ? 0 : static_cast<std::size_t>(n), '\0');
        if (n >= 0)
            n = get(name, value.data(), value.size());
        if (n < 0)
            return std::nullopt;
        value.resize(static_cast<std::size_t>(n));
        all.emplace(name, std::move(value));
    }
    return all;
}

std::optional<attributes> attributes_of(const std::string &path)
{
    return read_attributes([&](char *list, std::size_t size) { return ::listxattr(path.c_str(), list, size); },
                           [&](const char *name, void *value, std::size_t size) {
                               return ::getxattr(path.c_str(), name, value, size);
                           });
}

std::optional<attributes> attributes_of(int fd)
{
    return read_attributes([&](char *list, std::size_t size) { return ::flistxattr(fd, list, size); },
                           [&](const char *name, void *value, std::size_t size) {
                               return ::fgetxattr(fd, name, value, size);
                           });
}

// Gives the new file the old one's owner, group and mode, and tells whether
// it then carries all that the old file would keep if rewritten in place.
// It does not when the user may not give the file away or may not give it
// the old group, or when an extended attribute or ACL differs: security
// labels the system gives every new file alike do not count as a loss.
bool takes_over(int fd, const std::string &path, const struct stat &old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    if (::fchmod(fd, old.st_mode & 07777) != 0)
        fail();
    const auto was = attributes_of(path);
    const auto now = attributes_of(fd);
    return was && now && *was == *now;
}

// A temporary file beside the T0 file, removed again unless renamed.
class temporary {
public:
    // On failure fd() is negative and errno tells why.
    explicit temporary(const std::string &path) : path_(name_beside(path)), fd_(::mkstemp(path_.data())) {}
    ~temporary() { discard(); }
    temporary(const temporary &) = delete;
    temporary &operator=(const temporary &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    // Closes it, keeping the name: a failed close is a failed write.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
    // Renamed over the T0 file: no longer ours to remove.
    void release() { owned_ = false; }
    // Closes and removes it, keeping errno.
    void discard()
    {
        const int code = errno;
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
        if (std::exchange(owned_, false))
            ::unlink(path_.c_str());
        errno = code;
    }

private:
    static std::string name_beside(const std::string &path)
    {
        const auto slash = path.rfind('/');
        std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
        // ".<base>.XXXXXX" must stay a valid file name however long base is.
        if (base.size() > NAME_MAX - 8)
            base.resize(NAME_MAX - 8);
        return directory_of(path) + "/." + base + ".XXXXXX";
    }

    std::string path_;
    int fd_;
    bool owned_ = fd_ >= 0;
};

// Replaces the file atomically where the result is what rewriting it in
// place would give, and rewrites it in place everywhere else.
void replace(const std::string &path, const struct stat *old, std::string_view content)
{
    if (old && ::access(path.c_str(), W_OK) != 0)
        fail(); // fopen would refuse a file we may not write; so do we
    // Another link to the old file would keep the old lines.
    if (old && old->st_nlink != 1)
        return rewrite_in_place(path, content);
    temporary temp(path);
    if (temp.fd() < 0) {
        // A directory we may not write has no room for the temporary file.
        if (old && errno == EACCES)
            return rewrite_in_place(path, content);
        fail();
    }
    if (old && !takes_over(temp.fd(), path, *old)) {
        temp.discard();
        return rewrite_in_place(path, content);
    }
    if (!old && ::fchmod(temp.fd(), new_file_mode()) != 0)
        fail();
    write_all(temp.fd(), content);
    if (::fsync(temp.fd()) != 0 || !temp.close())
        fail();
    if (::rename(temp.path().c_str(), path.c_str()) != 0) {
        temp.discard();
        // The directory's rules (its sticky bit, say) may refuse to replace
        // a file that may still be written.
        if (old && (errno == EPERM || errno == EACCES))
            return rewrite_in_place(path, content);
        fail();
    }
    temp.release();
    // Make the rename itself durable; the new content is in place already.
    const int dir_fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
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
        const destination dest = final_target(name);
        if (dest.open_file)
            return write_through(dest.path, O_APPEND, content);
        const std::string &path = dest.path;
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                fail();
            return replace(path, nullptr, content);
        }
        if (S_ISREG(st.st_mode))
            return replace(path, &st, content);
        write_through(path, O_TRUNC, content);
    } catch (const failure &f) {
        throw std::runtime_error("cannot write T0 file " + name + ": " + std::strerror(f.code));
    }
}

} // namespace t0file
