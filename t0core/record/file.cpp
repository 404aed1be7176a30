#include "file.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "small_file.hpp"

namespace orvane::record {
namespace {

// Appends to the record open at fd, of size bytes.
void append_to(descriptor fd, off_t size, std::string_view text)
{
    std::string line;
    char last = '\n';
    // A run appending meanwhile may leave an empty line, which readers pass over.
    if (size > 0 && ::pread(fd.get(), &last, 1, size - 1) == 1 && last != '\n')
        line = "\n";
    line += text;
    // One write: runs side by side interleave only as whole lines.
    const ssize_t n = ::write(fd.get(), line.data(), line.size());
    if (n < 0)
        throw system_failure("", errno);
    if (static_cast<std::size_t>(n) != line.size())
        throw failure("only " + std::to_string(n) + " of " + std::to_string(line.size()) + " bytes written");
    if (!fd.close())
        throw system_failure("", errno);
}

} // namespace

void append(const std::string &path, std::string_view text)
{
    // Any member of the group may put something at the record's name: a
    // link is never followed, and only a regular file is written, opened
    // without blocking (a pipe would hold the run up).
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Read too, for the record's last byte; a record the user may only
        // write is appended to as it ends.
        std::optional<regular_file> record;
        try {
            record = open_regular(path, O_RDWR | O_APPEND, links::refused);
        } catch (const file_refused &e) {
            if (e.code() != EACCES)
                throw;
            record = open_regular(path, O_WRONLY | O_APPEND, links::refused);
        }
        if (record)
            return append_to(std::move(record->fd), record->status.st_size, text);
        // A missing record is made here, and nothing else: without O_CREAT
        // on an existing file, the kernel's fs.protected_regular lets every
        // member of the group append to a record that another member made
        // in the sticky group directory. 0664 exactly, whatever the umask,
        // so that a group directory serves a whole lab.
        const mode_t mask = ::umask(0);
        descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0664));
        const int open_errno = errno;
        ::umask(mask);
        if (fd.valid())
            return append_to(std::move(fd), 0, text);
        // EEXIST: another run made it meanwhile; it is opened as it is.
        if (open_errno != EEXIST)
            throw system_failure("", open_errno);
    }
    throw failure("made and removed again by others meanwhile");
}

} // namespace orvane::record
