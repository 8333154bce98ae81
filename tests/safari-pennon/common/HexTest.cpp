/*
 * Checks the hex codec in both directions: decoding takes either letter case and refuses malformed
 * text with one fixed exception, while encoding gives upper case.
 */
#include <gtest/gtest.h>

#include "common/BaseException.h"
#include "common/Hex.h"

TEST(Hex, DecodesEitherCaseAndRefusesOddOrForeignText)
{
    EXPECT_EQ(fromHex("0a1B"), (std::vector<unsigned char>{0x0A, 0x1B}));
    EXPECT_EQ(fromHex("FFfe00"), (std::vector<unsigned char>{0xFF, 0xFE, 0x00}));
    EXPECT_TRUE(fromHex("").empty());
    for (const char* bad : {"abc", "zz", "0g", "g0", " 1", "0x1f"})
    {
        try
        {
            fromHex(bad);
            // Reached only when fromHex returns normally, so a bad text that gets accepted is
            // named.
            ADD_FAILURE() << bad;
        }
        catch (const InvalidArgumentException& e)
        {
            EXPECT_STREQ(e.what(), "Hex is incorrect");
            EXPECT_EQ(e.code, "invalid_argument");
        }
    }
}

TEST(Hex, EncodesUpperCase)
{
    EXPECT_EQ(toHex({0x0A, 0x1B}), "0A1B");
    EXPECT_EQ(toHex({0x00, 0xFF, 0xab}), "00FFAB");
    EXPECT_EQ(toHex({}), "");
}
