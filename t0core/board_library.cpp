/*
 * Tells at run time which board library is loaded by looking up a marker symbol in the process. It
 * decides whether a failed open was an access refusal: by the emulated library's own code, or for
 * a real board by testing the device node's permissions. access_hint words the remedy with the
 * current user's name.
 */
#include "board_library.hpp"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_path.hpp"
#include "tsync_emulated.h"

namespace orvane::t0 {

bool emulated_board() noexcept
{
    return ::dlsym(RTLD_DEFAULT, TSYNC_EMULATED_NAME_OF(TSYNC_EMULATED_MARKER)) != nullptr;
}

bool access_refused(std::int32_t index, TSYNC_ERROR rc) noexcept
{
    if (emulated_board())
        return rc == TSYNC_EMULATED_RC_ACCESS;
    // The vendor's codes are its own: the node itself tells.
    const board_path_text path = board_path(index);
    struct stat st {};
    return ::stat(path.data(), &st) == 0 && ::faccessat(AT_FDCWD, path.data(), R_OK | W_OK, AT_EACCESS) != 0 &&
           errno == EACCES;
}

std::string access_hint()
{
    const uid_t uid = ::getuid();
    const passwd *p = ::getpwuid(uid);
    const std::string user = p ? p->pw_name : std::to_string(uid);
    return "add " + user + " to group tsync (adduser " + user + " tsync) and log in again";
}

} // namespace orvane::t0
