// What the classic open of the T0 file gives, to hold zeromark against:
// the classic writer run on a twin of the test's files, an image of a
// directory tree to compare the two by, and the kernel's protection
// settings pinned for a test.
#ifndef ORVANE_ZEROMARK_TESTS_CLASSIC_OPEN_HPP
#define ORVANE_ZEROMARK_TESTS_CLASSIC_OPEN_HPP

#include <string>
#include <vector>

#include "testsupport.hpp"

namespace zmtest {

// classic_t0 NAME LINE1 LINE2 (fopen(NAME, "w"), fputs, fclose) run through
// `as` (empty: by the test's own user); lines holds both lines.
testsupport::result run_classic(const std::string &name, const std::string &lines,
                                const std::vector<std::string> &as = {});

// Everything in the tree under root, one entry a line, sorted: the path
// below root, type, permission bits, owner, group, link count, extended
// attributes (ACLs among them) in hex, a link's target (root in it as
// {root}) and a regular file's content. Inode numbers and times are left
// out: two twins compare equal however each file came to be.
std::string tree_image(const std::string &root);

// A kernel setting under /proc/sys (such as "fs/protected_regular") set for
// the object's lifetime and restored after it, also when the test fails,
// and by the process's guard when the test is killed (machine_guard.hpp).
// Machine-wide: a test holding one runs alone (ctest RUN_SERIAL).
class sysctl_setting {
  public:
    sysctl_setting(std::string key, const std::string &value);
    ~sysctl_setting();
    sysctl_setting(const sysctl_setting &) = delete;
    sysctl_setting &operator=(const sysctl_setting &) = delete;

    // Why it could not be set, if it could not (for TEST_NEEDS).
    const testsupport::missing &lack() const { return lack_; }

  private:
    std::string path_, old_;
    testsupport::missing lack_;
};

// An exclusive lock for the whole machine, held for its lifetime: the
// settings below hold for every process, so test runs from two checkouts at
// once take turns with them (ctest's RUN_SERIAL keeps only one run in order).
// A killed test's guard holds it on until it has put the settings back.
class machine_lock {
  public:
    explicit machine_lock(const std::string &name);
    ~machine_lock();
    machine_lock(const machine_lock &) = delete;
    machine_lock &operator=(const machine_lock &) = delete;

  private:
    std::string name_;
    int fd_ = -1;
};

// fs.protected_symlinks and fs.protected_regular, both set.
struct protections {
    int symlinks = 0;
    int regular = 0;
};
class protections_setting {
  public:
    explicit protections_setting(protections p);
    testsupport::missing lack() const;

  private:
    machine_lock lock_; // first taken, last let go
    sysctl_setting symlinks_, regular_;
};

// Both as they are when no test holds them (read under the lock that
// protections_setting takes).
protections protections_at_rest();

} // namespace zmtest

#endif
