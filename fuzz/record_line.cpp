// The T0 record's lines read back: whatever the bytes, a line is a run or
// no run, never a crash; and the counter counts the same lines whatever the
// pieces the bytes come in, every complete line once, under one outcome or
// as malformed (an empty line is none).
#include "scan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string_view>

using namespace orvane::record;

namespace {

std::uint64_t total(const counts &c)
{
    return std::accumulate(c.runs.begin(), c.runs.end(), c.malformed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    if (const auto r = read_line(text)) {
        if (static_cast<std::size_t>(r->result) >= outcome_words.size())
            std::abort();
        // A run is read from a whole JSON object: blanks around it change
        // nothing (within the longest line).
        const std::string padded = " " + std::string(text) + " ";
        const auto again = read_line(padded);
        if (padded.size() <= max_line && (!again || again->result != r->result || again->time_ns != r->time_ns || again->status != r->status ||
            again->latency_ns != r->latency_ns || again->latency_uncertainty_ns != r->latency_uncertainty_ns ||
            again->emulated != r->emulated))
            std::abort();
        if (r->latency_uncertainty_ns && !r->latency_ns)
            std::abort();
    }

    line_counter whole;
    whole.feed(text);
    // Every complete line counted once, but an empty one, which is no line.
    std::uint64_t lines = 0;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1)
        lines += end > at ? 1 : 0;
    const std::size_t last_end = text.rfind('\n');
    if (total(whole.total()) != lines ||
        whole.counted_bytes() != (last_end == std::string_view::npos ? 0 : last_end + 1))
        std::abort();
    // The same bytes in pieces whose sizes the first byte chooses.
    const std::size_t step = size ? static_cast<std::size_t>(data[0] % 13) + 1 : 1;
    line_counter pieces;
    for (std::size_t at = 0; at < size; at += step)
        pieces.feed(text.substr(at, step));
    if (pieces.total() != whole.total() || pieces.counted_bytes() != whole.counted_bytes())
        std::abort();
    return 0;
}
