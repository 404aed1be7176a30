#include "scan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "small_file.hpp"

namespace orvane::record {
namespace {

// Reads exactly size bytes at offset; throws failure on an error or an
// early end (the file cut meanwhile).
void read_at(int fd, std::uint64_t offset, char *to, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, to, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw system_failure("", errno);
        if (n == 0)
            throw failure("the file shrank while read");
        to += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

// The last complete line of the first size bytes that reads as a run,
// found reading backwards from size in blocks that double; none once the
// blocks read reach last_run_look_back bytes from the end (the last block
// may reach up to about as far again).
std::optional<run> last_run(int fd, std::uint64_t size)
{
    std::string tail; // the bytes from start to size
    std::uint64_t start = size;
    std::optional<std::uint64_t> line_end; // file offset of the line end of the line looked at
    std::size_t block = 4096;
    for (;;) {
        // Each line from the end, as far as the bytes read reach.
        for (;;) {
            if (!line_end) {
                const auto nl = tail.rfind('\n');
                if (nl == std::string::npos)
                    break;
                line_end = start + nl;
            }
            const std::size_t end = static_cast<std::size_t>(*line_end - start);
            const auto before = end == 0 ? std::string::npos : tail.rfind('\n', end - 1);
            if (before == std::string::npos && start > 0)
                break; // its beginning lies further back
            const std::size_t begin = before == std::string::npos ? 0 : before + 1;
            if (const std::optional<run> r = read_line(std::string_view(tail).substr(begin, end - begin)))
                return r;
            if (before == std::string::npos)
                return std::nullopt; // that was the first line
            line_end = start + before;
        }
        if (start == 0 || size - start >= last_run_look_back)
            return std::nullopt;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, start));
        std::string more(n, '\0');
        read_at(fd, start - n, more.data(), n);
        tail.insert(0, more);
        start -= n;
        block *= 2;
    }
}

// The hash (64-bit FNV-1a) of the up to tail_bytes bytes before offset.
std::uint64_t tail_hash(int fd, std::uint64_t offset)
{
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(offset, tail_bytes));
    char bytes[tail_bytes];
    read_at(fd, offset - n, bytes, n);
    std::uint64_t h = 14695981039346656037ULL;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<unsigned char>(bytes[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

// Feeds the bytes from `from` up to `size` to counter.
void feed_range(int fd, std::uint64_t from, std::uint64_t size, line_counter &counter)
{
    std::string chunk(65536, '\0');
    for (std::uint64_t at = from; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        read_at(fd, at, chunk.data(), n);
        counter.feed(std::string_view(chunk.data(), n));
        at += n;
    }
}

// Whether previous counted this very file, whose bytes before the offset
// are still those counted.
bool goes_on(int fd, const struct stat &st, const std::optional<record_state> &previous)
{
    return previous && previous->device == static_cast<std::uint64_t>(st.st_dev) &&
           previous->inode == static_cast<std::uint64_t>(st.st_ino) &&
           previous->offset <= static_cast<std::uint64_t>(st.st_size) &&
           tail_hash(fd, previous->offset) == previous->tail;
}

} // namespace

record_summary read_record(const std::string &path, const std::optional<record_state> &previous)
{
    // zeromark writes no record through a link: neither is one read.
    const std::optional<regular_file> file = open_regular(path, O_RDONLY, links::refused);
    if (!file)
        return {}; // no run recorded yet
    const int fd = file->fd.get();
    const struct stat &st = file->status;
    // Both readings end at the size seen now: a line appended meanwhile
    // is the next check's.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    record_summary summary;
    summary.state.device = static_cast<std::uint64_t>(st.st_dev);
    summary.state.inode = static_cast<std::uint64_t>(st.st_ino);
    std::uint64_t from = 0;
    if (goes_on(fd, st, previous)) {
        summary.state.counts = previous->counts;
        from = previous->offset;
    }
    line_counter counter(summary.state.counts);
    feed_range(fd, from, size, counter);
    summary.state.counts = counter.total();
    summary.state.offset = from + counter.counted_bytes();
    summary.state.tail = tail_hash(fd, summary.state.offset);
    summary.last = last_run(fd, size);
    return summary;
}

bool read_every_line(const std::string &path, const line_reader &each_line)
{
    const std::optional<regular_file> file = open_regular(path, O_RDONLY, links::refused);
    if (!file)
        return false;
    line_counter counter({}, each_line);
    // Up to the size seen now: a line appended meanwhile is left out whole.
    feed_range(file->fd.get(), 0, static_cast<std::uint64_t>(file->status.st_size), counter);
    return true;
}

void line_counter::line_done(std::string_view line)
{
    // The line end a writer puts before its line where the record did not
    // end in one: no line at all.
    if (line.empty() && !overlong_)
        return;
    const std::optional<run> r = overlong_ ? std::nullopt : read_line(line);
    if (r)
        ++counts_.runs[static_cast<std::size_t>(r->result)];
    else
        ++counts_.malformed;
    if (each_line_)
        each_line_(r);
}

void line_counter::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        pending_ += piece.size();
        if (!overlong_ && partial_.size() + piece.size() > max_line) {
            overlong_ = true;
            partial_.clear();
        }
        if (end == std::string_view::npos) {
            if (!overlong_)
                partial_.append(piece);
            return;
        }
        if (partial_.empty())
            line_done(piece);
        else
            line_done(partial_.append(piece));
        counted_ += pending_ + 1;
        pending_ = 0;
        partial_.clear();
        overlong_ = false;
        bytes.remove_prefix(end + 1);
    }
}

} // namespace orvane::record
