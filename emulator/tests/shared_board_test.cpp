// An emulated board that a group shares: two members of one group, alice
// and bob, rehearse on one board directory. In a directory made with the
// set-group-ID bit every file of a board is the group's and mode 0664, and
// either member drives the board the other made; in a plain one the board
// stays its maker's.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "board.hpp"
#include "lab_users.hpp"
#include "testsupport.hpp"

namespace {

struct share_case {
    std::string name;
    mode_t dir_mode;
    mode_t file_mode;       // of the image, its log and its lock
    std::string file_group; // "lab", or "alice": her own group
    bool bob_drives_it;
};
void PrintTo(const share_case &c, std::ostream *os)
{
    *os << c.name;
}

class shared_board : public testing::TestWithParam<share_case> {};

// One member's tsyncemu command on the board directory dir.
testsupport::result as_member(const zmtest::lab_users &users, const std::string &role, const std::string &dir,
                              const std::vector<std::string> &args)
{
    testsupport::command cmd;
    cmd.argv = users.as(role);
    cmd.program = cmd.argv.front();
    cmd.argv.insert(cmd.argv.end(), {testsupport::bin("tsyncemu"), "--dir", dir});
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env_unset = {"TSYNC_EMULATOR_DIR"};
    cmd.other_user = true;
    return testsupport::run(cmd);
}

TEST_P(shared_board, serves_every_member_of_the_group)
{
    TEST_NEEDS(zmtest::lab_users::requirements());
    const share_case &c = GetParam();
    const zmtest::lab_users users;
    testsupport::temp_dir top;
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    const std::string dir = top / "boards";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 0, users.gid("lab")), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0); // after chown, which may clear the set-group-ID bit
    const std::string image = emu::image_path(dir, 0);

    const auto made = as_member(users, "alice", dir, {"create", "0"});
    ASSERT_EQ(made.status, 0) << made.err;
    // A driver call by alice starts the board's log.
    const auto read = as_member(users, "alice", dir, {"exec", "--", testsupport::bin("brdclock"), "0"});
    ASSERT_EQ(read.status, 0) << read.err;
    // The lock file of a board that is not shared takes the umask.
    const std::vector<std::string> files =
        c.bob_drives_it ? std::vector<std::string>{image, image + ".log", image + ".lock"}
                        : std::vector<std::string>{image, image + ".log"};
    for (const std::string &file : files) {
        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, c.file_mode) << file;
        EXPECT_EQ(st.st_gid, users.gid(c.file_group)) << file;
        EXPECT_EQ(st.st_uid, users.uid("alice")) << file;
    }

    // Bob changes alice's board, calls it, and alice goes on with it.
    const auto changed = as_member(users, "bob", dir, {"set", "0", "hw-ts", "on"});
    const auto called = as_member(users, "bob", dir, {"exec", "--", testsupport::bin("brdclock"), "0"});
    if (!c.bob_drives_it) {
        EXPECT_EQ(changed.status, 1);
        EXPECT_EQ(changed.err, "tsyncemu: cannot open board image " + image + ": Permission denied\n");
        EXPECT_NE(called.status, 0) << called.out;
        return;
    }
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(called.status, 0) << called.err;
    const auto again = as_member(users, "alice", dir, {"set", "0", "input", "0", "ts", "on"});
    EXPECT_EQ(again.status, 0) << again.err;
    emu::board b;
    ASSERT_NO_THROW(b = emu::read_image(image));
    EXPECT_TRUE(b.hw_ts_enabled);
    EXPECT_TRUE(b.inputs[0].ts_enabled);
    // Whoever wrote it last, the image is the group's, as its log is.
    for (const std::string &file : {image, image + ".log"}) {
        struct stat st{};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0664U) << file;
        EXPECT_EQ(st.st_gid, users.gid("lab")) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(directories, shared_board,
                         testing::Values(share_case{"set_group_id", 02775, 0664, "lab", true},
                                         share_case{"plain", 0775, 0644, "alice", false}),
                         [](const auto &p) { return p.param.name; });

} // namespace
