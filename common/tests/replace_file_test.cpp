// Replacing a file in one step: what is found at the name decides what
// happens, and nothing temporary is left behind either way.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "errors.hpp"
#include "replace_file.hpp"
#include "testsupport.hpp"

namespace {

using orvane::durability;

// One row of the parameterised test: how dir/f is prepared, the durability passed, the errno
// expected from system_failure, and the directory entries expected afterwards, as list_dir returns
// them.
struct replace_case {
    const char *name;
    void (*plant)(const testsupport::temp_dir &dir); // what is at dir/f before
    durability d;
    int error;                                       // 0: replaced
    std::vector<std::string> left;                   // the directory afterwards
};

// gtest finds this overload by argument-dependent lookup, so a failing case is printed by its name
// and not as raw struct bytes.
void PrintTo(const replace_case &c, std::ostream *os) { *os << c.name; }

void nothing(const testsupport::temp_dir &) {}
void old_file(const testsupport::temp_dir &dir) { testsupport::write_file(dir / "f", "old\n"); }
void a_directory(const testsupport::temp_dir &dir) { ::mkdir((dir / "f").c_str(), 0755); }
// f is a relative symlink to a sibling regular file, so the test can check that the link itself
// was replaced and that target kept its content.
void a_link(const testsupport::temp_dir &dir)
{
    testsupport::write_file(dir / "target", "kept\n");
    ::symlink("target", (dir / "f").c_str());
}

class replace_file : public testing::TestWithParam<replace_case> {};

// error stays 0 only when replace_file returns normally, so a case expecting an errno fails if the
// replacement quietly succeeds.
TEST_P(replace_file, leaves_the_new_file_or_the_old_state_and_no_temporary)
{
    const replace_case &c = GetParam();
    testsupport::temp_dir dir;
    c.plant(dir);
    int error = 0;
    try {
        orvane::replace_file(dir / "f", "new\n", 0640, c.d);
    } catch (const orvane::system_failure &e) {
        error = e.code();
    }
    EXPECT_EQ(error, c.error);
    // The listing also checks that no temporary file is left, whether the call succeeded or
    // failed; in the EISDIR cases the directory f alone must remain.
    EXPECT_EQ(testsupport::list_dir(dir.path()), c.left);
    if (error == 0) {
        EXPECT_EQ(testsupport::read_file(dir / "f"), "new\n");
        struct stat st {};
        // lstat does not follow a link, so a symlink still left at f would show up as not regular
        // instead of being read through to its target.
        ASSERT_EQ(::lstat((dir / "f").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640U) << "the mode given, whatever the umask";
    }
    // Comparing the function pointer picks out the link case without a separate field.
    if (c.plant == a_link) {
        EXPECT_EQ(testsupport::read_file(dir / "target"), "kept\n") << "the link is replaced, not what it names";
    }
}

// Each test is named from its case's name by the lambda; the directory cases run at two durability
// levels, so a refusal is checked with and without syncing.
INSTANTIATE_TEST_SUITE_P(
    names, replace_file,
    testing::Values(replace_case{"new_name", nothing, durability::full, 0, {"f"}},
                    replace_case{"old_file_exchanged", old_file, durability::none, 0, {"f"}},
                    replace_case{"old_file_synced", old_file, durability::content, 0, {"f"}},
                    replace_case{"directory_kept", a_directory, durability::none, EISDIR, {"f"}},
                    replace_case{"directory_kept_synced", a_directory, durability::full, EISDIR, {"f"}},
                    replace_case{"link_replaced", a_link, durability::none, 0, {"f", "target"}}),
    [](const auto &p) { return std::string(p.param.name); });

// A missing parent directory must surface as ENOENT in system_failure; reaching ADD_FAILURE means
// the call returned normally.
TEST(replace_file_missing_directory, fails_with_its_errno)
{
    testsupport::temp_dir dir;
    try {
        orvane::replace_file(dir / "none/f", "new\n", 0644, durability::none);
        ADD_FAILURE() << "replaced a file in a missing directory";
    } catch (const orvane::system_failure &e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
}

TEST(temporary_file_name, fits_any_name_and_is_told_apart)
{
    testsupport::temp_dir dir;
    // 255 bytes is the usual longest file name on Linux, so the temporary made for such a base
    // name must still fit that limit.
    const std::string longest(255, 'n');
    const orvane::descriptor d = orvane::open_directory_of(dir / "x");
    orvane::temporary_file temp(d.get(), longest, 0600);
    EXPECT_LE(temp.name().size(), 255U);
    // The temporary must be recognised as belonging to longest and rejected as belonging to the
    // different base "n".
    EXPECT_TRUE(orvane::temporary_of(temp.name(), longest));
    EXPECT_FALSE(orvane::temporary_of(temp.name(), "n"));
    // Each rejected name differs from the accepted one below in a single respect: a shorter
    // suffix, a non-alphanumeric character, no leading dot, or a longer base name.
    for (const char *other : {".tsyncpci0.ABC", ".tsyncpci0.ABCDE!", "tsyncpci0.ABCDEF", ".tsyncpci01.ABCDEF"})
        EXPECT_FALSE(orvane::temporary_of(other, "tsyncpci0")) << other;
    EXPECT_TRUE(orvane::temporary_of(".tsyncpci0.aB3dE9", "tsyncpci0"));
    // discard must remove the file, leaving the directory empty.
    temp.discard();
    EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{});
}

} // namespace
