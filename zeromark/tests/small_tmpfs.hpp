// A small tmpfs for one test, where a full file system is met for real: no
// block or no inode left. It is mounted in a mount namespace of the test
// process's own, so that it vanishes with the process, also one killed,
// and no other process on the machine ever sees it.
#ifndef ORVANE_ZEROMARK_TESTS_SMALL_TMPFS_HPP
#define ORVANE_ZEROMARK_TESTS_SMALL_TMPFS_HPP

#include <string>

#include "testsupport.hpp"

namespace zmtest {

class small_tmpfs {
  public:
    // What mounting one lacks here, if anything: root, or a mount
    // namespace of its own. Call it first in the test, before any thread
    // starts: a process with threads cannot take a namespace of its own.
    static testsupport::missing requirements();

    // Mounts a tmpfs at path (made here) with options ("size=64k,nr_inodes=4");
    // throws std::runtime_error when it cannot.
    small_tmpfs(std::string path, const std::string &options);
    ~small_tmpfs();
    small_tmpfs(const small_tmpfs &) = delete;
    small_tmpfs &operator=(const small_tmpfs &) = delete;

    const std::string &path() const { return path_; }
    // Writes the file name below path until no block is left.
    void fill_blocks(const std::string &name) const;

  private:
    std::string path_;
};

} // namespace zmtest

#endif
