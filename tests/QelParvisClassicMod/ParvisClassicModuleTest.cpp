// The Parvis Classic module's identity, mechanisms and token information on
// the virtual card: the PIN-state flags, the fallback token, and the
// switch-on of secure messaging with the load of its keys.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CardModuleImage.h"
#include "ImageSymbols.h"
#include "ParvisTestSupport.h"
#include "Toolbox/PcscStatus.h"

namespace
{

using namespace parvistest;
using parviscard::CParvisClassicCard;

std::string labelOf(const CK_TOKEN_INFO& info)
{
    // PKCS#11 labels are fixed fields filled up with blanks and have no terminating zero, so the
    // length must come from the field's size. The result keeps the padding, and a comparison must
    // either include it or cut it off.
    return std::string(reinterpret_cast<const char*>(info.label), sizeof(info.label));
}

TEST(ParvisClassicModule, IdentityMechanismsAndKeySizes)
{
    CParvisClassicCardModule module;
    EXPECT_STREQ(module.getDLLModuleName(), "QelParvisClassicMod");
    EXPECT_STREQ(module.getCardName(), "Parvis Classic");
    EXPECT_EQ(std::string(module.getAid()), "A0000000770103000610000000000002");
    EXPECT_EQ(module.getMaxKeyContainers(), 10u);
    // Both start at 7 so that the zeros expected below can only come from the call writing them.
    unsigned char major = 7, minor = 7;
    EXPECT_EQ(module._getVersion(major, minor), 0u);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);

    QEL_CARD_KEY_SIZES sizes{};
    EXPECT_EQ(module.queryKeySizes(1, &sizes), 0u);
    EXPECT_EQ(sizes.dwMinimumBitlen, 1024u);
    EXPECT_EQ(sizes.dwDefaultBitlen, 1024u);
    EXPECT_EQ(sizes.dwMaximumBitlen, 2048u);
    EXPECT_EQ(sizes.dwIncrementalBitlen, 64u);

    // A null list asks for the number alone. The count goes in as room and comes out as need, so
    // it is set to 3 again before the second call, which returns 14 for the short list and still
    // reports 47.
    unsigned int count = 0;
    EXPECT_EQ(module._getSupportedMechanisms(nullptr, &count), 0u);
    EXPECT_EQ(count, 47u);
    unsigned long few[3];
    count = 3;
    EXPECT_EQ(module._getSupportedMechanisms(few, &count), 14u);
    EXPECT_EQ(count, 47u);

    struct Row
    {
        unsigned long mechanism;
        unsigned long minimum, maximum, flags;
    };
    // The flags are PKCS#11 CKF bits: 0x2801 is CKF_HW (0x1), CKF_SIGN (0x800) and CKF_VERIFY
    // (0x2000). Generation is 0x8000, with the hardware bit for triple DES but not for DES or RC4.
    // A digest has no key, hence its zero sizes.
    const Row rows[] = {{CKM_RSA_PKCS, 1024, 2048, 0x7b01}, {CKM_SHA512_RSA_PKCS, 1024, 2048, 0x2801},
                        {CKM_DES_KEY_GEN, 64, 64, 0x8000},  {CKM_DES3_KEY_GEN, 128, 192, 0x8001},
                        {CKM_DES3_MAC, 128, 192, 0x2801},   {CKM_RC4_KEY_GEN, 8, 1024, 0x8000},
                        {CKM_SHA512, 0, 0, 0x400}};
    for (const Row& row : rows)
    {
        CK_MECHANISM_INFO info{};
        EXPECT_EQ(module._getMechanismInfo(row.mechanism, &info), 0u) << row.mechanism;
        EXPECT_EQ(info.ulMinKeySize, row.minimum) << row.mechanism;
        EXPECT_EQ(info.ulMaxKeySize, row.maximum) << row.mechanism;
        EXPECT_EQ(info.flags, row.flags) << row.mechanism;
    }
    CK_MECHANISM_INFO info{};
    // 0x70 is CKR_MECHANISM_INVALID, the answer for a mechanism that is not offered.
    EXPECT_EQ(module._getMechanismInfo(CKM_TLS_PRE_MASTER_KEY_GEN, &info), 0x70u);
}

TEST(ParvisClassicModule, TheImageExportsTheEntryPointsOnly)
{
    std::set<std::string> symbols;
    ASSERT_TRUE(velkatest::exportedSymbols(VELKA_PARVIS_IMAGE, symbols));
    // Comparing the whole set fails on a missing entry point and equally on an additional exported
    // symbol.
    EXPECT_EQ(symbols, (std::set<std::string>{"getCardModule", "DllInit", "DllExit"}));
    std::string error;
    EXPECT_TRUE(velkatest::makesCardModule(VELKA_PARVIS_IMAGE, "Parvis Classic", error)) << error;
}

TEST(ParvisClassicModule, TokenInformationCarriesTheCardsLabelAndPinStates)
{
    struct Row
    {
        unsigned tries;
        CK_FLAGS userBits;
    };
    const CK_FLAGS userStates = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    // The states exclude each other: one try left gives FINAL_TRY without COUNT_LOW, and none left
    // gives LOCKED alone.
    const Row rows[] = {
        {3, 0}, {2, CKF_USER_PIN_COUNT_LOW}, {1, CKF_USER_PIN_FINAL_TRY}, {0, CKF_USER_PIN_LOCKED}};
    for (const Row& row : rows)
    {
        ParvisClassicCardDescription description;
        description.tries = row.tries;
        // The counter is part of the card's description, so each row needs its own bench.
        CParvisBench bench(description);
        CK_TOKEN_INFO info{};
        EXPECT_EQ(bench.module.getTokenInfo(&info, 0), 0u);
        EXPECT_EQ(labelOf(info).substr(0, 17), "Parvis Test Token") << row.tries;
        EXPECT_EQ(info.flags & userStates, row.userBits) << row.tries;
        // 0x40D is CKF_RNG (0x1), CKF_LOGIN_REQUIRED (0x4), CKF_USER_PIN_INITIALIZED (0x8) and
        // CKF_TOKEN_INITIALIZED (0x400). The PIN-state bits begin at 0x10000, so the mask keeps
        // them out.
        EXPECT_EQ(info.flags & 0xFFFF, 0x40Du) << row.tries;
        // The PUK has the same counter: the SO bits mirror the user's.
        EXPECT_EQ((info.flags >> 4) & userStates, row.userBits) << row.tries;
        // Plain cards: the status VERIFYs go out in clear.
        EXPECT_EQ(bench.sentWith("00200010").size(), 1u);
        EXPECT_EQ(bench.sentWith("00200011").size(), 1u);
        EXPECT_EQ(bench.module.isSMActivated(), 0);
    }
}

TEST(ParvisClassicModule, AnUnreadableTokenShowsTheFallbackAndIsReadAgain)
{
    ParvisClassicCardDescription description;
    description.hasTokenInfo = false;
    CParvisBench bench(description);
    CK_TOKEN_INFO info{};
    // The call succeeds even though no token record was found, so its result does not tell a
    // caller that the data is the fallback; isTokenInformationRead, still 0 below, does.
    EXPECT_EQ(bench.module.getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(labelOf(info), "Sorvan Smart Card               ");
    EXPECT_EQ(info.flags, static_cast<CK_FLAGS>(CKF_RNG | CKF_LOGIN_REQUIRED));
    EXPECT_EQ(bench.module.isTokenInformationRead(), 0);
    // No PIN state asked of an unread token.
    EXPECT_TRUE(bench.sentWith("0020").empty());
}

TEST(ParvisClassicModule, SecureMessagingSwitchesOnFromTheTokenFlagsAndLoadsItsKeys)
{
    CParvisBench bench(ParvisClassicCardDescription::secureMessaging());
    EXPECT_FALSE(bench.module.smKeysLoaded());
    CK_TOKEN_INFO info{};
    // Reading the token has side effects: its flags switch secure messaging on and the keys are
    // loaded within this call, before the status VERIFYs go out.
    EXPECT_EQ(bench.module.getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(bench.module.isSMActivated(), 1);
    EXPECT_EQ(bench.module.isSSCDActivated(), 1);
    EXPECT_TRUE(bench.module.smKeysLoaded());
    CBuffer mac(0), enc(0);
    bench.module.getSMMacKey(mac);
    bench.module.getSMEncKey(enc);
    EXPECT_EQ(bytesOf(mac), ParvisClassicCardDescription().macKey);
    EXPECT_EQ(bytesOf(enc), ParvisClassicCardDescription().encKey);
    // Both status VERIFYs went out protected, and the card took them.
    EXPECT_TRUE(bench.sentWith("00200010").empty());
    // Class 0C marks the secured command. Its 0x15 = 21 data bytes open with object 87 of length
    // 9: the padding indicator 01 and one 8-byte cryptogram block.
    EXPECT_EQ(bench.sentWith("0C20001015870901").size(), 1u);
    EXPECT_EQ(bench.sentWith("0C20001115870901").size(), 1u);
    EXPECT_EQ(bench.card.getProtectedCommands(), 2u);
    EXPECT_EQ(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u);

    // A later call asks the card again, still protected.
    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module.getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(bench.sentWith("0C200010").size(), 1u);
    // No READ BINARY goes out this time: the token record is not fetched again, while the PIN
    // state, which can change between calls, is.
    EXPECT_TRUE(bench.sentWith("00B0").empty());
}

TEST(ParvisClassicModule, APinQueryBeforeAnyTokenReadReadsTheTokenFirst)
{
    CParvisBench bench(ParvisClassicCardDescription::secureMessaging());
    unsigned int tries = 0;
    // The query also reports a PIN that is merely not verified yet as SCARD_W_WRONG_CHV, here with
    // all three tries left.
    EXPECT_EQ(bench.module.isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 3u);
    EXPECT_EQ(bench.module.isTokenInformationRead(), 1);
    ASSERT_FALSE(bench.reader.sent.empty());
    // The token record is read before any VERIFY, which then goes out protected.
    EXPECT_EQ(bench.reader.sent.front().substr(0, 12), "00A400000280");
    // Two user VERIFYs fit one for the PIN flags of the token read, as in the test above, and one
    // for the query itself.
    EXPECT_EQ(bench.sentWith("0C200010").size(), 2u);
}

} // namespace
