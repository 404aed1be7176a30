// The users and groups of a small multi-user lab, made for one test and
// removed after it: alice and bob, each with a group of their own, both
// members of the group lab. The names carry the process id, so that test
// runs side by side on one machine never meet.
#ifndef ORVANE_ZEROMARK_TESTS_LAB_USERS_HPP
#define ORVANE_ZEROMARK_TESTS_LAB_USERS_HPP

#include <string>
#include <sys/types.h>
#include <vector>

#include "testsupport.hpp"

namespace zmtest {

class lab_users {
public:
    // What making them lacks here, if anything: root, the shadow tools
    // and setpriv (for TEST_NEEDS).
    static testsupport::missing requirements();

    // Throws std::runtime_error when a user or group cannot be made.
    lab_users();
    ~lab_users();
    lab_users(const lab_users &) = delete;
    lab_users &operator=(const lab_users &) = delete;

    // The real name of "alice", "bob" or "lab" (a user and its own group
    // share a name); "root" stays itself.
    std::string name(const std::string &role) const;
    uid_t uid(const std::string &role) const;
    gid_t gid(const std::string &role) const;

    // The command line that runs a program as that user, with the user's
    // own group and supplementary groups: prepend it to the program's.
    std::vector<std::string> as(const std::string &role) const;

private:
    void remove();

    std::string prefix_;
    std::vector<std::string> users_, groups_; // made so far, removed in reverse
};

} // namespace zmtest

#endif
