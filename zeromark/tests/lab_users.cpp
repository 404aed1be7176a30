#include "lab_users.hpp"

#include <atomic>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

#include "machine_guard.hpp"
#include "testsupport.hpp"

namespace zmtest {
namespace {

const std::vector<std::string> tools = {"useradd", "groupadd", "userdel", "groupdel", "setpriv"};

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
    // Each account told to the guard before it is made: one already there
    // is not ours, and the guard must not remove it.
    const auto add = [&](change kind, const std::string &role, std::vector<std::string> tool,
                         std::vector<std::string> &made_so_far) {
        const std::string account = name(role);
        if (kind == change::user ? getpwnam(account.c_str()) != nullptr : getgrnam(account.c_str()) != nullptr) {
            why = std::string(kind_name(kind)) + " " + account + " is there already";
            return false;
        }
        guard(kind, account);
        tool.push_back(account);
        if (!account_tool(tool, &why)) {
            if (remove_account(kind, account).empty()) // a tool may fail halfway
                unguard(kind, account);
            return false;
        }
        made_so_far.push_back(account);
        return true;
    };
    const auto add_group = [&](const std::string &role) { return add(change::group, role, {"groupadd"}, groups_); };
    const auto add_user = [&](const std::string &role) {
        return add(change::user, role,
                   {"useradd", "-M", "-N", "-s", "/usr/sbin/nologin", "-g", name(role), "-G", name("lab")}, users_);
    };
    bool made_all = false;
    try {
        made_all = add_group("lab") && add_group("alice") && add_group("bob") && add_user("alice") && add_user("bob");
    } catch (const std::exception &e) {
        why = e.what();
    }
    if (!made_all) {
        remove();
        throw std::runtime_error("cannot make the lab's users: " + why);
    }
}

lab_users::~lab_users()
{
    remove();
}

void lab_users::remove()
{
    // One not removed here is left to the guard, which tries again at the end.
    const auto remove_all = [](change kind, std::vector<std::string> &accounts) {
        for (auto it = accounts.rbegin(); it != accounts.rend(); ++it) {
            std::string why = remove_account(kind, *it);
            if (why.empty())
                why = unguard(kind, *it);
            if (!why.empty())
                std::fprintf(stderr, "%s\n", why.c_str());
        }
        accounts.clear();
    };
    remove_all(change::user, users_);
    // userdel may have taken a user's group of the same name with it.
    remove_all(change::group, groups_);
}

std::string lab_users::name(const std::string &role) const
{
    return role == "root" ? role : prefix_ + role;
}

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
