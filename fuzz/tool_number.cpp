// The board tools read their numbers leniently (orvane::classic_number);
// the result must be what strtoll reads from the same text, clamped to 32
// bits. A value argument is taken only when it is a number through and
// through (orvane::is_classic_number): strtoll finds digits, and nothing
// but blanks follows where it stopped.
#include "numbers.hpp"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size); // stops at a NUL as argv does
    const char *c = text.c_str();
    char *end = nullptr;
    const long long wide = std::strtoll(c, &end, 10);
    const long long expected = wide < INT32_MIN ? INT32_MIN : wide > INT32_MAX ? INT32_MAX : wide;
    if (orvane::classic_number(c) != expected)
        std::abort();
    // brdanno's year: the same 32 bits read as unsigned.
    if (static_cast<std::uint32_t>(orvane::classic_number(c)) !=
        static_cast<std::uint32_t>(static_cast<std::int32_t>(expected)))
        std::abort();
    // No conversion leaves end at the start; the C locale's isspace is the
    // tools' set of blanks.
    bool number = end != c;
    for (const char *p = end; number && *p != '\0'; ++p)
        number = std::isspace(static_cast<unsigned char>(*p)) != 0;
    if (orvane::is_classic_number(c) != number)
        std::abort();
    return 0;
}
