// The T0 file: written only where the classic open, fopen(name, "w"), would
// be allowed; its two lines then replace the old content, in one step where
// nothing of the old file is lost by that. The rules, case by case, are
// t0file(5), "Writing the file" (man/t0file.5.scd).
#ifndef ORVANE_ZEROMARK_T0FILE_HPP
#define ORVANE_ZEROMARK_T0FILE_HPP

#include <string>
#include <string_view>

namespace t0file {

// Makes `content` the whole content of the file `name`, by the rules of
// t0file(5). Throws orvane::failure "cannot write T0 file <name>: <reason>";
// no temporary file is left behind.
void write(const std::string &name, std::string_view content);

} // namespace t0file

#endif
