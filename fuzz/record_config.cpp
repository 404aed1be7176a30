// The T0 record's configuration file: whatever its bytes, the reader answers
// with a record file it can use and a time-code accuracy within its range,
// or the line of the first error.
#include "config.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const orvane::record::parsed_config p = orvane::record::parse_config(text);
    const auto lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (p.error_line != 0) {
        // A line of the text, a one-line message, and nothing taken.
        if (p.error_line < 1 || p.error_line > lines || p.error.empty() || p.record || p.time_code_accuracy_ns)
            std::abort();
        for (const char c : p.error)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                std::abort();
        return 0;
    }
    if (!p.error.empty())
        std::abort();
    if (p.record) {
        const std::string &r = *p.record;
        // An absolute path, trimmed, with no control character.
        if (r.empty() || r.front() != '/' || r.back() == ' ' || r.back() == '\t')
            std::abort();
        for (const char c : r)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                std::abort();
        if (text.find(r) == std::string_view::npos)
            std::abort();
    }
    if (p.time_code_accuracy_ns && (*p.time_code_accuracy_ns < 0 || *p.time_code_accuracy_ns > 1'000'000'000))
        std::abort();
    return 0;
}
