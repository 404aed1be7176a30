/*
 * Mounts a size-limited tmpfs for one test inside a mount namespace that the process takes once,
 * on the first call of own_namespace. requirements reports a missing root or a failed namespace as
 * the reason the test cannot run, and the constructor throws with that same reason. The destructor
 * detaches the mount. fill_blocks appends 4096-byte blocks until the file system has no room left.
 */
#include "small_tmpfs.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zmtest {
namespace {

// This process's own mount namespace, taken once; why not, if not.
const std::string &own_namespace()
{
    // A static local is initialised once, so unshare and the private remount run a single time per
    // process. Every later call returns the same cached reason, and an empty result means the
    // namespace is in place.
    static const std::string why_not = []() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("cannot take a mount namespace of its own: ") + std::strerror(errno);
        // Mounts made here stay here.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        return "";
    }();
    return why_not;
}

} // namespace

// The root check comes first, so its reason is reported ahead of any namespace failure.
testsupport::missing small_tmpfs::requirements()
{
    if (const testsupport::missing m = testsupport::root("mounting a small tmpfs"); !m.why.empty())
        return m;
    return {own_namespace(), false};
}

small_tmpfs::small_tmpfs(std::string path, const std::string &options) : path_(std::move(path))
{
    if (const std::string &why = own_namespace(); !why.empty())
        throw std::runtime_error(why);
    // EEXIST is accepted, so an existing directory at path is simply mounted over.
    if (::mkdir(path_.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + path_ + ": " + std::strerror(errno));
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::runtime_error("mount tmpfs " + options + " on " + path_ + ": " + std::strerror(errno));
}

// MNT_DETACH unmounts lazily, even while files below path are still open; its result is ignored.
small_tmpfs::~small_tmpfs()
{
    ::umount2(path_.c_str(), MNT_DETACH);
}

void small_tmpfs::fill_blocks(const std::string &name) const
{
    const std::string file = path_ + "/" + name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot make " + file + ": " + std::strerror(errno));
    const std::string block(4096, 'f');
    ssize_t n = 0;
    // The loop ends when write returns 0 or -1. errno is saved before close can change it, and
    // only an error other than ENOSPC throws.
    while ((n = ::write(fd, block.data(), block.size())) > 0) {
    }
    const int code = errno;
    ::close(fd);
    if (n < 0 && code != ENOSPC)
        throw std::runtime_error("cannot fill " + file + ": " + std::strerror(code));
}

} // namespace zmtest
