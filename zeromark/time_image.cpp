/*
 * Formats an instant in local time through a picture: each known two-character directive becomes a
 * zero-padded field of the local date, and anything else is copied through.
 */
#include "time_image.hpp"

#include <cstdio>

namespace zeromark {
namespace {

void append_number(std::string &out, int value, int width)
{
    char buf[16];
    // A value wider than the width is written in full, e.g. year 12345 at width 4.
    const int n = std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out.append(buf, static_cast<std::size_t>(n));
}

} // namespace

std::string time_image(orvane::civil::instant t, std::string_view picture)
{
    const orvane::civil::local_time f = orvane::civil::to_local(t);
    std::string out;
    out.reserve(picture.size() + 16);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        // A '%' ending the picture has no letter after it and is copied alone.
        if (picture[i] != '%' || i + 1 == picture.size()) {
            out += picture[i];
            continue;
        }
        switch (picture[i + 1]) {
        case 'Y': append_number(out, f.year, 4); break;
        case 'm': append_number(out, f.month, 2); break;
        case 'd': append_number(out, f.day, 2); break;
        case 'H': append_number(out, f.hour, 2); break;
        case 'M': append_number(out, f.minute, 2); break;
        case 'S': append_number(out, f.second, 2); break;
        // Integer division truncates: 999999999 ns gives 999999.
        case 'e': append_number(out, f.nanoseconds / 1000, 6); break;
        default: out.append(picture.substr(i, 2)); break;
        }
        // Skips the directive letter consumed with its '%'.
        ++i;
    }
    return out;
}

} // namespace zeromark
