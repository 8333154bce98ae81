// The minidriver module's identity, reader adapter, token information and
// mechanisms on a scripted reader.
#include <gtest/gtest.h>

#include "CardModule/COpacityReaderAdapter.h"
#include "module/MsftTestReader.h"

namespace
{

using namespace msfttest;

// Checks what the module reports about itself and how its commands reach the reader through the
// adapter that setReader wraps around it. The scripted reader matches a command by its leading
// bytes and logs each command sent along with the room offered for the reply. Token information is
// kept by the module once read, so tests that need several card states build a new reader and
// module for each. The command below is a VERIFY without data, which asks for the PIN's state and
// uses up no try.
const char* const STATUS_APPLICATION = "00 20 00 80";

class MSFTCardModuleTest : public MsftModuleFixture
{
protected:
    CK_TOKEN_INFO tokenInfo()
    {
        CK_TOKEN_INFO info;
        // Cleared first, so that a field the module leaves alone reads as zero and not as stack
        // contents.
        std::memset(&info, 0, sizeof(info));
        EXPECT_EQ(module.getTokenInfo(&info, 0), 0u);
        return info;
    }
};

TEST_F(MSFTCardModuleTest, Identity)
{
    EXPECT_STREQ(module.getDLLModuleName(), "QelMSFTMod");
    EXPECT_STREQ(module.getCardName(), "MSFT");
    EXPECT_EQ(module.getMaxKeyContainers(), 20u);
    EXPECT_EQ(module.getKeyContainersAvailable(), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(module.getAid())), "A000000308000010000100");
    // The 7 is there to show that the caller's version field is left as given while the four sizes
    // are filled in.
    QEL_CARD_KEY_SIZES sizes{7, 0, 0, 0, 0};
    ASSERT_EQ(module.queryKeySizes(2, &sizes), 0u);
    EXPECT_EQ(sizes.dwVersion, 7u);
    EXPECT_EQ(sizes.dwMinimumBitlen, 1024u);
    EXPECT_EQ(sizes.dwDefaultBitlen, 1024u);
    EXPECT_EQ(sizes.dwMaximumBitlen, 2048u);
    EXPECT_EQ(sizes.dwIncrementalBitlen, 64u);
    unsigned int fileSize = 0;
    EXPECT_EQ(module._selectFile(0x1234u, fileSize), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(module.writeTokenInfo(nullptr, nullptr, 0), 0u);
    // None of the calls above needs the card; even the file selection is turned down by the module
    // itself.
    EXPECT_TRUE(reader.sent.empty());
}

TEST_F(MSFTCardModuleTest, SelectsTheApplicationByName)
{
    // 0B is the length of the name that follows, 11 bytes, the same that getAid gives as 22 hex
    // digits; the final 00 is Le.
    reader.answer("00 A4 04 00 0B A0 00 00 03 08 00 00 10 00 01 00 00", "90 00");
    EXPECT_EQ(module._selectApplication(), 0u);
    reader.answer("00 A4 04 00 0B A0 00 00 03 08 00 00 10 00 01 00 00", "6A 82");
    EXPECT_EQ(module._selectApplication(), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
}

TEST_F(MSFTCardModuleTest, LabelByAtr)
{
    const Bytes merro = fromHex("3B F9 18 00 00 81 31 FE 45 4A 43 4F 50 34 31 56 32 32");
    struct Row
    {
        Bytes atr;
        const char* label;
    };
    // Only the 19-byte ATR that starts with the 18 bytes above gets the first label. The 18 bytes
    // alone, a 20-byte ATR, or a change at byte 5 fall back to the general one.
    Bytes lastDiffers = merro;
    lastDiffers.push_back(0x77);
    Bytes twenty = lastDiffers;
    twenty.push_back(0x00);
    Bytes otherByte = lastDiffers;
    otherByte[5] = 0x82;
    const Row rows[] = {{lastDiffers, "Merro Smart Card"},
                        {merro, "Parvis MSFT Smart Card"},
                        {twenty, "Parvis MSFT Smart Card"},
                        {otherByte, "Parvis MSFT Smart Card"}};
    for (const Row& row : rows)
    {
        CMsftReader atrReader;
        atrReader.atr = row.atr;
        MSFTCardModule atrModule;
        atrModule.setReader(&atrReader);
        CK_TOKEN_INFO info;
        ASSERT_EQ(atrModule.getTokenInfo(&info, 0), 0u);
        // The field is filled up with blanks to 32 characters and has no terminating zero, so the
        // string must be built with an explicit length.
        std::string label(reinterpret_cast<const char*>(info.label), sizeof(info.label));
        EXPECT_EQ(label, std::string(row.label) + std::string(32 - std::strlen(row.label), ' '))
            << velkatest::toHex(row.atr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.manufacturerID), 6), "VORMAX");
    }
}

TEST_F(MSFTCardModuleTest, TokenInformation)
{
    ASSERT_EQ(bindProfile(), 0u);
    reader.answer(GET_BIO, "53 01 00 90 00");
    reader.answer(GET_VERSION, "53 02 01 23 90 00");
    reader.answer(STATUS_APPLICATION, "90 00");
    reader.answer("00 CB 3F FF 04 5C 02 7F 72", "53 0C 80 00 00 00 00 00 00 00 03 03 00 00 90 00");
    const CK_TOKEN_INFO info = tokenInfo();
    EXPECT_EQ(info.firmwareVersion.major, 1);
    // The version byte 0x23 is read as two decimal digits, so the minor version is 23 and not 35.
    EXPECT_EQ(info.firmwareVersion.minor, 23);
    // 0x40D combines token initialized (0x400), user PIN initialized (8), login required (4) and
    // random number generator (1).
    EXPECT_EQ(info.flags, 0x40Du);
    EXPECT_EQ(info.ulMaxPinLen, 8u);
    EXPECT_EQ(info.ulMinPinLen, 4u);
    EXPECT_EQ(reader.count(GET_BIO), 1u);
    // Served from memory afterwards.
    reader.sent.clear();
    tokenInfo();
    EXPECT_TRUE(reader.sent.empty());
}

TEST_F(MSFTCardModuleTest, PinStateFlags)
{
    struct Row
    {
        const char* status;
        CK_FLAGS flags;
    };
    // The low digit of a 63 Cx status is the number of tries left: 1 sets the final-try flag, 2
    // the low-count flag, 3 neither. Both 63 C0 and 69 83 mean that the PIN is locked.
    const Row rows[] = {{"63 C1", 0x40D | CKF_USER_PIN_FINAL_TRY},
                        {"63 C2", 0x40D | CKF_USER_PIN_COUNT_LOW},
                        {"63 C3", 0x40D},
                        {"63 C0", 0x40D | CKF_USER_PIN_LOCKED},
                        {"69 83", 0x40D | CKF_USER_PIN_LOCKED}};
    for (const Row& row : rows)
    {
        CMsftReader pinReader;
        pinReader.answer(GET_DISCOVERY, "7E 00 90 00");
        pinReader.answer(STATUS_APPLICATION, row.status);
        MSFTCardModule pinModule;
        pinModule.setReader(&pinReader);
        ASSERT_EQ(pinModule.instanciatePersoDesc(), 0u);
        CK_TOKEN_INFO info;
        ASSERT_EQ(pinModule.getTokenInfo(&info, 0), 0u);
        EXPECT_EQ(info.flags, row.flags) << row.status;
    }
}

TEST_F(MSFTCardModuleTest, VersionNeedsFourBytes)
{
    reader.answer(GET_VERSION, "53 02 01 90 00");
    // Starting from 9 shows that the outputs really are set to 0 when the object is too short. The
    // call still returns 0, as it does when the card has no such object, so callers can't tell an
    // unknown version by the status.
    unsigned char major = 9;
    unsigned char minor = 9;
    EXPECT_EQ(module._getVersion(major, minor), 0u);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
    reader.answer(GET_VERSION, "6A 82");
    EXPECT_EQ(module._getVersion(major, minor), 0u);
    EXPECT_EQ(major, 0);
}

TEST_F(MSFTCardModuleTest, MechanismTable)
{
    unsigned int count = 0;
    ASSERT_EQ(module._getSupportedMechanisms(nullptr, &count), 0u);
    EXPECT_EQ(count, 50u);
    // There is room for 60, ten more than the table holds, so a write past the fiftieth entry
    // would show in list[50].
    std::vector<unsigned long> list(60, 0);
    count = 49;
    // One place too few: the call fails, corrects the count to 50 and writes nothing into the
    // list.
    EXPECT_EQ(module._getSupportedMechanisms(list.data(), &count), 14u);
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(list[0], 0u);
    count = 60;
    ASSERT_EQ(module._getSupportedMechanisms(list.data(), &count), 0u);
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(list[0], static_cast<unsigned long>(CKM_RSA_PKCS_KEY_PAIR_GEN));
    EXPECT_EQ(list[49], static_cast<unsigned long>(CKM_ECDH1_COFACTOR_DERIVE));
    EXPECT_EQ(list[50], 0u);

    CK_MECHANISM_INFO info{1, 2, 3};
    // 0x70 is CKR_MECHANISM_INVALID; the caller's structure keeps its values.
    EXPECT_EQ(module._getMechanismInfo(CKM_RSA_PKCS_PSS, &info), 0x70u);
    EXPECT_EQ(info.ulMinKeySize, 1u);
    // The flags are PKCS #11 bits. 0x7B01 is hardware (1), encrypt and decrypt (0x300), sign and
    // sign-recover (0x1800), verify and verify-recover (0x6000). In the elliptic curve rows
    // 0x1800000 stands for named curves and uncompressed points, joined by sign and verify
    // (0x2800) or derive (0x80000).
    const struct
    {
        unsigned long mechanism;
        CK_ULONG min, max;
        CK_FLAGS flags;
    } rows[] = {{CKM_RSA_PKCS, 1024, 2048, 0x7B01},
                {CKM_SHA256, 0, 0, 0x400},
                {CKM_RC2_CBC_PAD, 0, 128, 0x300},
                {CKM_ECDSA_SHA1, 224, 384, 0x1802801},
                {CKM_ECDH1_DERIVE, 224, 384, 0x1880001}};
    for (const auto& row : rows)
    {
        ASSERT_EQ(module._getMechanismInfo(row.mechanism, &info), 0u) << row.mechanism;
        EXPECT_EQ(info.ulMinKeySize, row.min) << row.mechanism;
        EXPECT_EQ(info.ulMaxKeySize, row.max) << row.mechanism;
        EXPECT_EQ(info.flags, row.flags) << row.mechanism;
    }
}

TEST_F(MSFTCardModuleTest, SetReaderTwiceKeepsTheAdapter)
{
    IReader* first = module.getReader();
    ASSERT_NE(dynamic_cast<COpacityReaderAdapter*>(first), nullptr);
    module.setReader(&reader);
    // Setting the same reader again keeps the same adapter object, so pointers to it stay valid.
    EXPECT_EQ(module.getReader(), first);
    CMsftReader other;
    module.setReader(&other);
    auto* second = dynamic_cast<COpacityReaderAdapter*>(module.getReader());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(&second->getWrappedReader(), &other);
    // Passing null drops the adapter, and it happens before the local reader it wraps goes out of
    // scope.
    module.setReader(nullptr);
    EXPECT_EQ(module.getReader(), nullptr);
}

TEST_F(MSFTCardModuleTest, ContactlessByReaderName)
{
    // Either a matching name or the reader's own flag is enough. Names are compared with regard to
    // case, so the lower-case model name doesn't match, and "Plain" counts only through its flag.
    const struct
    {
        const char* name;
        short contactless;
        short expected;
    } rows[] = {{"OMNIKEY 5022-CL", 0, 1},
                {"Reader contactless 0", 0, 1},
                {"omnikey 5022-cl", 0, 0},
                {"OMNIKEY 3121", 0, 0},
                {"Plain", 1, 1}};
    for (const auto& row : rows)
    {
        reader.name = row.name;
        reader.contactless = row.contactless;
        EXPECT_EQ(module.isContactLess(), row.expected) << row.name;
    }
}

// The adapter's bottom layer: the card's link never carries secure
// messaging and gets a reply buffer of exactly Ne + 2 bytes.
TEST_F(MSFTCardModuleTest, AdapterBottomLayer)
{
    auto* adapter = dynamic_cast<COpacityReaderAdapter*>(module.getReader());
    ASSERT_NE(adapter, nullptr);
    EXPECT_TRUE(adapter->getOptions().clearOnly);
    // The adapter works in clear only: setting up secure messaging fails, and enabling it changes
    // nothing.
    EXPECT_NE(adapter->setupSm(0x27), 0u);
    adapter->enableSm();
    EXPECT_FALSE(adapter->getStack().isSmEnabled());

    reader.answer("00 CB 3F FF", "53 00 90 00");
    reader.answer("00 B0 95 00 00 00 00", "00 01 02 90 00");
    reader.answer("00 20 00 80 08", "90 00");
    CBuffer out;
    module.readDataObject(0x3FF3, out);
    module.readFile(0x95, out);
    // A "secure" transmission passes in clear.
    CAPDUCommand verify = module.getBuilder().VerifyPIN(0x80, CString("31323334FFFFFFFF"));
    CAPDUResponse response;
    CAPDUResponse status;
    ASSERT_EQ(adapter->transmitSecureAPDU(&module, verify, response, status, 0, 0, 0), 0u);
    EXPECT_EQ(status.GetStatus(), 0x9000u);
    // Case 1: the four header bytes.
    reader.answer("00 87 07 9A", "90 00");
    CAPDUCommand empty = module.getBuilder().GeneralAuthenticateCommand(0x07, 0x9A, CString(""), 0);
    ASSERT_EQ(adapter->transmitAPDU(empty, response, status, 0, false, true), 0u);
    ASSERT_EQ(reader.sent.size(), 4u);
    EXPECT_EQ(velkatest::toHex(reader.sent[2]), "002000800831323334FFFFFFFF");
    EXPECT_EQ(velkatest::toHex(reader.sent[3]), "0087079A");
    ASSERT_EQ(reader.capacities.size(), 4u);
    // Ne decides the room, plus two bytes for the status word. A short Le of 00 means 256, giving
    // 258; an extended Le of 00 00 means 65536, giving 65538; VERIFY expects no data, which leaves
    // 2.
    EXPECT_EQ(reader.capacities[0], 258u);
    EXPECT_EQ(reader.capacities[1], 65538u);
    EXPECT_EQ(reader.capacities[2], 2u);
}

TEST_F(MSFTCardModuleTest, AdapterOnT0DropsLeWithData)
{
    reader.t0 = true;
    // Under T=0 a command can't carry both data and Le, so the Le byte is left off. The card
    // answers 61 02, two bytes waiting, and these are fetched with GET RESPONSE, whose last byte
    // is that 02.
    reader.answer("00 CB 3F FF 04 5C 02 3F F3", "61 02");
    reader.answer("00 C0 00 00 02", "53 00 90 00");
    CBuffer out;
    EXPECT_EQ(module.readDataObject(0x3FF3, out), 0u);
    ASSERT_FALSE(reader.sent.empty());
    EXPECT_EQ(velkatest::toHex(reader.sent[0]), "00CB3FFF045C023FF3");
}

TEST_F(MSFTCardModuleTest, ReaderFailureIsTheStatus)
{
    // An empty reply has not even a status word, which stands for a failed exchange with the
    // reader.
    reader.unscripted = [](const Bytes&) { return Bytes{}; };
    CBuffer out;
    EXPECT_NE(module.readDataObject(0x7E, out), 0u);
    EXPECT_EQ(out.GetLength(), 0);
}

} // namespace
