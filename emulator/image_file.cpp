// Board files: device-path mapping, the lock beside the image, loading the
// image and its log, appending to the log, and atomic replacement
// (temporary file, put in the file's place). Nothing is fsync'ed: a kill
// never tears a file, a power cut may lose what the kernel had not written
// yet.
#include "board.hpp"
#include "board_path.hpp"
#include "replace_file.hpp"
#include "small_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clock.hpp"

namespace emu {

void (*image_found_hook)(const std::string &image) = nullptr;

namespace {

constexpr off_t max_file_size = 16 * 1024 * 1024;
// A log grown past this is cut down to the entries a board keeps.
constexpr off_t log_compact_size = 1024 * 1024;

std::string errno_text(const std::string &what, int err) { return what + ": " + std::strerror(err); }

void set(std::string *why, std::string text)
{
    if (why)
        *why = std::move(text);
}

access_status status_of_errno(int err)
{
    return err == ENOENT || err == ENOTDIR ? access_status::missing : access_status::access;
}

std::string log_path(const std::string &image) { return image + ".log"; }
std::string lock_path(const std::string &image) { return image + ".lock"; }

class fd_guard {
public:
    explicit fd_guard(int fd = -1) : fd_(fd) {}
    ~fd_guard() { reset(); }
    fd_guard(const fd_guard &) = delete;
    fd_guard &operator=(const fd_guard &) = delete;
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Only a regular file is an image. A device node is what the board's own
// driver puts at a device path: the emulated library stands where the
// board's own one was expected.
access_status status_of_file(const struct stat &st, const std::string &image, std::string *why)
{
    if (S_ISREG(st.st_mode))
        return access_status::ok;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        set(why, image + " is a device node, not a board image: a real board's, which the emulated board's "
                         "library cannot drive");
        return access_status::device;
    }
    set(why, "board image " + image + " is not a regular file");
    return access_status::access;
}

// A device node at the path, also one behind a symbolic link, as every
// access judges it; anything else, absent included, is none of its business.
access_status refuse_device(const std::string &image, std::string *why)
{
    struct stat st{};
    if (::stat(image.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
        return status_of_file(st, image, why);
    return access_status::ok;
}

access_status present(const std::string &image, std::string *why)
{
    struct stat st{};
    if (::stat(image.c_str(), &st) != 0) {
        int err = errno;
        const access_status status = status_of_errno(err);
        const std::string what = status == access_status::missing ? "no board image " : "cannot look at board image ";
        set(why, errno_text(what + image, err));
        return status;
    }
    return status_of_file(st, image, why);
}

// Exclusive flock on "<image>.lock", held until destruction, created when
// missing. Retries when the lock file was replaced or removed while
// waiting; for an existing image (image_must_exist) only while the image is
// still there, so that a board removed meanwhile gets no new lock file.
// The board directory may be shared: a link at the lock's name is not
// followed (another user could have it lead anywhere), nor does a pipe
// there hold the call up.
access_status lock_image(const std::string &image, bool image_must_exist, fd_guard &lock, std::string *why)
{
    const std::string path = lock_path(image);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0 && image_must_exist) {
            if (auto s = present(image, why); s != access_status::ok)
                return s;
        }
        constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0666);
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
            fd = ::open(path.c_str(), O_RDONLY | flags);
        if (fd < 0) {
            int err = errno;
            set(why, errno_text("cannot open lock file " + path, err));
            return status_of_errno(err);
        }
        lock.reset(fd);
        int rc;
        while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            set(why, errno_text("cannot lock " + path, errno));
            return access_status::access;
        }
        struct stat held{}, now{};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return access_status::ok;
        lock.reset(); // removed or replaced meanwhile: lock the current file
    }
    set(why, "lock file " + path + " keeps changing");
    return access_status::access;
}

// Lock an existing image. A remove may slip in between finding the image
// and opening the lock file, which then creates the lock file anew: under
// the lock the image is looked for again, and when it is gone the lock file
// is removed again (no one else can hold it: the board is gone).
access_status lock_board(const std::string &image, fd_guard &lock, std::string *why)
{
    if (auto s = present(image, why); s != access_status::ok)
        return s;
    if (image_found_hook)
        image_found_hook(image);
    if (auto s = lock_image(image, true, lock, why); s != access_status::ok)
        return s;
    const access_status s = present(image, why);
    if (s == access_status::missing)
        ::unlink(lock_path(image).c_str());
    return s;
}

// The whole of a file of at most max_file_size bytes (absent: the status of
// errno, missing for ENOENT); name is "board image PATH" or the like.
access_status read_whole(const std::string &path, const std::string &name, int flags, std::string &text,
                         struct stat &st, std::string *why)
{
    fd_guard fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        int err = errno;
        set(why, errno_text("cannot open " + name, err));
        return status_of_errno(err);
    }
    if (::fstat(fd.get(), &st) != 0) {
        set(why, errno_text("cannot look at " + name, errno));
        return access_status::access;
    }
    if (auto s = status_of_file(st, path, why); s != access_status::ok)
        return s;
    if (st.st_size > max_file_size) {
        set(why, name + " is too large");
        return access_status::corrupt;
    }
    // One read normally does: the size is known, one byte more finds the end.
    text.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == text.size())
            text.resize(text.size() * 2);
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            set(why, errno_text("cannot read " + name, errno));
            return access_status::access;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        if (got > static_cast<std::size_t>(max_file_size)) {
            set(why, name + " is too large");
            return access_status::corrupt;
        }
        if (got < text.size())
            break; // a short read of a regular file: its end
    }
    text.resize(got);
    return access_status::ok;
}

// The image's state, and the call and LED log entries that the image
// itself holds (an image may carry some; the log file holds the rest).
// read_at_ns: CLOCK_REALTIME once the text is read, before it is parsed.
access_status load(const std::string &image, bool writable, board &out, struct stat &st, std::string *why,
                   std::int64_t *read_at_ns = nullptr)
{
    std::string text;
    if (auto s = read_whole(image, "board image " + image, writable ? O_RDWR : O_RDONLY, text, st, why);
        s != access_status::ok)
        return s;
    if (read_at_ns)
        *read_at_ns = orvane::realtime_ns();
    std::string reason;
    switch (parse(text, out, &reason)) {
    case parse_status::ok: return access_status::ok;
    case parse_status::version: set(why, "board image " + image + ": " + reason); return access_status::version;
    case parse_status::corrupt: break;
    }
    set(why, "corrupt board image " + image + ": " + reason);
    return access_status::corrupt;
}

// The log file's entries after those already in out (no log file: none).
// Like the lock, a link at its name is not followed.
access_status load_log(const std::string &image, board &out, std::string *why)
{
    const std::string path = log_path(image);
    std::string text;
    struct stat st{};
    if (auto s = read_whole(path, "board log " + path, O_RDONLY | O_NOFOLLOW, text, st, why); s != access_status::ok)
        return s == access_status::missing ? access_status::ok : s;
    std::string reason;
    if (parse_log(text, out, &reason) == parse_status::ok)
        return access_status::ok;
    set(why, "corrupt board log " + path + ": " + reason);
    return access_status::corrupt;
}

// A file made for an existing board takes the permission bits and, where
// this user may give it away, the owner of the board's image (like), so
// that a call by another user (root, say) does not lock the board's owner
// out.
void give_like(int fd, const struct stat *like)
{
    if (like && (like->st_uid != ::geteuid() || like->st_gid != ::getegid()))
        (void)::fchown(fd, like->st_uid, like->st_gid);
    (void)::fchmod(fd, like ? like->st_mode & 07777 : 0644);
}

std::string dir_of(const std::string &path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) { return path.substr(path.rfind('/') + 1); }

access_status write_all(int fd, const std::string &text, const std::string &path, std::string *why)
{
    try {
        orvane::write_all(fd, text, "cannot write " + path);
    } catch (const orvane::failure &e) {
        set(why, e.what());
        return access_status::access;
    }
    return access_status::ok;
}

// Put the complete file tmp in path's place. For a file at path (checked
// under the lock: replaces_file), exchanging the two names and removing the
// old file does what a rename over it does, without the flush of tmp's data
// that ext4 starts at a rename replacing a file, which costs more than all
// the rest of a call; that flush guards only against a power cut, and
// nothing here is synced against one. A kill between the two steps leaves
// the old file as a stray temporary. Otherwise, or on a filesystem without
// the exchange, a plain rename.
bool put_in_place(const std::string &tmp, const std::string &path, bool replaces_file)
{
    if (replaces_file) {
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            ::unlink(tmp.c_str());
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return false;
    }
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

// Replace path by text atomically (a temporary file "<path>.tmp.*" in the
// same directory, put in its place); called with the lock held.
access_status store(const std::string &path, const std::string &text, const struct stat *like, bool replaces_file,
                    std::string *why)
{
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++) + "." +
              std::to_string(static_cast<unsigned long>(orvane::realtime_ns() % 1000000007));
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        set(why, errno_text("cannot create a temporary file beside " + path, errno));
        return access_status::access;
    }
    give_like(fd, like);
    access_status s = write_all(fd, text, tmp, why);
    if (::close(fd) != 0 && s == access_status::ok) {
        set(why, errno_text("cannot close " + tmp, errno));
        s = access_status::access;
    }
    if (s == access_status::ok && !put_in_place(tmp, path, replaces_file)) {
        set(why, errno_text("cannot rename " + tmp + " to " + path, errno));
        s = access_status::access;
    }
    if (s != access_status::ok)
        ::unlink(tmp.c_str());
    return s;
}

// The state alone: the image's text without the logs.
std::string state_text(board b)
{
    b.calls.clear();
    b.led_log.clear();
    return serialize(b);
}

// The log of the image, cut down to the entries a board keeps.
access_status compact_log(const std::string &image, const struct stat &like, std::string *why)
{
    board kept;
    if (auto s = load_log(image, kept, why); s != access_status::ok)
        return s;
    std::string text;
    try {
        text = serialize_log(kept);
    } catch (...) {
        set(why, "out of memory cutting " + log_path(image));
        return access_status::access;
    }
    return store(log_path(image), text, &like, true, why);
}

// Append entries to the image's log (created when missing, never through a
// link), cutting it down first when it has grown too long. log keeps the
// file open and size_before its size before the entries, to take them back.
access_status append_log(const std::string &image, const struct stat &like, const std::string &entries,
                         fd_guard &log, off_t &size_before, std::string *why)
{
    const std::string path = log_path(image);
    struct stat st{};
    for (int pass = 0; pass < 2; ++pass) {
        log.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        if (log.get() < 0 && errno == ENOENT) {
            log.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (log.get() >= 0)
                give_like(log.get(), &like);
        }
        if (log.get() < 0) {
            set(why, errno_text("cannot open " + path, errno));
            return access_status::access;
        }
        if (::fstat(log.get(), &st) != 0) {
            set(why, errno_text("cannot look at " + path, errno));
            return access_status::access;
        }
        if (auto s = status_of_file(st, path, why); s != access_status::ok)
            return s == access_status::device ? access_status::access : s;
        if (st.st_size <= log_compact_size || pass > 0)
            break;
        log.reset();
        if (auto s = compact_log(image, like, why); s != access_status::ok)
            return s;
    }
    size_before = st.st_size;
    const access_status s = write_all(log.get(), entries, path, why);
    if (s != access_status::ok)
        (void)::ftruncate(log.get(), size_before); // no line cut short
    return s;
}

// Temporary files of the image and its log that a killed writer left
// behind; called with the lock held, so no writer is at work.
void remove_temporaries(const std::string &image)
{
    const std::string base = base_of(image), image_tmp = base + ".tmp.", log_tmp = base + ".log.tmp.";
    DIR *d = ::opendir(dir_of(image).c_str());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.starts_with(image_tmp) || name.starts_with(log_tmp))
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

} // namespace

std::string image_path_for_device(std::string_view device_path, const char *dir)
{
    constexpr std::string_view dev = "/dev/";
    if (dir && *dir && device_path.size() > dev.size() && device_path.substr(0, dev.size()) == dev)
        return std::string(dir) + "/" + std::string(device_path.substr(dev.size()));
    return std::string(device_path);
}

std::string image_path(const std::string &dir, int index)
{
    // The device node's name, without "/dev/", in the board directory.
    return dir + "/" + (orvane::board_path(index).data() + 5);
}

std::int32_t rc_of(access_status s) noexcept
{
    switch (s) {
    case access_status::ok: return rc_ok;
    case access_status::missing: return rc_no_device;
    case access_status::access: return rc_access;
    case access_status::corrupt: return rc_corrupt;
    case access_status::version: return rc_version;
    case access_status::device: return rc_emulated;
    }
    return rc_io;
}

access_status update_image(const std::string &image, const std::function<bool(board &)> &fn, std::string *why,
                           std::int64_t *read_at_ns)
{
    fd_guard lock;
    if (auto s = lock_board(image, lock, why); s != access_status::ok)
        return s;
    board b;
    struct stat old{};
    if (auto s = load(image, true, b, old, why, read_at_ns); s != access_status::ok)
        return s;
    // fn sees the logs empty, so what they hold afterwards is what it logged.
    board held;
    held.calls.swap(b.calls);
    held.led_log.swap(b.led_log);
    const board before = b;
    if (!fn(b))
        return access_status::ok;
    std::string entries, text;
    try {
        entries = serialize_log(b);
        b.calls.clear();
        b.led_log.clear();
        if (!(b == before)) {
            b.calls.swap(held.calls);
            b.led_log.swap(held.led_log);
            text = serialize(b);
        }
    } catch (...) {
        set(why, "out of memory writing " + image);
        return access_status::access;
    }
    // The log first: the image is what makes the call happen, so a call
    // whose image is not written takes its log entries back.
    fd_guard log;
    off_t size_before = 0;
    if (!entries.empty()) {
        if (auto s = append_log(image, old, entries, log, size_before, why); s != access_status::ok)
            return s;
    }
    if (text.empty())
        return access_status::ok;
    const access_status s = store(image, text, &old, true, why);
    if (s != access_status::ok && log.get() >= 0)
        (void)::ftruncate(log.get(), size_before);
    return s;
}

access_status read_image(const std::string &image, board &out, std::string *why)
{
    fd_guard lock;
    if (auto s = lock_board(image, lock, why); s != access_status::ok)
        return s;
    struct stat st{};
    board b;
    if (auto s = load(image, false, b, st, why); s != access_status::ok)
        return s;
    if (auto s = load_log(image, b, why); s != access_status::ok)
        return s;
    out = std::move(b);
    return access_status::ok;
}

access_status create_image(const std::string &image, const board &b, bool replace, bool &existed, std::string *why)
{
    existed = false;
    // A real board's device node is never replaced, and gets no lock file
    // beside it; looked at again under the lock, in case one came meanwhile.
    if (auto s = refuse_device(image, why); s != access_status::ok)
        return s;
    fd_guard lock;
    if (auto s = lock_image(image, false, lock, why); s != access_status::ok)
        return s;
    struct stat st{};
    if (::lstat(image.c_str(), &st) == 0) {
        existed = true;
        if (auto s = refuse_device(image, why); s != access_status::ok)
            return s;
        if (!replace)
            return access_status::ok;
    } else if (errno != ENOENT) {
        set(why, errno_text("cannot look at " + image, errno));
        return access_status::access;
    }
    const struct stat *like = existed && S_ISREG(st.st_mode) ? &st : nullptr;
    std::string log, state;
    try {
        log = serialize_log(b);
        state = state_text(b);
    } catch (...) {
        set(why, "out of memory writing " + image);
        return access_status::access;
    }
    // A board being replaced keeps none of its old log; a new board's log
    // file comes with its first logged call, unless b brings entries.
    if (::unlink(log_path(image).c_str()) != 0 && errno != ENOENT) {
        set(why, errno_text("cannot remove " + log_path(image), errno));
        return access_status::access;
    }
    if (auto s = store(image, state, like, like != nullptr, why); s != access_status::ok || log.empty())
        return s;
    return store(log_path(image), log, like, false, why);
}

access_status write_new_image(const std::string &image, const board &b, std::string *why)
{
    bool existed = false;
    return create_image(image, b, true, existed, why);
}

access_status remove_image(const std::string &image, std::string *why)
{
    fd_guard lock;
    if (auto s = lock_board(image, lock, why); s != access_status::ok)
        return s;
    if (::unlink(image.c_str()) != 0) {
        int err = errno;
        set(why, errno_text("cannot remove " + image, err));
        return status_of_errno(err);
    }
    ::unlink(log_path(image).c_str());
    remove_temporaries(image);
    ::unlink(lock_path(image).c_str());
    return access_status::ok;
}

} // namespace emu
