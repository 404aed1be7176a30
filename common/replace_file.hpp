// Replacing a file in one step: the new content goes into a temporary file
// beside it, which is then renamed over it, so that a reader or a kill
// finds the old file or the new one, never a mix. What must also survive a
// power cut is said at each use.
#ifndef ORVANE_COMMON_REPLACE_FILE_HPP
#define ORVANE_COMMON_REPLACE_FILE_HPP

#include <string>
#include <string_view>
#include <sys/types.h>

#include "descriptor.hpp"

namespace orvane {

// What a replacement is to survive besides a kill.
enum class durability {
    // Nothing synced: a power cut may bring the old content back or leave
    // the new one empty. A file that is written again soon (the metrics) or
    // that only a rehearsal uses (the emulated board). The rename does not
    // force the new data out either: over an existing file, the two names
    // are exchanged and the old file removed, which on ext4 spares the
    // flush that a rename over a file starts; a kill between the two steps
    // leaves the old file under the temporary name (temporary_of tells it).
    none,
    // The new content is on the disk before the name leads to it.
    content,
    // So is the rename.
    full,
};

// A temporary file beside a file to replace (base, in the directory open
// at dir): ".BASE.XXXXXX", base shortened so that the whole fits any name
// the directory takes, made with open(O_CREAT|O_EXCL) and mode, so that it
// gets what any new file gets there (the umask, a default ACL). Removed
// again unless put in place. Throws system_failure when it cannot be made.
// With dir AT_FDCWD, base may be a path, its temporary file then beside it
// there: a file replaced at every change of it (the emulated board's
// image) spares opening its directory so, which durability::full needs.
class temporary_file {
  public:
    temporary_file(int dir, std::string_view base, mode_t mode);
    ~temporary_file() { discard(); }
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;

    int fd() const noexcept { return fd_.get(); }
    const std::string &name() const noexcept { return name_; }

    // Writes all of text; throws system_failure.
    void write(std::string_view text);
    // Syncs it as d asks, closes it and renames it to base, replacing what
    // is there (with replace false: only where nothing is, else EEXIST).
    // Throws system_failure, the temporary file removed. The same in its two
    // steps, for a caller that decides by the step that failed.
    void put_in_place(durability d, bool replace = true);
    void sync_and_close(durability d);
    void rename_over(durability d, bool replace = true);
    // Closes and removes it, errno kept.
    void discard() noexcept;

  private:
    int dir_;
    std::string base_, name_;
    descriptor fd_;
    bool owned_ = false;
};

// The directory that holds path, for a temporary file and the rename:
// readable, or only usable (O_PATH) where the user may not read it.
// Throws system_failure.
descriptor open_directory_of(const std::string &path);
// The last component of path.
std::string base_name(const std::string &path);

// Whether name is a temporary file of base that a killed writer left.
bool temporary_of(std::string_view name, std::string_view base) noexcept;

// path's content replaced by text: a temporary file beside it, given
// exactly mode, put in its place. Throws system_failure.
void replace_file(const std::string &path, std::string_view text, mode_t mode, durability d);

// Writes all of text to fd, past interrupted and partial writes; throws
// system_failure "WHAT: REASON" (EIO for a write that wrote nothing).
void write_all(int fd, std::string_view text, const std::string &what);

} // namespace orvane

#endif
