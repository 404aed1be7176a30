#include "lab_users.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "testsupport.hpp"

namespace zmtest {
namespace {

const std::vector<std::string> tools = {"useradd", "groupadd", "userdel", "groupdel", "setpriv"};

// Runs one of the shadow tools; another one running at the same time holds
// the lock on /etc/passwd or /etc/group for a moment: wait for it.
bool account_tool(const std::vector<std::string> &argv, std::string *why)
{
    testsupport::command cmd;
    cmd.program = testsupport::find_tool(argv.front());
    cmd.argv = argv;
    for (int attempt = 0;; ++attempt) {
        const auto r = testsupport::run(cmd);
        if (r.status == 0)
            return true;
        if (r.err.find("lock") == std::string::npos || attempt == 100) {
            *why = argv.front() + " " + argv.back() + ": " + (r.err.empty() ? "failed" : r.err);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

testsupport::missing lab_users::requirements()
{
    if (testsupport::missing m = testsupport::root("making users and groups"); !m.why.empty())
        return m;
    for (const auto &tool : tools)
        if (testsupport::missing m = testsupport::tool(tool); !m.why.empty())
            return m;
    return {};
}

lab_users::lab_users()
{
    // Unique among runs side by side, and among the labs of one process.
    static std::atomic<unsigned> made{0};
    prefix_ = "zm" + std::to_string(getpid()) + "n" + std::to_string(made++);
    std::string why;
    const auto add_group = [&](const std::string &role) {
        if (!account_tool({"groupadd", name(role)}, &why))
            return false;
        groups_.push_back(name(role));
        return true;
    };
    const auto add_user = [&](const std::string &role) {
        if (!account_tool({"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-g", name(role), "-G", name("lab"),
                           name(role)},
                          &why))
            return false;
        users_.push_back(name(role));
        return true;
    };
    if (!(add_group("lab") && add_group("alice") && add_group("bob") && add_user("alice") && add_user("bob"))) {
        remove();
        throw std::runtime_error("cannot make the lab's users: " + why);
    }
}

lab_users::~lab_users() { remove(); }

void lab_users::remove()
{
    std::string why;
    for (auto it = users_.rbegin(); it != users_.rend(); ++it)
        if (!account_tool({"userdel", *it}, &why))
            std::fprintf(stderr, "%s\n", why.c_str());
    // userdel may have taken a user's group of the same name with it.
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it)
        if (getgrnam(it->c_str()) && !account_tool({"groupdel", *it}, &why))
            std::fprintf(stderr, "%s\n", why.c_str());
    users_.clear();
    groups_.clear();
}

std::string lab_users::name(const std::string &role) const { return role == "root" ? role : prefix_ + role; }

uid_t lab_users::uid(const std::string &role) const
{
    const passwd *p = getpwnam(name(role).c_str());
    if (!p)
        throw std::runtime_error("no user " + name(role));
    return p->pw_uid;
}

gid_t lab_users::gid(const std::string &role) const
{
    const group *g = getgrnam(name(role).c_str());
    if (!g)
        throw std::runtime_error("no group " + name(role));
    return g->gr_gid;
}

std::vector<std::string> lab_users::as(const std::string &role) const
{
    return {testsupport::find_tool("setpriv"), "--reuid=" + name(role), "--regid=" + name(role), "--init-groups", "--"};
}

} // namespace zmtest
