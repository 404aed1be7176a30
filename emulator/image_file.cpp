// Board files: device-path mapping, the lock beside the image, loading the
// image and its log, appending to the log, and replacing a file in one step
// (common/replace_file.hpp). Nothing is fsync'ed: a kill never tears a
// file, a power cut may lose what the kernel had not written yet.
#include "board.hpp"
#include "board_path.hpp"
#include "descriptor.hpp"
#include "replace_file.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clock.hpp"

namespace emu {

void (*image_found_hook)(const std::string &image) = nullptr;

namespace {

using orvane::descriptor;

constexpr off_t max_file_size = 16 * 1024 * 1024;
// A log grown past this is cut down to the entries a board keeps.
constexpr off_t log_compact_size = 1024 * 1024;

[[noreturn]] void fail(access_status status, const std::string &why)
{
    throw board_failure(status, why);
}

// "WHAT: REASON", the words of a failed system call (common's).
std::string errno_text(const std::string &what, int err)
{
    return orvane::system_failure(what, err).what();
}

access_status status_of_errno(int err)
{
    return err == ENOENT || err == ENOTDIR ? access_status::missing : access_status::access;
}

// A failed system call of an access: its status by errno, "WHAT: REASON".
[[noreturn]] void fail_errno(const std::string &what, int err)
{
    fail(status_of_errno(err), errno_text(what, err));
}

std::string log_path(const std::string &image) { return image + ".log"; }
std::string lock_path(const std::string &image) { return image + ".lock"; }

// Only a regular file is an image. A device node is what the board's own
// driver puts at a device path: the emulated library stands where the
// board's own one was expected (status device, unless the caller says
// otherwise).
void require_regular(const struct stat &st, const std::string &path, access_status device = access_status::device)
{
    if (S_ISREG(st.st_mode))
        return;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        fail(device, path + " is a device node, not a board image: a real board's, which the emulated board's "
                            "library cannot drive");
    fail(access_status::access, "board image " + path + " is not a regular file");
}

// A device node at the path, also one behind a symbolic link, as every
// access judges it; anything else, absent included, is none of its business.
void refuse_device(const std::string &image)
{
    struct stat st{};
    if (::stat(image.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
        require_regular(st, image);
}

void require_image(const std::string &image)
{
    struct stat st{};
    if (::stat(image.c_str(), &st) != 0) {
        const int err = errno;
        fail_errno(
            (status_of_errno(err) == access_status::missing ? "no board image " : "cannot look at board image ") +
                image,
            err);
    }
    require_regular(st, image);
}

// Whether the board directory of path is shared by a group: made with the
// set-group-ID bit, so that what is made in it gets the directory's group.
bool group_shared(const std::string &path)
{
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISGID) != 0;
}

// The mode of a board's new file: 0664 in a directory a group shares, so
// that every member of the group drives the board, else 0644.
mode_t new_file_mode(const std::string &path)
{
    return group_shared(path) ? 0664 : 0644;
}

// Exclusive flock on "<image>.lock", held while the descriptor is, created
// when missing. Retries when the lock file was replaced or removed while
// waiting; for an existing image (image_must_exist) only while the image is
// still there, so that a board removed meanwhile gets no new lock file.
// The board directory may be shared: a link at the lock's name is not
// followed (another user could have it lead anywhere), nor does a pipe
// there hold the call up.
descriptor lock_image(const std::string &image, bool image_must_exist)
{
    const std::string path = lock_path(image);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (attempt > 0 && image_must_exist)
            require_image(image);
        constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        descriptor lock(::open(path.c_str(), O_RDWR | flags));
        if (!lock.valid() && errno == ENOENT) {
            // Made here: in a group's directory, the group's as the image is.
            lock.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666));
            if (lock.valid() && group_shared(path))
                (void)::fchmod(lock.get(), 0664);
            else if (errno == EEXIST)
                continue; // made by another call meanwhile: open that one
        }
        if (!lock.valid() && (errno == EACCES || errno == EROFS || errno == EPERM))
            lock.reset(::open(path.c_str(), O_RDONLY | flags));
        if (!lock.valid()) {
            const int err = errno;
            fail_errno("cannot open lock file " + path, err);
        }
        int rc;
        while ((rc = ::flock(lock.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            const int err = errno;
            fail(access_status::access, errno_text("cannot lock " + path, err));
        }
        struct stat held{}, now{};
        if (::fstat(lock.get(), &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return lock;
        // removed or replaced meanwhile: lock the current file
    }
    fail(access_status::access, "lock file " + path + " keeps changing");
}

// Lock an existing image. A remove may slip in between finding the image
// and opening the lock file, which then creates the lock file anew: under
// the lock the image is looked for again, and when it is gone the lock file
// is removed again (no one else can hold it: the board is gone).
descriptor lock_board(const std::string &image)
{
    require_image(image);
    if (image_found_hook)
        image_found_hook(image);
    descriptor lock = lock_image(image, true);
    try {
        require_image(image);
    } catch (const board_failure &e) {
        if (e.status() == access_status::missing)
            ::unlink(lock_path(image).c_str());
        throw;
    }
    return lock;
}

// The whole of a file of at most max_file_size bytes; kind and path name it
// ("board image PATH"). None where nothing is at the path and absent_ok.
std::optional<std::string> read_whole(const std::string &path, const char *kind, int flags, struct stat &st,
                                      bool absent_ok = false)
{
    const descriptor fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        const int err = errno;
        if (absent_ok && status_of_errno(err) == access_status::missing)
            return std::nullopt;
        fail_errno("cannot open " + (kind + path), err);
    }
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        fail(access_status::access, errno_text("cannot look at " + (kind + path), err));
    }
    require_regular(st, path);
    if (st.st_size > max_file_size)
        fail(access_status::corrupt, kind + path + " is too large");
    // One read normally does: the size is known, one byte more finds the end.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size())
            text.resize(text.size() * 2);
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            fail(access_status::access, errno_text("cannot read " + (kind + path), err));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        if (got > static_cast<std::size_t>(max_file_size))
            fail(access_status::corrupt, kind + path + " is too large");
        if (got < text.size())
            break; // a short read of a regular file: its end
    }
    text.resize(got);
    return text;
}

// The image's state, and the call and LED log entries that the image
// itself holds (an image may carry some; the log file holds the rest).
// read_at_ns: CLOCK_REALTIME once the text is read, before it is parsed.
board load(const std::string &image, bool writable, struct stat &st, std::int64_t *read_at_ns = nullptr)
{
    const std::string text = *read_whole(image, "board image ", writable ? O_RDWR : O_RDONLY, st);
    if (read_at_ns)
        *read_at_ns = orvane::realtime_ns();
    try {
        return parse(text);
    } catch (const board_failure &e) {
        if (e.status() == access_status::version)
            fail(access_status::version, "board image " + image + ": " + e.what());
        fail(access_status::corrupt, "corrupt board image " + image + ": " + e.what());
    }
}

// The log file's entries after those already in out (no log file: none).
// Like the lock, a link at its name is not followed.
void load_log(const std::string &image, board &out)
{
    const std::string path = log_path(image);
    struct stat st{};
    const auto text = read_whole(path, "board log ", O_RDONLY | O_NOFOLLOW, st, true);
    if (!text)
        return;
    try {
        parse_log(*text, out);
    } catch (const board_failure &e) {
        fail(access_status::corrupt, "corrupt board log " + path + ": " + e.what());
    }
}

// A file made for an existing board takes the permission bits and, where
// this user may give it away, the owner of the board's image (like), so
// that a call by another user (root, say) does not lock the board's owner
// out; a file of a new board, new_file_mode(path).
void give_like(int fd, const struct stat *like, const std::string &path)
{
    if (like && (like->st_uid != ::geteuid() || like->st_gid != ::getegid()))
        (void)::fchown(fd, like->st_uid, like->st_gid);
    (void)::fchmod(fd, like ? like->st_mode & 07777 : new_file_mode(path));
}

// Replace path by text in one step, with the owner and mode of like;
// called with the lock held. Nothing is synced: a rehearsal's board is made
// anew after a power cut (tsyncemu(1)); nor is the directory opened, which
// would cost more than the rest of the replacement.
void store(const std::string &path, const std::string &text, const struct stat *like)
{
    try {
        orvane::temporary_file temp(AT_FDCWD, path, 0644);
        give_like(temp.fd(), like, path);
        temp.write(text);
        temp.put_in_place(orvane::durability::none);
    } catch (const orvane::system_failure &e) {
        fail(access_status::access, e.what());
    }
}

// The state alone: the image's text without the logs.
std::string state_text(board b)
{
    b.calls.clear();
    b.led_log.clear();
    return serialize(b);
}

// The log of the image, cut down to the entries a board keeps.
void compact_log(const std::string &image, const struct stat &like)
{
    board kept;
    load_log(image, kept);
    std::string text;
    try {
        text = serialize_log(kept);
    } catch (const std::bad_alloc &) {
        fail(access_status::access, "out of memory cutting " + log_path(image));
    }
    store(log_path(image), text, &like);
}

// The log file with a call's entries appended: kept open, with its size
// before them, so that they can be taken back.
struct appended_log {
    descriptor fd;
    off_t size_before = 0;
};

// Append entries to the image's log (created when missing, never through a
// link), cutting it down first when it has grown too long.
appended_log append_log(const std::string &image, const struct stat &like, const std::string &entries)
{
    const std::string path = log_path(image);
    appended_log log;
    struct stat st{};
    for (int pass = 0; pass < 2; ++pass) {
        log.fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        if (!log.fd.valid() && errno == ENOENT) {
            log.fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (log.fd.valid())
                give_like(log.fd.get(), &like, path);
        }
        if (!log.fd.valid()) {
            const int err = errno;
            fail(access_status::access, errno_text("cannot open " + path, err));
        }
        if (::fstat(log.fd.get(), &st) != 0) {
            const int err = errno;
            fail(access_status::access, errno_text("cannot look at " + path, err));
        }
        require_regular(st, path, access_status::access);
        if (st.st_size <= log_compact_size || pass > 0)
            break;
        log.fd.reset();
        compact_log(image, like);
    }
    log.size_before = st.st_size;
    try {
        orvane::write_all(log.fd.get(), entries, "cannot write " + path);
    } catch (const orvane::system_failure &e) {
        (void)::ftruncate(log.fd.get(), log.size_before); // no line cut short
        fail(access_status::access, e.what());
    }
    return log;
}

// Temporary files of the image and its log that a killed writer left
// behind; called with the lock held, so no writer is at work. A directory
// that cannot be listed keeps them.
void remove_temporaries(const std::string &image)
{
    const std::string base = orvane::base_name(image), log_base = base + ".log";
    std::unique_ptr<DIR, int (*)(DIR *)> listing(nullptr, ::closedir);
    try {
        descriptor dir = orvane::open_directory_of(image);
        listing.reset(::fdopendir(dir.get()));
        if (listing)
            dir.release(); // the listing's now
    } catch (const orvane::system_failure &) {
        return;
    }
    if (!listing)
        return;
    while (const dirent *e = ::readdir(listing.get())) {
        if (orvane::temporary_of(e->d_name, base) || orvane::temporary_of(e->d_name, log_base))
            ::unlinkat(::dirfd(listing.get()), e->d_name, 0);
    }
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
    case access_status::missing: return rc_no_device;
    case access_status::access: return rc_access;
    case access_status::corrupt: return rc_corrupt;
    case access_status::version: return rc_version;
    case access_status::device: return rc_emulated;
    }
    return rc_io;
}

void update_image(const std::string &image, const std::function<bool(board &)> &fn, std::int64_t *read_at_ns)
{
    const descriptor lock = lock_board(image);
    struct stat old{};
    board b = load(image, true, old, read_at_ns);
    // fn sees the logs empty, so what they hold afterwards is what it logged.
    board held;
    held.calls.swap(b.calls);
    held.led_log.swap(b.led_log);
    const board before = b;
    if (!fn(b))
        return;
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
    } catch (const std::bad_alloc &) {
        fail(access_status::access, "out of memory writing " + image);
    }
    // The log first: the image is what makes the call happen, so a call
    // whose image is not written takes its log entries back.
    appended_log log;
    if (!entries.empty())
        log = append_log(image, old, entries);
    if (text.empty())
        return;
    try {
        store(image, text, &old);
    } catch (const board_failure &) {
        if (log.fd.valid())
            (void)::ftruncate(log.fd.get(), log.size_before);
        throw;
    }
}

board read_image(const std::string &image)
{
    const descriptor lock = lock_board(image);
    struct stat st{};
    board b = load(image, false, st);
    load_log(image, b);
    return b;
}

bool create_image(const std::string &image, const board &b, bool replace)
{
    // A real board's device node is never replaced, and gets no lock file
    // beside it; looked at again under the lock, in case one came meanwhile.
    refuse_device(image);
    const descriptor lock = lock_image(image, false);
    struct stat st{};
    bool existed = false;
    if (::lstat(image.c_str(), &st) == 0) {
        existed = true;
        refuse_device(image);
        if (!replace)
            return existed;
    } else if (const int err = errno; err != ENOENT) {
        fail(access_status::access, errno_text("cannot look at " + image, err));
    }
    const struct stat *like = existed && S_ISREG(st.st_mode) ? &st : nullptr;
    std::string log, state;
    try {
        log = serialize_log(b);
        state = state_text(b);
    } catch (const std::bad_alloc &) {
        fail(access_status::access, "out of memory writing " + image);
    }
    // A board being replaced keeps none of its old log; a new board's log
    // file comes with its first logged call, unless b brings entries.
    if (::unlink(log_path(image).c_str()) != 0 && errno != ENOENT) {
        const int err = errno;
        fail(access_status::access, errno_text("cannot remove " + log_path(image), err));
    }
    store(image, state, like);
    if (!log.empty())
        store(log_path(image), log, like);
    return existed;
}

void write_new_image(const std::string &image, const board &b)
{
    create_image(image, b, true);
}

void remove_image(const std::string &image)
{
    const descriptor lock = lock_board(image);
    if (::unlink(image.c_str()) != 0) {
        const int err = errno;
        fail_errno("cannot remove " + image, err);
    }
    ::unlink(log_path(image).c_str());
    remove_temporaries(image);
    ::unlink(lock_path(image).c_str());
}

} // namespace emu
