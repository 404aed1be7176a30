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

// The run whose line ends just before end (its line end the byte before
// end), read backwards in blocks that double; none for 0, for a line that
// is no run, or for one longer than any run's, and where end lies beyond
// size (a state that does not fit the file).
std::optional<run> run_ending_at(int fd, std::uint64_t end, std::uint64_t size)
{
    if (end == 0 || end > size)
        return std::nullopt;
    const std::uint64_t line_end = end - 1;
    std::string before; // the bytes from line_end - before.size() to line_end
    char last = 0;
    read_at(fd, line_end, &last, 1);
    if (last != '\n')
        return std::nullopt;
    for (std::size_t block = 4096;; block *= 2) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, line_end));
        before.resize(n);
        read_at(fd, line_end - n, before.data(), n);
        const auto nl = before.rfind('\n');
        if (nl != std::string::npos)
            return read_line(std::string_view(before).substr(nl + 1));
        if (n == line_end)
            return read_line(before); // the first line
        if (n > max_line)
            return std::nullopt;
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
        summary.state.last = previous->last;
        from = previous->offset;
    }
    line_counter counter(summary.state.counts, from, summary.state.last);
    feed_range(fd, from, size, counter);
    summary.state.counts = counter.total();
    summary.state.last = counter.last_runs();
    summary.state.offset = from + counter.counted_bytes();
    summary.state.tail = tail_hash(fd, summary.state.offset);
    // A line that is not there as counted (the state doctored, the record
    // changed in place before its last lines) is no last run.
    const auto kept = [&](std::uint64_t end, bool emulated) {
        std::optional<run> r = run_ending_at(fd, end, summary.state.offset);
        return r && r->emulated == emulated ? r : std::nullopt;
    };
    summary.last = kept(summary.state.last.lab, false);
    summary.last_emulated = kept(summary.state.last.emulated, true);
    return summary;
}

bool read_every_line(const std::string &path, const line_reader &each_line)
{
    const std::optional<regular_file> file = open_regular(path, O_RDONLY, links::refused);
    if (!file)
        return false;
    line_counter counter;
    counter.hand_each_line(each_line);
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
    if (r) {
        (r->emulated ? counts_.emulated_runs : counts_.runs)[static_cast<std::size_t>(r->result)] += 1;
        // This line's end, counted in once line_done returns.
        (r->emulated ? last_.emulated : last_.lab) = base_ + counted_ + pending_ + 1;
    } else {
        ++counts_.malformed;
    }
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
