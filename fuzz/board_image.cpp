// Every access of the emulated board reads its image file, and tsyncemu the
// log beside it, which anyone may have edited: parsing must never crash, and
// what parses must survive a round trip unchanged.
#include "board.hpp"

#include <cstdlib>
#include <string_view>

namespace {

// Whether read takes its text; a text it refuses is a board failure.
template <typename Read> bool reads(Read &&read)
{
    try {
        read();
        return true;
    } catch (const emu::board_failure &) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    emu::board logged;
    if (reads([&] { emu::parse_log(text, logged); })) {
        const std::string once = emu::serialize_log(logged);
        emu::board again;
        if (!reads([&] { emu::parse_log(once, again); }) || emu::serialize_log(again) != once)
            std::abort();
    }
    emu::board b;
    if (!reads([&] { b = emu::parse(text); }))
        return 0;
    const std::string once = emu::serialize(b);
    emu::board again;
    if (!reads([&] { again = emu::parse(once); }) || emu::serialize(again) != once)
        std::abort();
    return 0;
}
