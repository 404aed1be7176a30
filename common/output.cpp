/*
 * Keeps the errno of the first failure to write or close standard output in one file-wide variable
 * that later failures never overwrite, so every flush, check or close reports that first cause.
 * check_stdout turns it into a thrown failure and checked_exit into status 1.
 */
#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "errors.hpp"

namespace orvane {
namespace {

int first_error = 0;

void note(int code) noexcept
{
    if (first_error == 0)
        first_error = code ? code : EIO;
}

} // namespace

bool flush_stdout() noexcept
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        note(errno);
        return false;
    }
    return first_error == 0;
}

int stdout_error() noexcept
{
    flush_stdout();
    return first_error;
}

int close_stdout() noexcept
{
    flush_stdout();
    errno = 0;
    if (std::fclose(stdout) != 0)
        note(errno);
    return first_error;
}

void check_stdout()
{
    if (const int e = stdout_error())
        throw failure(std::string("cannot write standard output: ") + std::strerror(e));
}

int checked_exit(int status) noexcept
{
    return close_stdout() == 0 ? status : 1;
}

} // namespace orvane
