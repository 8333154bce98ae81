// Paths of the minidriver file system.
#include <gtest/gtest.h>

#include "MSFTLibrary/VfsPath.h"

namespace
{

// Pins how a path of the card's file system is parsed, checked, folded to lower case and ordered.
// A path has at most one directory and one name, each of up to eight characters, and the one-part,
// two-part and name-only forms are held to the same limits. Refused input gives an invalid path
// instead of an exception.
TEST(VfsPathTest, PathsAreCheckedAndLowerCased)
{
    const struct
    {
        const char* text;
        // An empty string marks a text that must be refused; the loop derives the expected
        // isInvalid from it.
        const char* path;
        const char* directory;
        const char* name;
        bool onRoot;
    } rows[] = {
        {"MSCP/KXC00", "mscp/kxc00", "mscp", "kxc00", false},
        {"cardid", "cardid", "", "cardid", true},
        {"mscp/", "mscp/", "mscp", "", false},
        {"/mkci", "mkci", "", "mkci", true},
        {"caf\xC9", "caf\xC9", "", "caf\xC9", true},
        {"a b~", "a b~", "", "a b~", true},
        // Refused: nine characters, a refused character, a second slash, nothing.
        {"abcdefghi", "", "", "", true},
        {"mscp/abcdefghi", "", "", "", true},
        {"a*", "", "", "", true},
        {"a\"b", "", "", "", true},
        {"a\tb", "", "", "", true},
        {"a/b/c", "", "", "", true},
        {"", "", "", "", true},
        {"/", "", "", "", true},
    };
    for (const auto& row : rows)
    {
        const VfsPath path(row.text);
        EXPECT_EQ(path.asString(), row.path) << row.text;
        EXPECT_EQ(path.isInvalid(), row.path[0] == '\0') << row.text;
        EXPECT_EQ(path.getDirname(), row.directory) << row.text;
        EXPECT_EQ(path.getBasename(), row.name) << row.text;
        EXPECT_EQ(path.isOnRoot(), row.onRoot) << row.text;
    }
    // 0xE9 is beyond ASCII and accepted; tolower of the C locale leaves it.
    EXPECT_FALSE(VfsPath("caf\xE9").isInvalid());
}

TEST(VfsPathTest, TwoPartForms)
{
    // A null directory means the root, while an empty name keeps the slash and so stands for the
    // directory itself.
    EXPECT_EQ(VfsPath(nullptr, "mkci").asString(), "mkci");
    EXPECT_TRUE(VfsPath(nullptr, "mkci").isOnRoot());
    EXPECT_EQ(VfsPath("mscp", "").asString(), "mscp/");
    EXPECT_EQ(VfsPath(std::string("MSCP"), std::string("CmapFile")).asString(), "mscp/cmapfile");
    EXPECT_TRUE(VfsPath(nullptr, nullptr).isInvalid());
    EXPECT_TRUE(VfsPath("abcdefghi", "x").isInvalid());
    EXPECT_TRUE(VfsPath("mscp", "a:b").isInvalid());
    EXPECT_TRUE(VfsPath("mscp", "b/c").isInvalid());
}

TEST(VfsPathTest, NamesAndDirectories)
{
    EXPECT_TRUE(VfsPath::checkName(""));
    EXPECT_TRUE(VfsPath::checkName("12345678"));
    EXPECT_FALSE(VfsPath::checkName("123456789"));
    EXPECT_FALSE(VfsPath::checkName("a|b"));
    // The empty name passes checkName above, yet the path made from it is invalid.
    EXPECT_TRUE(VfsPath::checkedName("").isInvalid());

    const VfsPath certificate("MSCP/KXC00");
    EXPECT_TRUE(certificate.isInDirectory("MSCP"));
    EXPECT_TRUE(certificate.isInDirectory("mscp"));
    // A mere prefix of the directory is no match.
    EXPECT_FALSE(certificate.isInDirectory("msc"));
    EXPECT_FALSE(certificate.isInDirectory(""));
    EXPECT_TRUE(VfsPath("cardid").isInDirectory(""));
    EXPECT_FALSE(VfsPath("cardid").isInDirectory("mscp"));
}

TEST(VfsPathTest, Ordering)
{
    const VfsPath abc("abc");
    const VfsPath abcd("abcd");
    const VfsPath abd("abd");
    EXPECT_TRUE(abc < abcd);
    // The third byte decides, c before d, although abcd is longer.
    EXPECT_TRUE(abcd < abd);
    EXPECT_FALSE(abd < abcd);
    // Sorted containers such as std::map need this strict order.
    EXPECT_FALSE(abc < abc);
    // Byte-wise: beyond ASCII sorts after.
    EXPECT_TRUE(VfsPath("z") < VfsPath("\xE9"));
    EXPECT_EQ(VfsPath("ABC"), abc);
}

} // namespace
