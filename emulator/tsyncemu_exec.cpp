// tsyncemu exec: the emulated board as an explicit choice. Nothing else
// puts the emulated libtsync.so where the loader looks, so a program started
// any other way uses the board's own library.
#include "tsyncemu_exec.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace emu {
namespace {

std::string parent(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::optional<std::string> emulator_library_dir()
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return std::nullopt;
    return parent(parent(std::string(exe, static_cast<std::size_t>(n)))) + "/emulator";
}

void exec_with_emulator(const std::string &dir, const std::vector<std::string> &argv)
{
    const std::optional<std::string> lib_dir = emulator_library_dir();
    if (!lib_dir || ::access((*lib_dir + "/libtsync.so").c_str(), R_OK) != 0)
        throw orvane::failure("the emulated board's libtsync.so is not installed in " + lib_dir.value_or("emulator/"));
    // Absolute, so that a program that changes directory still finds its boards.
    char *absolute = ::realpath(dir.c_str(), nullptr);
    if (!absolute) {
        const int err = errno;
        throw orvane::system_failure("board directory " + dir, err);
    }
    const std::string board_dir = absolute;
    std::free(absolute);
    struct stat st{};
    if (::stat(board_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw orvane::failure("board directory " + dir + " is not a directory");

    const char *old_path = std::getenv("LD_LIBRARY_PATH");
    const std::string path = *lib_dir + (old_path && *old_path ? ":" + std::string(old_path) : "");
    if (::setenv("LD_LIBRARY_PATH", path.c_str(), 1) != 0 ||
        ::setenv("TSYNC_EMULATOR_DIR", board_dir.c_str(), 1) != 0) {
        const int err = errno;
        throw orvane::system_failure("cannot set the environment", err);
    }

    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execvp(args[0], args.data());
    const int err = errno;
    throw program_not_started("cannot run " + argv[0], err);
}

} // namespace emu
