/*
 * Checks how a card's CIAInfo becomes PKCS#11 token information and a mechanism table. The first
 * tests feed encoded and decoded structures straight to the converter; the later ones go through a
 * profile, where initialize() comes first, then readTokenInfo(), then the mechanism queries. That
 * order counts, because the mechanism list is empty until the token information has been read.
 * Buffers are filled with marker values beforehand, so the tests can see which fields were written
 * and which were left alone.
 */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Codec/CAsn1Codec.h"
#include "PersoDef/CP15_P11_Convertor.h"
#include "TestHex.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "asn1/CIAInfo.h"
#include "objects/CFakeReader.h"
#include "p15card/CMemoryCardModule.h"
#include "p15card/CP15TestCard.h"
#include "p15card/CP15TestObjects.h"

namespace
{

using velkatest::Bytes;
typedef CP15TestCard::AlgorithmEntry Algorithm;

// Operations bit numbers.
const int kSign = 1, kDecipher = 5, kHash = 6, kGenerate = 7;

// Encodes the values and decodes them again, so the converter gets the kind of structure a real
// read produces. The serial number is always the single byte 01. A decoding failure is only
// recorded, as a function that returns a value cannot use ASSERT_TRUE.
CAsn1Value<CIAInfo_t> ciaInfo(const std::vector<Algorithm>& algorithms, const std::string& label = "Token",
                              const std::vector<int>& cardFlags = {2})
{
    CAsn1Value<CIAInfo_t> value(asn_DEF_CIAInfo);
    Bytes bytes = CP15TestCard::buildCIAInfo(label, {0x01}, cardFlags, algorithms);
    EXPECT_TRUE(CAsn1Codec::decode(bytes, value));
    return value;
}

// Takes exactly 32 bytes, because PKCS#11 pads these fields with blanks and does not end them with
// a zero byte.
std::string field(const unsigned char* bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes), 32);
}

// The text may have at most 32 characters; with more, the unsigned subtraction would wrap to a
// huge count.
std::string padded(const std::string& text)
{
    return text + std::string(32 - text.size(), ' ');
}

// The table starts with 35 default entries and new mechanisms follow from index 35. One RSA
// algorithm gives 36 entries, and with key generation a generator entry is put before it, giving
// 37. Mechanism 0x250 is already among the defaults, so its entry 30 is updated in place and the
// count stays 35.
TEST(P15Convertor, MechanismTables)
{
    struct Entry
    {
        unsigned int index;
        unsigned int type;
        unsigned int flags;
    };
    // The flags combine PKCS#11 bits: signing (0x800), decryption (0x200) and hardware (0x1) make
    // 0xA01, and key pair generation in hardware makes 0x10001. In "duplicate" the two algorithms
    // give one operation each, and the shared entry has to hold both.
    struct Case
    {
        const char* name;
        std::vector<Algorithm> algorithms;
        unsigned int count;
        std::vector<Entry> entries;
    } cases[] = {
        {"none", {}, 35, {{0, 0x350, 0}, {14, 0x1081, 0x300}, {34, 0x210, 0x400}}},
        {"rsa", {{1, 1, {kSign, kDecipher}}}, 36, {{35, 1, 0xA01}}},
        {"rsa generating", {{1, 1, {kSign, kDecipher, kGenerate}}}, 37, {{35, 0, 0x10001}, {36, 1, 0xA01}}},
        {"software", {{1, 0x250, {kHash}}}, 35, {{30, 0x250, 0x401}}},
        {"ecdsa generating",
         {{1, 0x1041, {kSign, kGenerate}}},
         37,
         {{35, 0x1040, 0x1910001}, {36, 0x1041, 0x1900801}}},
        // A mechanism listed twice fills one entry; no zeroed entry follows.
        {"duplicate", {{1, 1, {kSign}}, {2, 1, {kDecipher}}}, 36, {{35, 1, 0xA01}}},
        {"pair generator", {{1, 0, {kGenerate}}}, 36, {{35, 0, 0x10001}}},
    };
    for (const Case& c : cases)
    {
        CAsn1Value<CIAInfo_t> info = ciaInfo(c.algorithms);
        // An empty algorithm list is encoded as an absent field, so this case also covers the null
        // pointer.
        if (c.algorithms.empty())
        {
            ASSERT_EQ(nullptr, info->supportedAlgorithms);
        }
        unsigned int count = 0;
        // The table is an array handed over to the caller, who releases it with delete[].
        _MECHANISM_INFO* table = CP15_P11_Convertor::AddSupportedMechanisms(info.get(), count);
        EXPECT_EQ(c.count, count) << c.name;
        // The defaults must keep their places and types whatever the card adds.
        for (unsigned int i = 0; i < count && i < 35; ++i)
            EXPECT_EQ(CP15_P11_Convertor::DEFAULT_MECHANISM_INFO[i].type, table[i].type) << c.name << i;
        for (const Entry& e : c.entries)
        {
            ASSERT_LT(e.index, count) << c.name;
            EXPECT_EQ(e.type, table[e.index].type) << c.name << e.index;
            EXPECT_EQ(e.flags, table[e.index].flags) << c.name << e.index;
        }
        // Checks that the count includes no appended entry that was never filled in.
        for (unsigned int i = 0; i < count; ++i)
            EXPECT_TRUE(i < 35 || table[i].flags != 0) << c.name << " entry " << i << " left empty";
        delete[] table;
    }
    EXPECT_TRUE(CP15_P11_Convertor::isSoftAlgo(0x1085));
    EXPECT_FALSE(CP15_P11_Convertor::isSoftAlgo(1));
}

TEST(P15Convertor, TokenLabelMakerAndFlags)
{
    struct Case
    {
        std::string label;
        std::vector<int> cardFlags;
        // Card flags replace the earlier value: with bit 2 alone, 0x1000 becomes 0x1, and with
        // bits 0 to 2 the result is 0x7. Without a flags octet there is nothing to convert, and
        // 0x1234 stays as it was.
        unsigned long flagsBefore;
        std::string expectedLabel;
        unsigned long flags;
    } cases[] = {
        {"Short", {2}, 0x1000, padded("Short"), 0x1},
        {std::string(40, 'L'), {0, 1, 2}, 0, std::string(32, 'L'), 0x7},
        {"", {}, 0x1234, std::string(32, ' '), 0x1234},
    };
    for (const Case& c : cases)
    {
        CAsn1Value<CIAInfo_t> info = ciaInfo({}, c.label, c.cardFlags);
        if (c.cardFlags.empty())
        {
            // A card-flags string without a first octet.
            free(info->cardflags.buf);
            // Cleared together with the size, so that the freed memory is neither read by the
            // converter nor released again with the structure.
            info->cardflags.buf = nullptr;
            info->cardflags.size = 0;
        }
        CK_TOKEN_INFO token;
        // The marker byte makes any position the converter leaves unwritten show up in the
        // comparisons. The flags are set afterwards, or they would be overwritten.
        memset(&token, 'x', sizeof(token));
        token.flags = c.flagsBefore;
        CP15_P11_Convertor::TOKENINFO_P15ToP11(info.get(), &token);
        EXPECT_EQ(c.expectedLabel, field(token.label)) << c.label;
        EXPECT_EQ(padded("Velka"), field(token.manufacturerID)) << c.label;
        EXPECT_EQ(c.flags, token.flags) << c.label;
        // The serial byte 01 gives two digits, and 14 blanks fill the rest of the 16-character
        // field.
        EXPECT_EQ("01" + std::string(14, ' '),
                  std::string(reinterpret_cast<const char*>(token.serialNumber), sizeof(token.serialNumber)));
    }
}

// The card's serial names the token: the last eight bytes in hexadecimal.
TEST(P15Convertor, TokenSerialFromTheCardsSerialNumber)
{
    const struct
    {
        // Ten bytes are two too many: 01 and 10 are dropped from the front, and the other eight
        // give 16 digits. Two bytes give only four digits, followed by 12 blanks.
        Bytes serial;
        std::string expected;
    } cases[] = {
        {{0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x8A, 0x9F}, "2030405060708A9F"},
        {{0xAB, 0x01}, "AB01            "},
    };
    for (const auto& c : cases)
    {
        CAsn1Value<CIAInfo_t> info(asn_DEF_CIAInfo);
        ASSERT_TRUE(CAsn1Codec::decode(CP15TestCard::buildCIAInfo("Token", c.serial, {2}, {}), info));
        CK_TOKEN_INFO token;
        memset(&token, 'x', sizeof(token));
        CP15_P11_Convertor::TOKENINFO_P15ToP11(info.get(), &token);
        EXPECT_EQ(c.expected,
                  std::string(reinterpret_cast<const char*>(token.serialNumber), sizeof(token.serialNumber)));
    }
}

// A reader whose answer about a protected authentication path is set by the test, even between two
// reads of the token information.
class CPinPadReader : public CFakeReader
{
public:
    short useProtectedAuthenticationPath() override { return pinPad; }
    short pinPad = 0;
};

// Records each application selection before passing it on, so a test can check their order.
class CSelectingModule : public CMemoryCardModule
{
public:
    using CMemoryCardModule::CMemoryCardModule;
    unsigned int _selectDF(CString reference) override
    {
        selections.push_back(std::string(reference));
        return CMemoryCardModule::_selectDF(reference);
    }
    std::vector<std::string> selections;
};

class P15TokenInfo : public ::testing::Test
{
protected:
    // Replaces EF.CIAInfo with one that has card flags 0 to 2 and two algorithms outside the
    // default table. This gives token flags 0x7 and 35 + 2 = 37 mechanisms in the tests below.
    P15TokenInfo() : module(&card.getCard(), &profile)
    {
        module.setObjectFactory(&factory);
        module.setReader(&reader);
        card.getCard().addFile(
            card.getDefaultApplication(), CP15TestCard::kCIAInfo, "EF.CIAInfo",
            CP15TestCard::buildCIAInfo("Velka Test Card", {0x11}, {0, 1, 2},
                                       {{1, 1, {kSign, kDecipher}}, {2, 0x1041, {kSign}}}));
    }

    void read()
    {
        ASSERT_EQ(0u, profile.initialize(&module, 0));
        // Forgets the selections made by initialize(), so that the list holds only those of the
        // call under test.
        module.selections.clear();
    }

    // The limit of 99 is a marker: if it is still there afterwards, no PIN object supplied a
    // value.
    CK_TOKEN_INFO blankInfo()
    {
        CK_TOKEN_INFO info;
        memset(&info, 0, sizeof(info));
        info.ulMinPinLen = 99;
        info.ulMaxPinLen = 99;
        return info;
    }

    CP15TestCard card;
    CP15TestObjectFactory factory;
    CP15TestProfile profile;
    CPinPadReader reader;
    CSelectingModule module;
};

TEST_F(P15TokenInfo, ReadsTheTokenAndItsUserPin)
{
    read();
    // The same profile is read twice, so the reader's answer has to be asked for anew each time
    // and not remembered.
    for (short pinPad : {0, 1})
    {
        reader.pinPad = pinPad;
        CK_TOKEN_INFO info = blankInfo();
        ASSERT_EQ(0u, profile.readTokenInfo(&info));
        EXPECT_EQ(padded("Velka Test Card"), field(info.label));
        unsigned long expected = 0x7 | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
        if (pinPad)
            expected |= CKF_PROTECTED_AUTHENTICATION_PATH;
        EXPECT_EQ(expected, info.flags);
        EXPECT_EQ(4u, info.ulMinPinLen);
        EXPECT_EQ(8u, info.ulMaxPinLen);
    }
    // One call for each of the two readTokenInfo() calls above.
    EXPECT_EQ(2, profile.serialNumberCalls);
    EXPECT_EQ(37u, profile.getMechanismCount());
}

TEST_F(P15TokenInfo, UserPinStateAndLimitsOnlyFromItsObject)
{
    // An uninitialised user PIN: no flag 0x8; no user PIN: limits untouched.
    card.pins[0].flags = {5};
    // This also brings back the built EF.CIAInfo in place of the fixture's, and only the user PIN
    // bit of the flags is checked here.
    card.rebuild();
    read();
    CK_TOKEN_INFO info = blankInfo();
    ASSERT_EQ(0u, profile.readTokenInfo(&info));
    EXPECT_EQ(0u, info.flags & CKF_USER_PIN_INITIALIZED);
    EXPECT_EQ(4u, info.ulMinPinLen);

    card.pins.clear();
    card.rebuild();
    // A new profile, so that the PIN object read before cannot supply the limits.
    CP15TestProfile bare;
    CSelectingModule other(&card.getCard(), &bare);
    other.setObjectFactory(&factory);
    ASSERT_EQ(0u, bare.initialize(&other, 0));
    info = blankInfo();
    ASSERT_EQ(0u, bare.readTokenInfo(&info));
    EXPECT_EQ(0u, info.flags & CKF_USER_PIN_INITIALIZED);
    EXPECT_EQ(99u, info.ulMinPinLen);
    EXPECT_EQ(99u, info.ulMaxPinLen);
}

TEST_F(P15TokenInfo, UndecodableCIAInfoStillEndsTheRead)
{
    // EF.CIAInfo reached by path: the default application is selected
    // again afterwards, and the PIN limits still apply.
    profile.ciaInfoReference = "3F005015";
    // Written before read(), but decoded only by readTokenInfo(): initialize() still succeeds with
    // this content.
    card.getCard().addFile(card.getDefaultApplication(), CP15TestCard::kCIAInfo, "EF.CIAInfo",
                           Bytes{0xFF, 0x01});
    read();
    CK_TOKEN_INFO info = blankInfo();
    // The error is returned, but not at once: the selection is restored and the PIN limits are
    // filled in as well, while the token is not marked as initialised.
    EXPECT_EQ(static_cast<unsigned int>(ERROR_SHARING_VIOLATION), profile.readTokenInfo(&info));
    ASSERT_EQ(2u, module.selections.size());
    EXPECT_EQ("3F005015", module.selections[0]);
    EXPECT_EQ("A000000063504B43532D3135", module.selections[1]);
    EXPECT_EQ(4u, info.ulMinPinLen);
    EXPECT_EQ(0u, info.flags & CKF_TOKEN_INITIALIZED);
}

TEST_F(P15TokenInfo, MechanismListAndInfo)
{
    read();
    CK_TOKEN_INFO info = blankInfo();
    ASSERT_EQ(0u, profile.readTokenInfo(&info));

    unsigned int count = 0;
    // A null list asks for the number of entries alone.
    ASSERT_EQ(0u, profile._getSupportedMechanisms(nullptr, &count));
    ASSERT_EQ(37u, count);
    // One place more than needed, filled with a marker that shows whether the refused call wrote
    // anything.
    std::vector<unsigned long> list(count + 1, 0xFFFF);
    // One place too few: the call fails, reports the size it needs and leaves the list untouched.
    unsigned int shortCount = count - 1;
    EXPECT_EQ(static_cast<unsigned int>(ERROR_OUTOFMEMORY),
              profile._getSupportedMechanisms(list.data(), &shortCount));
    EXPECT_EQ(count, shortCount);
    EXPECT_EQ(0xFFFFu, list[0]);
    // A count that is too large is corrected down to the number of entries written, from 38 to 37.
    unsigned int fullCount = count + 1;
    ASSERT_EQ(0u, profile._getSupportedMechanisms(list.data(), &fullCount));
    EXPECT_EQ(count, fullCount);
    EXPECT_EQ(0x350u, list[0]);
    // The card's own mechanisms come right after the 35 defaults, in the order the card lists
    // them.
    EXPECT_EQ(CKM_RSA_PKCS, list[35]);
    EXPECT_EQ(CKM_ECDSA, list[36]);

    struct Case
    {
        unsigned long type;
        unsigned int status;
        unsigned long minimum, maximum, flags;
    } cases[] = {
        {CKM_AES_ECB, 0, 16, 32, 0x300},
        {CKM_RSA_PKCS, 0, 0, 0, 0xA01},
        {0x12345, CKR_MECHANISM_INVALID, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Starts from 7 in each field, so the zero key sizes expected for the RSA mechanism must
        // really have been written.
        CK_MECHANISM_INFO mechanism = {7, 7, 7};
        EXPECT_EQ(c.status, profile._getMechanismInfo(c.type, &mechanism)) << c.type;
        // For an unknown mechanism only the status is checked, not what happens to the structure.
        if (c.status != 0)
            continue;
        EXPECT_EQ(c.minimum, mechanism.ulMinKeySize) << c.type;
        EXPECT_EQ(c.maximum, mechanism.ulMaxKeySize) << c.type;
        EXPECT_EQ(c.flags, mechanism.flags) << c.type;
    }

    // Before any token information there is no table.
    CP15TestProfile fresh;
    CK_MECHANISM_INFO mechanism;
    EXPECT_EQ(CKR_MECHANISM_INVALID, fresh._getMechanismInfo(CKM_AES_ECB, &mechanism));
    // Starts from 5 to show that the count is set to zero and not just left alone; having no table
    // is no error for this call.
    count = 5;
    EXPECT_EQ(0u, fresh._getSupportedMechanisms(nullptr, &count));
    EXPECT_EQ(0u, count);
}

} // namespace
