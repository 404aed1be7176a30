// zeromark's time images: an instant written through a picture in the
// machine's local time zone (zeromark(1), t0file(5)).
#ifndef ORVANE_ZEROMARK_TIME_IMAGE_HPP
#define ORVANE_ZEROMARK_TIME_IMAGE_HPP

#include <string>
#include <string_view>

#include "civil.hpp"

namespace zeromark {

// %Y %m %d %H %M %S as usual, %e the fraction in whole microseconds (six
// digits, truncated, so that it never carries into the seconds); every
// other character, "%%" included as two characters, is copied unchanged.
// Throws failure for an instant without a local date.
std::string time_image(orvane::civil::instant t, std::string_view picture);

} // namespace zeromark

#endif
