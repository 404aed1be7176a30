#include "replace_file.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>

#include "errors.hpp"

namespace orvane {
namespace {

constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t random_letters = 6;

// "." NAME ".", NAME (base's last component) shortened so that the letters
// after it still fit, in base's directory.
std::string stem_of(std::string_view base)
{
    const std::size_t name_at = base.rfind('/') + 1; // 0 for a name alone
    std::string stem(base.substr(0, name_at));
    stem += '.';
    stem += base.substr(name_at, NAME_MAX - 2 - random_letters);
    return stem + ".";
}

// The letters of a name, drawn afresh: from getrandom, a plain system call.
// The C++ library's random_device may use a processor instruction that a
// virtual machine makes cost some 20 µs a name, more than the rest of an
// emulated board's call that replaces its image.
std::string drawn_letters()
{
    unsigned char bytes[random_letters];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        std::random_device random; // the entropy pool not ready yet, early at boot
        for (auto &b : bytes)
            b = static_cast<unsigned char>(random());
    }
    std::string drawn;
    for (const unsigned char b : bytes)
        drawn += letters[b % letters.size()]; // the slight bias matters not: O_EXCL makes a name unique
    return drawn;
}

} // namespace

temporary_file::temporary_file(int dir, std::string_view base, mode_t mode) : dir_(dir), base_(base)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name_ = stem_of(base) + drawn_letters();
        fd_.reset(::openat(dir, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode));
        if (fd_.valid() || errno != EEXIST)
            break;
    }
    if (!fd_.valid())
        throw system_failure("cannot make a temporary file beside " + base_, errno);
    owned_ = true;
}

void temporary_file::write(std::string_view text)
{
    write_all(fd_.get(), text, "cannot write " + name_);
}

void temporary_file::put_in_place(durability d, bool replace)
{
    sync_and_close(d);
    rename_over(d, replace);
}

void temporary_file::sync_and_close(durability d)
{
    const auto fail = [&](const std::string &what) {
        const int code = errno;
        discard();
        throw system_failure(what, code);
    };
    if (d != durability::none && ::fsync(fd_.get()) != 0)
        fail("cannot sync " + name_);
    if (!fd_.close())
        fail("cannot close " + name_);
}

void temporary_file::rename_over(durability d, bool replace)
{
    const auto fail = [&] {
        const int code = errno;
        discard();
        throw system_failure("cannot rename " + name_ + " to " + base_, code);
    };
    if (replace && d == durability::none) {
        if (::renameat2(dir_, name_.c_str(), dir_, base_.c_str(), RENAME_EXCHANGE) == 0) {
            // The old file now has the temporary name; a directory, which
            // a rename would not replace, goes back to its name.
            if (::unlinkat(dir_, name_.c_str(), 0) == 0) {
                owned_ = false;
                return;
            }
            ::renameat2(dir_, name_.c_str(), dir_, base_.c_str(), RENAME_EXCHANGE);
        } else if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            // A failed exchange is a failed rename; only nothing at the
            // name, or a file system without the exchange, gets the plain one.
            fail();
        }
    }
    const bool moved = replace ? ::renameat(dir_, name_.c_str(), dir_, base_.c_str()) == 0
                               : ::renameat2(dir_, name_.c_str(), dir_, base_.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved)
        fail();
    owned_ = false;
    if (d == durability::full)
        ::fsync(dir_); // a directory open O_PATH cannot be synced: the rename stands all the same
}

void temporary_file::discard() noexcept
{
    const int code = errno;
    fd_.reset();
    if (std::exchange(owned_, false))
        ::unlinkat(dir_, name_.c_str(), 0);
    errno = code;
}

descriptor open_directory_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES)
        fd.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        throw system_failure("cannot open directory " + dir, errno);
    return fd;
}

std::string base_name(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

bool temporary_of(std::string_view name, std::string_view base) noexcept
{
    const std::string stem = stem_of(base);
    if (name.size() != stem.size() + random_letters || !name.starts_with(stem))
        return false;
    return name.substr(stem.size()).find_first_not_of(letters) == std::string_view::npos;
}

void replace_file(const std::string &path, std::string_view text, mode_t mode, durability d)
{
    const descriptor dir = open_directory_of(path);
    temporary_file temp(dir.get(), base_name(path), mode);
    if (::fchmod(temp.fd(), mode) != 0)
        throw system_failure("cannot set the mode of " + temp.name(), errno);
    temp.write(text);
    temp.put_in_place(d);
}

void write_all(int fd, std::string_view text, const std::string &what)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw system_failure(what, n < 0 ? errno : EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace orvane
