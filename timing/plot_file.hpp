// Where a picture goes: FILE replaced in one step once the picture is
// whole, so that FILE is never empty or half written, and is on the disk
// before its name leads to it. The temporary file beside FILE is made
// first, so that a program finds out before its work (a survey before its
// first shot) that the picture cannot be written. The name itself is
// replaced, never what a link there names: a link planted in a shared
// directory does not steer the picture into another file. A regular file
// replaced keeps its permissions.
#ifndef ORVANE_TIMING_PLOT_FILE_HPP
#define ORVANE_TIMING_PLOT_FILE_HPP

#include <optional>
#include <string>

#include "descriptor.hpp"
#include "replace_file.hpp"

namespace timing {

class plot_file {
  public:
    // Makes the temporary file; throws failure "cannot write the plot
    // PATH: REASON" where it cannot.
    explicit plot_file(std::string path);
    // Puts svg in FILE's place; throws failure as above.
    void write(const std::string &svg);

  private:
    [[noreturn]] void refuse(int e) const;
    std::string path_;
    orvane::descriptor dir_;
    std::optional<orvane::temporary_file> temp_;
};

} // namespace timing

#endif
