// Text helpers of the emulated board: the years of a time that the image
// text form and tsyncemu take (the calendar itself is common/civil.hpp's),
// and the escapes of free text. Nothing here throws but std::bad_alloc.
#ifndef ORVANE_EMULATOR_TEXTUTIL_HPP
#define ORVANE_EMULATOR_TEXTUTIL_HPP

#include <optional>
#include <string>
#include <string_view>

namespace emu {

// Smallest and largest year of a time that an image or tsyncemu takes.
inline constexpr int time_year_min = 1970;
inline constexpr int time_year_max = 2199;

// Escaping of free text on one image line: '\\' -> "\\\\", control
// characters and bytes >= 0x7f -> "\\xHH". unescape_line gives nullopt for
// a malformed escape.
std::string escape_line(std::string_view text);
std::optional<std::string> unescape_line(std::string_view text);

} // namespace emu

#endif
