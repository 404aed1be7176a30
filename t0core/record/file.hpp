// Appending to the T0 record: a file that every member of the lab's group
// appends to, in a directory where any of them may put something at its
// name.
#ifndef ORVANE_T0CORE_RECORD_FILE_HPP
#define ORVANE_T0CORE_RECORD_FILE_HPP

#include <string>
#include <string_view>

namespace orvane::record {

// Appends line with one write to the regular file at path, following no
// link there and never blocking; after a line end where the record does
// not end in one (a write cut short by a full disk), so that the new line
// stays whole. A missing record is made, mode 0664 whatever the umask.
// Throws failure saying why it could not.
void append(const std::string &path, std::string_view line);

} // namespace orvane::record

#endif
