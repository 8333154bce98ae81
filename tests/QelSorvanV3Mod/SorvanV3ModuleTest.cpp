// The module core on a scripted reader: selection, applet version, key
// sizes and token information.
#include <gtest/gtest.h>

#include <pcsclite.h>

#include <cstring>
#include <string>

#include "Cryptoki/CryptokiTypes.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "SorvanV3TestSupport.h"

namespace
{

using namespace sorvantest;

// Selects the master file 3F00. P2 is 0C, so no file information is asked for.
const std::string kSelectMf = "00A4000C023F00";
// Selects the applet by its 16-byte AID. The last 00 is the Le byte, not part of the name.
const std::string kSelectApplet = "00A4040010A0000000770100700A1000F10000010000";

TEST(SorvanV3Module, IdentityAndFixedAnswers)
{
    CSorvanV3Module module;
    EXPECT_STREQ(module.getDLLModuleName(), "QelSORVANV3Mod");
    EXPECT_STREQ(module.getCardName(), "SORVANV3");
    EXPECT_EQ(module.getFCPTag(), 0x62u);
    EXPECT_EQ(module.getTagForLengthOfFile(), 0x80u);
    EXPECT_EQ(module.isRSAPSSSupported(), 1);
    // Two calls must return the same object, so the builder is not created anew each time.
    EXPECT_EQ(module.getApduBuilder(), module.getApduBuilder());
    // Both getters lead to one factory. The cast brings the pointers to a common type before they
    // are compared.
    EXPECT_EQ(static_cast<CObjectFactory*>(module.getP15ObjectFactory()), module.getObjectFactory());

    // The version is set by the caller before the call and comes back unchanged. The other fields
    // start at zero, so the values below come from the query.
    QEL_CARD_KEY_SIZES sizes = {1, 0, 0, 0, 0};
    EXPECT_EQ(module.queryKeySizes(0, &sizes), 0u);
    EXPECT_EQ(sizes.dwVersion, 1u);
    EXPECT_EQ(sizes.dwMinimumBitlen, 1024u);
    EXPECT_EQ(sizes.dwDefaultBitlen, 1024u);
    EXPECT_EQ(sizes.dwMaximumBitlen, 2048u);
    EXPECT_EQ(sizes.dwIncrementalBitlen, 256u);

    for (unsigned int bits : {1024u, 1280u, 1536u, 1792u, 2048u})
        EXPECT_TRUE(module.isKeySizeValid(bits, 1)) << bits;
    // 768 and 1000 are too small, and 1025 is not on a 256-bit step. 2304 is on a step, 1024 + 5 *
    // 256, but above the maximum.
    for (unsigned int bits : {768u, 1000u, 1025u, 2304u})
        EXPECT_FALSE(module.isKeySizeValid(bits, 1)) << bits;
    // With 0 as the second argument the size is that of an EC key, for which 256 and 384 are
    // accepted.
    EXPECT_TRUE(module.isKeySizeValid(256, 0));
    EXPECT_TRUE(module.isKeySizeValid(384, 0));
    EXPECT_FALSE(module.isKeySizeValid(521, 0));
}

TEST(SorvanV3Module, ItsProfileIsTheSorvanOne)
{
    CModuleOnFakeReader card;
    EXPECT_EQ(card.module.instanciatePersoDesc(), 0u);
    EXPECT_NE(dynamic_cast<CSorvanV3PersonalisationDesc*>(card.module.getPersoDesc()), nullptr);
    // A second call succeeds as well, and neither of the two sends a command to the card.
    EXPECT_EQ(card.module.instanciatePersoDesc(), 0u);
    EXPECT_TRUE(card.sent().empty());
}

TEST(SorvanV3Module, SelectionFallsBackToTheAppletAndEndsWithTheSecondMasterFileStatus)
{
    CModuleOnFakeReader card;
    // The master file is not found at first, so the applet is selected and the master file tried
    // again. The status of that last attempt is the result, even though the applet itself was
    // selected.
    card.reader.queueResponse(answer(0x6A82));
    card.reader.queueResponse(answer(0x9000, "6F00"));
    card.reader.queueResponse(answer(0x6982));
    EXPECT_EQ(card.module._selectApplication(), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_EQ(card.sent(), (std::vector<std::string>{kSelectMf, kSelectApplet, kSelectMf}));

    CModuleOnFakeReader direct;
    // A master file that is found at once ends the selection, so the applet is never addressed.
    EXPECT_EQ(direct.module._selectApplication(), 0u);
    EXPECT_EQ(direct.sent(), (std::vector<std::string>{kSelectMf}));

    CModuleOnFakeReader noApplet;
    noApplet.reader.queueResponse(answer(0x6A82));
    noApplet.reader.queueResponse(answer(0x6A82));
    // If the applet is missing too, its status is returned and there is no third command.
    EXPECT_EQ(noApplet.module._selectApplication(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(noApplet.sent().size(), 2u);
}

TEST(SorvanV3Module, AppletVersionAndTheEcSizes)
{
    struct Row
    {
        const char* data;
        unsigned char major;
        unsigned char minor;
        bool ec;
    };
    // The version follows the letter V, hex 56, in the sixth byte: major, then two digits that
    // form the minor number, so 03 02 05 is 3.25. EC support depends on both numbers: 3.25 and
    // 4.30 have it, but 4.10 does not. The last row is one byte short of the 13 the others have,
    // and it gives 0.0 without EC.
    const Row rows[] = {
        {"0102030405 56 03 02 05 00 000000", 3, 25, true},
        {"0102030405 56 04 01 00 00 000000", 4, 10, false},
        {"0102030405 56 04 03 00 00 000000", 4, 30, true},
        // Without the V the numbers stand one byte further on.
        {"0102030405 00 00 03 02 05 000000", 3, 25, true},
        {"0102030405 56 03 02 05 00 0000", 0, 0, false},
    };
    for (const Row& row : rows)
    {
        CModuleOnFakeReader card;
        card.reader.queueResponse(answer(0x9000, row.data));
        // FF is none of the expected numbers, so even the zeros of the short answer must have been
        // written.
        unsigned char major = 0xFF;
        unsigned char minor = 0xFF;
        EXPECT_EQ(card.module._getVersion(major, minor), 0u) << row.data;
        EXPECT_EQ(card.sent(), (std::vector<std::string>{"00CADF6600"})) << row.data;
        EXPECT_EQ(major, row.major) << row.data;
        EXPECT_EQ(minor, row.minor) << row.data;
        EXPECT_EQ(card.module.isECSupported(), row.ec) << row.data;
        // The limits start at 1 to show that a card without EC gets them set to 0 and not just
        // left alone.
        unsigned int low = 1;
        unsigned int high = 1;
        card.module.getMinMaxSizeForMechanism(CKM_ECDSA, &low, &high);
        EXPECT_EQ(low, row.ec ? 256u : 0u) << row.data;
        EXPECT_EQ(high, row.ec ? 384u : 0u) << row.data;
    }

    // A failed read later keeps the flag.
    CModuleOnFakeReader card;
    card.reader.queueResponse(answer(0x9000, "0102030405 56 03 02 05 00 000000"));
    // The second read fails, but the call still returns 0. The version falls back to 0, while the
    // EC support learned from the first read stays.
    card.reader.queueResponse(answer(0x6A88));
    unsigned char major = 0;
    unsigned char minor = 0;
    card.module._getVersion(major, minor);
    EXPECT_EQ(card.module._getVersion(major, minor), 0u);
    EXPECT_EQ(major, 0);
    EXPECT_TRUE(card.module.isECSupported());
}

TEST(SorvanV3Module, MechanismSizes)
{
    CSorvanV3Module module;
    struct Row
    {
        unsigned long mechanism;
        unsigned int low;
        unsigned int high;
    };
    // Limits are in bits. The last three mechanisms get 0 for both limits, even though related RSA
    // and AES mechanisms in the same table have real ones.
    const Row rows[] = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048},
        {CKM_RSA_PKCS_PSS, 1024, 2048},
        {CKM_SHA512_RSA_PKCS, 1024, 2048},
        {CKM_DES_CBC_PAD, 64, 64},
        {CKM_DES3_ECB, 128, 192},
        {CKM_AES_CBC, 128, 256},
        {CKM_RSA_PKCS_OAEP, 0, 0},
        {CKM_SHA1_RSA_PKCS_PSS, 0, 0},
        {CKM_AES_CBC_PAD, 0, 0},
    };
    for (const Row& row : rows)
    {
        unsigned int low = 1;
        unsigned int high = 1;
        module.getMinMaxSizeForMechanism(static_cast<unsigned int>(row.mechanism), &low, &high);
        EXPECT_EQ(low, row.low) << std::hex << row.mechanism;
        EXPECT_EQ(high, row.high) << std::hex << row.mechanism;
    }
}

TEST(SorvanV3Module, AShortChallengeIsRefused)
{
    CModuleOnFakeReader card;
    card.reader.queueResponse(answer(0x9000, "01020304"));
    PinHolder challenge;
    // Eight bytes are wanted and four come. A short challenge is refused as a whole, and the
    // holder stays empty.
    unsigned int wanted = 8;
    EXPECT_EQ(card.module.getChallenge(&challenge, &wanted), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    EXPECT_EQ(challenge.GetLength(), 0u);
    card.reader.queueResponse(answer(0x9000, "01020304"));
    wanted = 4;
    EXPECT_EQ(card.module.getChallenge(&challenge, &wanted), 0u);
    EXPECT_EQ(challenge.GetLength(), 4u);
    // The depth is back at 0 after both the refused and the accepted call.
    EXPECT_EQ(card.reader.depth(), 0);
}

class SorvanV3TokenInfo : public ::testing::Test
{
protected:
    // The card is declared before the profile, so its module exists when the profile is built on
    // it. The plain pointer stays here so that the tests can change the scripted answers later.
    SorvanV3TokenInfo() : m_profile(new CScriptedProfile(&m_card.module))
    {
        m_card.module.setPersoDesc(m_profile);
    }

    CK_TOKEN_INFO read()
    {
        CK_TOKEN_INFO info;
        // Starts from zeros, so a flag seen by a test was set by the call.
        std::memset(&info, 0, sizeof(info));
        EXPECT_EQ(m_card.module.getTokenInfo(&info, 0), 0u);
        return info;
    }

    CModuleOnFakeReader m_card;
    CScriptedProfile* m_profile;
};

TEST_F(SorvanV3TokenInfo, UnreadableTokenInformationGivesTheFallbackAndIsAskedAgain)
{
    m_profile->tokenInfoStatus = static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
    CK_TOKEN_INFO info = read();
    // The fallback still announces a random number generator and a required login, CKF_RNG and
    // CKF_LOGIN_REQUIRED.
    EXPECT_EQ(info.flags, 0x5u);
    // A Cryptoki label has 32 characters, padded with blanks and without a terminator, so it is
    // compared over its full size: 17 + 15.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.label), sizeof(info.label)),
              "Sorvan Smart Card" + std::string(15, ' '));
    // The failure is not remembered as a completed read, which is what makes the next call try
    // again. The caller got success all the same.
    EXPECT_EQ(m_card.module.isTokenInformationRead(), 0);
    EXPECT_EQ(m_card.reader.depth(), 0);

    // Read from the start again: the applet version is asked once more.
    m_profile->tokenInfoStatus = 0;
    read();
    EXPECT_EQ(m_card.module.isTokenInformationRead(), 1);
    // One command for each of the two reads.
    EXPECT_EQ(m_card.reader.commands().size(), 2u);
    EXPECT_EQ(m_card.reader.depth(), 0);
}

TEST_F(SorvanV3TokenInfo, LaterReadsMapThePinStates)
{
    // The first read fetches the token information. The rows below test the reads after it, which
    // bring the PIN flags up to date.
    read();
    struct Row
    {
        unsigned long user;
        unsigned long admin;
        CK_FLAGS flags;
    };
    // In 63Cx the last digit is the number of tries left: 0 is locked, 1 the final try, 2 a low
    // count, and 3 sets no flag. 6983 also means locked. User and administrator have separate
    // flags, so each row can mix two states.
    const Row rows[] = {
        {0x6983, 0x9000, CKF_USER_PIN_LOCKED},
        {0x63C1, 0x63C0, CKF_USER_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED},
        {0x63C2, 0x63C1, CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY},
        {0x63C3, 0x63C2, CKF_SO_PIN_COUNT_LOW},
        {0x9000, 0x9000, 0},
    };
    // Covers the low count, final try and locked bits of both PINs and leaves out the other token
    // flags.
    const CK_FLAGS pinFlags = 0x770000;
    for (const Row& row : rows)
    {
        m_profile->pinStatus[L"user"] = row.user;
        m_profile->pinStatus[L"admin"] = row.admin;
        // The same fixture is used for all rows, so a flag from the row before must be cleared
        // again. The last row, with both PINs fine, expects none.
        EXPECT_EQ(read().flags & pinFlags, row.flags) << std::hex << row.user << " " << row.admin;
    }
    EXPECT_EQ(m_card.reader.depth(), 0);
}

} // namespace
