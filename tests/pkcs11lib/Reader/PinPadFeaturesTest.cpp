// Pin-pad features through the PC/SC part 10 feature request.
#include <gtest/gtest.h>

#include <cstring>

#include "Reader/CPinPadFeatures.h"
#include "ReaderTestSupport.h"

namespace
{

// Feeds byte lists to the feature lookup through the fake's control call and checks which codes
// come out. A list is a row of six-byte entries: a tag, the length 04 and a code with its high
// byte first, so 06 04 42 33 00 06 gives 0x42330006 for tag 06. The last test needs no answer from
// the fake and checks the bytes of a verify structure.
class PinPadFeaturesTest : public ::testing::Test
{
protected:
    void SetUp() override { m_fake = &FakePcsc::install(); }
    void TearDown() override { FakePcsc::uninstall(); }
    FakePcsc* m_fake = nullptr;
};

TEST_F(PinPadFeaturesTest, PinPadDecision)
{
    struct Case
    {
        const char* list;
        short pinPad;
    };
    // An entry counts only if its code isn't 0: tag 01 with code 0 gives no pin pad alone, but
    // does with tag 07 set beside it. Tag 06 alone isn't enough.
    const Case cases[] = {
        {"06 04 42 33 00 06", 0},                   // verify direct only
        {"01 04 00 00 00 00 07 04 42 33 00 07", 1}, // verify start 0, modify direct set
        {"01 04 42 33 00 01", 1},                   // verify start
        {"01 04 00 00 00 00", 0},
        {"", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.list);
        m_fake->controlAnswer = hex(c.list);
        EXPECT_EQ(CPinPadFeatures::isPinPadSupported(0x2001), c.pinPad);
        // 0x42000000 + 3400, the way pcsc-lite builds a control code.
        EXPECT_EQ(m_fake->lastControlCode, static_cast<DWORD>(0x42000D48));
    }
}

TEST_F(PinPadFeaturesTest, FeatureCodesByTag)
{
    m_fake->controlAnswer = hex("06 04 42 33 00 06  01 04 42 33 00 01  0B 04 42 33 00 0B  01 04 00 00 00 99");
    _FEATURES features;
    // The fill makes the zeros below prove that fields without an entry are cleared.
    memset(&features, 0xEE, sizeof(features));
    ASSERT_EQ(CPinPadFeatures::getCCIDFeatures(&features, 0x2001), 0u);
    EXPECT_EQ(features.verifyPinDirect, 0x42330006u);
    EXPECT_EQ(features.verifyPinStart, 0x42330001u); // the first entry with the tag
    EXPECT_EQ(features.abort, 0x4233000Bu);
    EXPECT_EQ(features.modifyPinDirect, 0u);
    EXPECT_EQ(features.getKeyPressed, 0u);
    EXPECT_EQ(CPinPadFeatures::getCCIDFeature(0x0B, 0x2001), 0x4233000Bu);
    EXPECT_EQ(CPinPadFeatures::getCCIDFeature(0x07, 0x2001), 0u);
    // A truncated last entry is not read.
    const Bytes partial = hex("07 04 42 33");
    EXPECT_EQ(CPinPadFeatures::findCCIDFeature(0x07, partial.data(), partial.size()), 0u);
}

TEST_F(PinPadFeaturesTest, FailedFeatureRequest)
{
    // One failure for each of the three calls below; the request after them succeeds.
    m_fake->control = {SCARD_E_UNSUPPORTED_FEATURE, SCARD_E_UNSUPPORTED_FEATURE, SCARD_E_UNSUPPORTED_FEATURE};
    EXPECT_EQ(CPinPadFeatures::isPinPadSupported(0x2001), 0);
    _FEATURES features;
    memset(&features, 0x5A, sizeof(features));
    EXPECT_EQ(CPinPadFeatures::getCCIDFeatures(&features, 0x2001),
              static_cast<unsigned int>(SCARD_E_UNSUPPORTED_FEATURE));
    // A failed request leaves the caller's structure untouched.
    EXPECT_EQ(features.verifyPinStart, 0x5A5A5A5Au);
    // The error comes back in the place of a feature code, where 0 means a missing tag.
    EXPECT_EQ(CPinPadFeatures::getCCIDFeature(0x01, 0x2001),
              static_cast<unsigned int>(SCARD_E_UNSUPPORTED_FEATURE));
    // An empty list clears every code.
    m_fake->controlAnswer.clear();
    ASSERT_EQ(CPinPadFeatures::getCCIDFeatures(&features, 0x2001), 0u);
    EXPECT_EQ(features.verifyPinStart, 0u);
    EXPECT_EQ(features.getKeyPressed, 0u);
}

TEST_F(PinPadFeaturesTest, VerifyStructure)
{
    const Bytes apdu = hex("00 20 00 81 08 FF FF FF FF FF FF FF FF");
    unsigned char room[64];
    memset(room, 0xCC, sizeof(room));
    _PIN_VERIFY_STRUCTURE* verify = reinterpret_cast<_PIN_VERIFY_STRUCTURE*>(room);
    ASSERT_EQ(CPinPadFeatures::createVerifyCommand(apdu.data(), apdu.size(), 0, 0, verify), 0u);
    // 08 04 is 0x0408 with its low byte first, a PIN of 4 to 8 digits, and 0D 00 00 00 is the 13
    // bytes of the command that follows.
    const Bytes expected = hex("1E 1E 82 00 00 08 04 02 01 00 00 00 00 00 00 0D 00 00 00"
                               "00 20 00 81 08 FF FF FF FF FF FF FF FF");
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(Bytes(room, room + 32), expected);
    // The fill is intact right after 19 + 13 = 32 bytes, so nothing was written past the end.
    EXPECT_EQ(room[32], 0xCC);
}

} // namespace
