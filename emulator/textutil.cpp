/*
 * Converts free text to and from a one-line form made of printable ASCII. In that form a backslash
 * is doubled, and each control byte or byte of 0x7f and above becomes a backslash, x and two
 * lowercase hex digits. unescape_line reverses this and refuses raw control or high bytes, as well
 * as any backslash not followed by a second backslash or by x and two hex digits.
 */
#include "textutil.hpp"

namespace emu {
namespace {

// Gives the value of one hex digit in either case, or -1 for any other character; unescape_line
// treats -1 as a malformed escape.
int hex_value(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string escape_line(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (u < 0x20 || u >= 0x7f) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            // Writes the high nibble, then the low one, so byte 0xe9 becomes "\xe9".
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape_line(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u >= 0x7f)
            return std::nullopt;
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x') {
            int hi = hex_value(text[i + 2]), lo = hex_value(text[i + 3]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

} // namespace emu
