// tsyncemu's command line: words separated by NUL bytes are read as a
// command's words (the command table, the option reader, the board index),
// and each goes through the strict number, time and word parsers.
#include "board.hpp"
#include "textutil.hpp"
#include "tsyncemu_commands.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "civil.hpp"
#include "errors.hpp"
#include "numbers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back().push_back(static_cast<char>(data[i]));
    }
    std::vector<char *> args;
    for (auto &w : words)
        args.push_back(w.data());
    try {
        const auto line = tsyncemu::read_command(args);
        // A command read names one of the table and a board index.
        if (line.early == orvane::early_exit::none && (line.what == nullptr || line.index < 0))
            std::abort();
    } catch (const orvane::usage_error &) {
    }

    const auto time = [](std::string_view text) {
        return orvane::civil::parse_utc_text(text, emu::time_year_min, emu::time_year_max);
    };
    for (const auto &w : words) {
        if (auto t = time(w)) {
            // A time that parses formats back to a text of the same time.
            if (time(orvane::civil::utc_text(*t)) != t)
                std::abort();
        }
        if (auto n = orvane::parse_integer<std::int64_t>(w); n && orvane::parse_integer<std::int64_t>(std::to_string(*n)) != n)
            std::abort();
        (void)orvane::parse_integer<std::uint32_t>(w);
        (void)orvane::parse_integer<std::int32_t>(w);
        (void)emu::parse_on_off(w);
        (void)emu::parse_edge(w);
        if (auto u = emu::unescape_line(w); u && emu::unescape_line(emu::escape_line(*u)) != u)
            std::abort();
    }
    return 0;
}
