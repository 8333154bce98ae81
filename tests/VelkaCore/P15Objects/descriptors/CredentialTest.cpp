/*
 * Checks that a credential keeps its constructor arguments and turns them into the PIN_INFO record
 * handed out by getInfo. The relations to other credentials are stored as numbers and become
 * permission bits in that record, while the flag word is copied as it is.
 */
#include <gtest/gtest.h>

#include "P15Objects/ICredential.h"

TEST(Credential, ConstructionAndNames)
{
    ICredential plain(2, 0x81, AlphaNumericPinType, AuthenticationPin, CString("user"), CString(""));
    EXPECT_STREQ("user", plain.getExtentedName());
    EXPECT_EQ(ADF_DEFAULT, plain.getAdfLocation());
    EXPECT_EQ(0u, plain.getChangeCredential());
    EXPECT_EQ(0u, plain.getUnblockCredential());

    ICredential named(2, 0x81, AlphaNumericPinType, DigitalSignaturePin, CString("signature"),
                      CString("PIN QES"));
    EXPECT_STREQ("signature", named.getName());
    EXPECT_STREQ("PIN QES", named.getExtentedName());
    EXPECT_EQ(0x81u, named.getScID());

    ICredential empty;
    EXPECT_EQ(0, empty.getName().GetLength());
    EXPECT_EQ(ADF_DEFAULT, empty.getAdfLocation());
}

TEST(Credential, InfoRecordPermissionsAreCredentialBits)
{
    struct Case
    {
        // A credential number n becomes the bit 1 << n, so 3 gives 8 and 2 gives 4. Zero means no
        // credential and gives 0, not bit 0. The number wraps at 32, so 33 gives the same bit as
        // 1, which is 2.
        unsigned int change;
        unsigned int unblock;
        unsigned int changePermission;
        unsigned int unblockPermission;
    } cases[] = {{3, 0, 8, 0}, {0, 2, 0, 4}, {1, 1, 2, 2}, {33, 0, 2, 0}};
    for (const Case& c : cases)
    {
        ICredential credential(1, 1, AlphaNumericPinType, UnblockOnlyPin, CString("admin"), CString(""));
        credential.setChangeCredential(c.change);
        credential.setUnblockCredential(c.unblock);
        credential.setFlag(0x0C00);
        PIN_INFO info = credential.getInfo();
        EXPECT_EQ(6u, info.dwVersion);
        EXPECT_EQ(AlphaNumericPinType, info.PinType);
        EXPECT_EQ(UnblockOnlyPin, info.PinPurpose);
        EXPECT_EQ(c.changePermission, info.dwChangePermission) << c.change;
        EXPECT_EQ(c.unblockPermission, info.dwUnblockPermission) << c.unblock;
        EXPECT_EQ(6u, info.PinCachePolicy.dwVersion);
        EXPECT_EQ(PinCacheNormal, info.PinCachePolicy.PinCachePolicyType);
        EXPECT_EQ(0u, info.PinCachePolicy.dwPinCachePolicyInfo);
        EXPECT_EQ(0x0C00u, info.dwFlags);
    }
    // Nine four-byte fields without padding, the three of the cache policy included.
    EXPECT_EQ(36u, sizeof(PIN_INFO));
}

TEST(Credential, NeedsPaddingIsBit0400)
{
    ICredential credential;
    credential.setFlag(0x0400);
    EXPECT_TRUE(credential.needsPadding());
    // setFlag replaces the whole word; if it added bits, 0x0400 would still be set here.
    credential.setFlag(0x0800);
    EXPECT_FALSE(credential.needsPadding());
}
