// PIN verification, access conditions, PIN change and reset, the
// administrator, challenges and the PIN policy on a scripted reader.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <openssl/evp.h>

#include "BioApi/BioAPI.h"
#include "CTestFolder.h"
#include "PersoDef/CPinPolicy.h"
#include "Toolbox/CInstallPaths.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/PinHolder.h"
#include "module/CReaderModuleStandIn.h"
#include "module/MsftTestReader.h"

namespace
{

using namespace msfttest;

// The PIN 1234 as ASCII digits, filled up with FF to the fixed eight bytes that Lc announces.
const char* const VERIFY_4 = "00 20 00 80 08 31 32 33 34 FF FF FF FF";

class MSFTPinTest : public MsftModuleFixture
{
protected:
    void SetUp() override
    {
        MsftModuleFixture::SetUp();
        ASSERT_EQ(bindProfile(), 0u);
        // Binding sends commands of its own. Clearing the record afterwards lets the tests count
        // and index just the commands they cause.
        reader.sent.clear();
    }
    // A length of 0xFFFFFFFF stands for the length of the string itself.
    unsigned int login(const char* pin, unsigned int* tries = nullptr, unsigned int length = 0xFFFFFFFF)
    {
        PinHolder holder(pin);
        return module.authenticatePin(L"user", &holder, length == 0xFFFFFFFF ? std::strlen(pin) : length,
                                      tries);
    }
    bool cached(const char* name) { return module.getPinCache()->getPIN(CString(name)) != nullptr; }
    // setCurAccessCondition adds to what is already verified, so a test that needs a fresh start
    // has to set never first.
    void forget() { module.setCurAccessCondition(AccessCondition::never); }
};

TEST_F(MSFTPinTest, AuthenticatePin)
{
    // 77 is a marker: a PIN refused for its length must leave the caller's count as it was, since
    // the card was not asked.
    unsigned int tries = 77;
    EXPECT_EQ(login("123", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(login("123456789", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 77u);
    EXPECT_TRUE(reader.sent.empty());

    // From here on the full VERIFY succeeds. The two PINs above, of 3 and 9 characters, fall
    // outside the range of 4 to 8 and were refused without a command.
    reader.answer(VERIFY_4, "90 00");
    EXPECT_EQ(login("1234", &tries), 0u);
    // After a success there is no count to report, which is shown as 0xFFFFFFFF.
    EXPECT_EQ(tries, 0xFFFFFFFFu);
    ASSERT_EQ(reader.sent.size(), 1u);
    EXPECT_EQ(velkatest::toHex(reader.sent[0]), "002000800831323334FFFFFFFF");
    EXPECT_EQ(module.getCurACVerified(), AccessCondition(1));
    EXPECT_TRUE(cached("user"));
    EXPECT_EQ(module.isAuthenticate(), 1);

    // After a biometric match both are verified.
    forget();
    // Condition 2 is in place before the login, which adds 1: the result is 3, not 1.
    module.setCurAccessCondition(AccessCondition(2));
    EXPECT_EQ(login("1234"), 0u);
    EXPECT_EQ(module.getCurACVerified(), AccessCondition(3));

    const struct
    {
        // For 63 Cx the low digit is the number of tries left, so 63 C2 gives 2 and a wrong PIN,
        // while 63 C0 gives 0 and a blocked one. 69 83 is blocked too and reports 0. 6A 88 says
        // nothing about tries, so the count is 0xFFFFFFFF.
        const char* sw;
        unsigned int status;
        unsigned int tries;
    } rows[] = {{"63 C2", static_cast<unsigned int>(SCARD_W_WRONG_CHV), 2},
                {"63 C0", static_cast<unsigned int>(SCARD_W_CHV_BLOCKED), 0},
                {"69 83", static_cast<unsigned int>(SCARD_W_CHV_BLOCKED), 0},
                {"6A 88", static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND), 0xFFFFFFFF}};
    for (const auto& row : rows)
    {
        // Without this the condition verified by the previous login would still stand, and the
        // check for never at the end of the row would fail.
        forget();
        reader.answer(VERIFY_4, row.sw);
        EXPECT_EQ(login("1234", &tries), row.status) << row.sw;
        EXPECT_EQ(tries, row.tries) << row.sw;
        EXPECT_FALSE(cached("user")) << row.sw;
        EXPECT_EQ(module.getCurACVerified(), AccessCondition::never) << row.sw;
    }
}

TEST_F(MSFTPinTest, AccessConditionTable)
{
    const struct
    {
        // 0 leaves the state at never; another value is set as the verified condition before the
        // check.
        unsigned char verified;
        unsigned char required;
        unsigned int result;
    } rows[] = {
        {0, 0x00, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION)},
        {3, 0x00, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION)},
        {0, 0xFF, 0},
        {0, 1, 0},
        {1, 1, 0},
        {0, 2, 0},
        {2, 2, 0},
        {0, 3, 0},
        {2, 3, 0},
        {0, 4, 0},
        {0, 5, 0},
        {0, 6, 0},
        {0, 7, 0},
        {6, 8, 0},
        {0, 8, 0},
        {0, 9, 0},
    };
    // The last data byte 00 reports biometry as off, so the rows that require condition 3 do not
    // start a match.
    reader.answer(GET_BIO, "53 01 00 90 00");
    for (const auto& row : rows)
    {
        forget();
        // A row with 0 stays at never, which compares equal to AccessCondition(0) in the last
        // check of the loop. The required condition 0x00 is therefore never itself, and it is
        // refused even when 3 is verified.
        if (row.verified != 0)
            module.setCurAccessCondition(AccessCondition(row.verified));
        EXPECT_EQ(module.checkAC(AccessCondition(row.required)), row.result)
            << int(row.verified) << " " << int(row.required);
        // The host never prompts: the card refuses what it does not allow.
        EXPECT_EQ(module.getCurACVerified(), AccessCondition(row.verified));
    }
    // Condition 3 after a PIN on a card whose biometry is off: no match.
    forget();
    // The PIN alone is verified here. The check passes without adding the biometric part, so the
    // state stays 1 and does not become 3.
    module.setCurAccessCondition(AccessCondition(1));
    EXPECT_EQ(module.checkAC(AccessCondition(3)), 0u);
    EXPECT_EQ(module.getCurACVerified(), AccessCondition(1));
}

TEST_F(MSFTPinTest, SetCurAccessConditionCombines)
{
    module.setCurAccessCondition(AccessCondition(1));
    module.setCurAccessCondition(AccessCondition(2));
    EXPECT_EQ(module.getCurACVerified(), AccessCondition(3));
    // 1 and 2 combine to 3, but 6 replaces what was there: combining it with 3 would have given 7.
    module.setCurAccessCondition(AccessCondition(6));
    EXPECT_EQ(module.getCurACVerified(), AccessCondition(6));
    EXPECT_EQ(module.logout(), 0u);
    EXPECT_EQ(module.getCurACVerified(), AccessCondition::never);
}

TEST_F(MSFTPinTest, FiguresAndReferences)
{
    EXPECT_EQ(module.getPinMinLength(), 4u);
    EXPECT_EQ(module.getPinMaxLength(), 8u);
    EXPECT_EQ(module.getSoPinMinLength(), 8u);
    EXPECT_EQ(module.getSoPinMaxLength(), 8u);
    EXPECT_EQ(module.isAuthAdminUseExternalAuth(), 1);
    // The global references are 00 and 02, and the application ones are the same with 80 added: 80
    // and 82. With the default type the call for false gives 80, not 82.
    EXPECT_EQ(module.getPINReferenceID(true), 0x80u);
    EXPECT_EQ(module.getPINReferenceID(true, PIN_TYPE_GLOBAL), 0x00u);
    EXPECT_EQ(module.getPINReferenceID(false, PIN_TYPE_GLOBAL), 0x02u);
    EXPECT_EQ(module.getPINReferenceID(true, PIN_TYPE_APPLICATION), 0x80u);
    EXPECT_EQ(module.getPINReferenceID(false, PIN_TYPE_APPLICATION), 0x82u);
    EXPECT_EQ(module.getPINReferenceID(false, PIN_TYPE_DEFAULT), 0x80u);
    // Codings from bits 5-4 of the CHV management policies (none read: 0).
    EXPECT_EQ(module.getPinCoding(), 1u);
    EXPECT_EQ(module.getSoPinCoding(), 2u);
    CBuffer block;
    const unsigned char pin[] = {'1', '2', '3', '4'};
    // encodePin returns 1 on success and fills the block with FF up to the given size: four digits
    // in a block of 8 leave four bytes FF. A null PIN returns 0.
    EXPECT_EQ(module.encodePin(pin, 4, 8, block, 0), 1);
    EXPECT_EQ(velkatest::toHex(Bytes(block.GetLPBYTE(), block.GetLPBYTE() + 8)), "31323334FFFFFFFF");
    EXPECT_EQ(module.encodePin(nullptr, 4, 8, block, 0), 0);
}

TEST_F(MSFTPinTest, ChangeAndReset)
{
    PinHolder current("123456");
    PinHolder fresh("654321");
    // Lc 10 is 16 bytes: the current PIN and then the new one, each filled with FF to eight bytes.
    // A six-digit PIN so ends in FF FF.
    reader.answer("00 24 00 80 10", "90 00");
    EXPECT_EQ(module.changeAuthenticator(L"user", &current, 6, &fresh, 6, 0, 2, nullptr), 0u);
    ASSERT_EQ(reader.sent.size(), 1u);
    EXPECT_EQ(velkatest::toHex(reader.sent[0]), "0024008010313233343536FFFF363534333231FFFF");
    // A successful change leaves an entry for the user in the PIN cache.
    CPinObject* cachedPin = module.getPinCache()->getPIN(CString("user"));
    ASSERT_NE(cachedPin, nullptr);

    // The calls from here to the check for an empty record are answered by the host alone.
    reader.sent.clear();
    PinHolder nine("123456789");
    // A new PIN of length 0 or 9 gives 0xA2, which is CKR_PIN_LEN_RANGE. A current PIN of the
    // wrong length is reported as a wrong PIN instead, as the call with 9 as the first length
    // shows.
    EXPECT_EQ(module.changeAuthenticator(L"user", &current, 6, &fresh, 0, 0, 2, nullptr), 0xA2u);
    EXPECT_EQ(module.changeAuthenticator(L"user", &current, 6, &nine, 9, 0, 2, nullptr), 0xA2u);
    EXPECT_EQ(module.changeAuthenticator(L"user", &current, 9, &fresh, 6, 0, 2, nullptr),
              static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(module.changeAuthenticator(L"user", &current, 6, &fresh, 6, 1, 2, nullptr),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // With 1 in place of 2 in the argument before the last, the call returns 0 although no command
    // goes out. A status of 0 from this call does not by itself prove that the card's PIN was
    // changed.
    EXPECT_EQ(module.changeAuthenticator(L"user", &current, 6, &fresh, 6, 0, 1, nullptr), 0u);
    PinHolder adminOld("0102030405060708");
    PinHolder adminNew("1112131415161718");
    // 0x54 is CKR_FUNCTION_NOT_SUPPORTED. The length is given as 8 for a text of 16 hexadecimal
    // digits, and it is checked first: with 7 the answer is a wrong PIN and not 0x54.
    EXPECT_EQ(module.changeAuthenticator(L"admin", &adminOld, 8, &adminNew, 8, 0, 2, nullptr), 0x54u);
    EXPECT_EQ(module.changeAuthenticator(L"admin", &adminOld, 7, &adminNew, 8, 0, 2, nullptr),
              static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(module.unblockPin(L"user", &adminOld, 8, &fresh, 6, 0, 0), 0x54u);
    EXPECT_TRUE(reader.sent.empty());

    // A reset needs the token information's flags.
    CK_TOKEN_INFO info;
    // Reading the token information may send commands, so the record is cleared again before the
    // reset is counted.
    ASSERT_EQ(module.getTokenInfo(&info, 0), 0u);
    reader.sent.clear();
    // The short prefix answers both forms of the reset used below: P1 02 with the new PIN's block
    // alone, and P1 00 with the code's block in front of it.
    reader.answer("00 2C", "90 00");
    PinHolder five("12345");
    EXPECT_EQ(module.initializePin(L"user", &five, 5), 0u);
    ASSERT_EQ(reader.sent.size(), 1u);
    EXPECT_EQ(velkatest::toHex(reader.sent[0]), "002C0280083132333435FFFFFF");
    // Three characters are below the minimum of 4, so the reset is refused with the length error
    // and no second command is recorded.
    EXPECT_EQ(module.initializePin(L"user", &five, 3), 0xA2u);
    // The profile's reset with an unblocking code: code and new PIN blocks, P1 00.
    PinHolder puk("12345678");
    EXPECT_EQ(module.getMSFTPersoDesc()->unlockPin(&puk, 8, &five, 5, 2), 0u);
    EXPECT_EQ(velkatest::toHex(reader.sent.back()), "002C0080103132333435363738"
                                                    "3132333435FFFFFF");
    // The code must fit its eight-byte block as well; nine characters give the same length error
    // as a PIN that is too long.
    PinHolder longPuk("123456789");
    EXPECT_EQ(module.getMSFTPersoDesc()->unlockPin(&longPuk, 9, &five, 5, 2), 0xA2u);
    EXPECT_EQ(module.getMSFTPersoDesc()->unlockPin(&puk, 8, &five, 5, 1),
              static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    // A last argument of 1 is an error, while 0 returns success without sending. The record
    // therefore still holds two commands, the reset by initializePin and the one with the code.
    EXPECT_EQ(module.getMSFTPersoDesc()->unlockPin(&puk, 8, &five, 5, 0), 0u);
    EXPECT_EQ(reader.sent.size(), 2u);
}

TEST_F(MSFTPinTest, AdministratorAndChallenges)
{
    unsigned int tries = 0;
    // The value must be exactly 16 hexadecimal digits. The first has 15, the second has 17, and
    // the third has 16 with a G among them.
    for (const char* value : {"010203040506070", "01020304050607080", "01020304050607G8"})
    {
        PinHolder holder(value);
        EXPECT_EQ(
            module.authenticateChallenge(&holder, static_cast<unsigned int>(std::strlen(value)), &tries),
            static_cast<unsigned int>(SCARD_W_WRONG_CHV))
            << value;
    }
    EXPECT_TRUE(reader.sent.empty());
    reader.answer("00 87 03 9B 0C 7C 0A 82 08", "90 00");
    // Upper and lower case are mixed on purpose: both must decode to the same bytes. Lc 0C covers
    // the four bytes 7C 0A 82 08 and the eight bytes of the value.
    PinHolder value("a1B2c3D4e5F60718");
    EXPECT_EQ(module.authenticateChallenge(&value, 16, &tries), 0u);
    ASSERT_EQ(reader.sent.size(), 1u);
    EXPECT_EQ(velkatest::toHex(reader.sent[0]), "0087039B0C7C0A8208A1B2C3D4E5F60718");
    // Success as administrator sets condition 6.
    EXPECT_EQ(module.getCurACVerified(), AccessCondition(6));
    reader.answer("00 87 03 9B 0C 7C 0A 82 08", "63 C1");
    EXPECT_EQ(module.authenticateChallenge(&value, 16, &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    // The low digit of 63 C1 is the number of tries left, as it is for the PIN.
    EXPECT_EQ(tries, 1u);

    PinHolder challenge;
    unsigned int length = 9;
    EXPECT_EQ(module.getChallenge(&challenge, &length), static_cast<unsigned int>(SCARD_E_UNEXPECTED));
    reader.sent.clear();
    // One answer brings eight bytes, so 20 bytes take three commands: 8, 8 and the first 4 of the
    // third. The scripted answer is the same each time, which is why the expected bytes repeat.
    // Five bytes need one command.
    reader.answer("00 87 03 9B 04 7C 02 81 00 00", "7C 0A 81 08 01 02 03 04 05 06 07 08 90 00");
    std::vector<unsigned char> random(20, 0);
    ASSERT_EQ(module._generateRandom(random.data(), 20), 0u);
    EXPECT_EQ(reader.sent.size(), 3u);
    EXPECT_EQ(velkatest::toHex(random), "0102030405060708010203040506070801020304");
    reader.sent.clear();
    ASSERT_EQ(module._generateRandom(random.data(), 5), 0u);
    EXPECT_EQ(reader.sent.size(), 1u);
    // An answer without its 8 challenge bytes is no challenge.
    for (const char* answer : {"7C 0A 81 08 01 02 03 90 00", "7C 06 81 04 01 02 03 04 90 00", "90 00"})
    {
        // The first answer announces eight bytes but holds three, the second is well formed but
        // holds four, and the third has no data.
        reader.answer("00 87 03 9B 04 7C 02 81 00 00", answer);
        // The length starts at 9 so that the 0 expected afterwards is seen to be written by the
        // call.
        length = 9;
        EXPECT_EQ(module.getChallenge(0x03, 0x9B, &challenge, &length),
                  static_cast<unsigned int>(SCARD_E_UNEXPECTED))
            << answer;
        EXPECT_EQ(length, 0u);
    }
}

TEST_F(MSFTPinTest, PinPadThroughTheReaderModule)
{
    CReaderModuleStandIn standIn(VELKA_READER_STD);
    ASSERT_TRUE(standIn.isLoaded());
    // A VERIFY header that is not followed by PIN 1234 is answered with 63 C3, three tries left;
    // the complete command for 1234 gets 90 00.
    reader.answer("00 20 00 80", "63 C3");
    reader.answer(VERIFY_4, "90 00");
    setenv("VELKA_READER_SCRIPT", "type:1234", 1);
    // Without reader-module entries: a cancel.
    EXPECT_EQ(module.authenticatePin(L"user", nullptr, 0, nullptr), 1223u);
    module.setSpecificReaderMethod(standIn.getMethods());
    EXPECT_EQ(module.authenticatePin(L"user", nullptr, 0, nullptr), 0u);
    EXPECT_TRUE(cached("user"));
    // The typed digits went to the card in a single VERIFY.
    EXPECT_EQ(reader.count(VERIFY_4), 1u);
    setenv("VELKA_READER_SCRIPT", "cancel", 1);
    EXPECT_EQ(module.authenticatePin(L"user", nullptr, 0, nullptr), 1223u);
    // The variable belongs to the process, so it is removed before other tests run.
    unsetenv("VELKA_READER_SCRIPT");
    module.setSpecificReaderMethod(nullptr);
}

// One device, a card template and a scripted match.
class MSFTBiometryTest : public MsftModuleFixture
{
protected:
    void SetUp() override
    {
        // The device library is loaded before the module is set up, and the dlopen below depends
        // on it being loaded.
        ASSERT_TRUE(BioAPI::initialize(VELKA_BIO_DEVICE));
        MsftModuleFixture::SetUp();
        // RTLD_NOLOAD gives a handle only if the library is already in the process. The counter is
        // then read from the same instance that runs the matches, and not from a second copy.
        m_library = dlopen(VELKA_BIO_DEVICE, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(m_library, nullptr);
        m_count = reinterpret_cast<uint32_t (*)()>(dlsym(m_library, "velkaBioVerifyCount"));
        ASSERT_NE(m_count, nullptr);
    }
    void TearDown() override
    {
        // The handle stays null if SetUp stopped early. dlclose gives back the reference taken by
        // the dlopen in SetUp.
        if (m_library != nullptr)
            dlclose(m_library);
        // A forced failure left in the environment would make the matches of the next test fail.
        unsetenv("VELKA_BIO_MATCH");
    }
    void* m_library = nullptr;
    uint32_t (*m_count)() = nullptr;
};

TEST_F(MSFTBiometryTest, ConditionThreeRunsTheMatchWhenBiometryIsOn)
{
    ASSERT_EQ(bindProfile(), 0u);
    ASSERT_TRUE(module.isBioSupportedFlag());
    // The last data byte 01 reports biometry as on.
    reader.answer(GET_BIO, "53 01 01 90 00");
    module.setCurAccessCondition(AccessCondition(1));
    // The counter runs on for the whole process, so the test compares it with its value just
    // before the check.
    const uint32_t before = m_count();
    EXPECT_EQ(module.checkAC(AccessCondition(3)), 0u);
    EXPECT_EQ(m_count(), before + 1);
    EXPECT_EQ(module.getCurACVerified(), AccessCondition(3));
    EXPECT_EQ(module.isBioAuthenticate(), 1);

    // A failing match is the result.
    setenv("VELKA_BIO_MATCH", "fail", 1);
    // Condition 3 is still verified, and setting 1 would only combine with it. Going through never
    // leaves the PIN alone.
    module.setCurAccessCondition(AccessCondition::never);
    module.setCurAccessCondition(AccessCondition(1));
    // 0x80004005 is E_FAIL. The failed match adds nothing, and the verified PIN is kept.
    EXPECT_EQ(module.checkAC(AccessCondition(3)), 0x80004005u);
    EXPECT_EQ(module.getCurACVerified(), AccessCondition(1));

    // The PIN-less login is the match; with the PIN after it, both.
    unsetenv("VELKA_BIO_MATCH");
    module.setCurAccessCondition(AccessCondition::never);
    reader.answer("00 20 00 80", "63 C3");
    // A null holder asks for a login without a PIN. The match gives condition 2, and no PIN is
    // cached, since none was entered.
    EXPECT_EQ(module.authenticatePin(L"user", nullptr, 0, nullptr), 0u);
    EXPECT_EQ(module.getCurACVerified(), AccessCondition(2));
    EXPECT_FALSE(module.getPinCache()->getPIN(CString("user")) != nullptr);
}

TEST_F(MSFTBiometryTest, ConditionThreeWithBiometryOffRunsNoMatch)
{
    ASSERT_EQ(bindProfile(), 0u);
    reader.answer(GET_BIO, "53 01 00 90 00");
    module.setCurAccessCondition(AccessCondition(1));
    const uint32_t before = m_count();
    // The check passes with the PIN alone, and the unchanged counter shows that no match took
    // place. Asked for directly, the match is refused as not authenticated.
    EXPECT_EQ(module.checkAC(AccessCondition(3)), 0u);
    EXPECT_EQ(m_count(), before);
    EXPECT_EQ(module.popBio(), static_cast<unsigned int>(SCARD_W_CARD_NOT_AUTHENTICATED));
}

// A policy file as its writer makes it: the rules and their MD5 digest.
std::string policyFile()
{
    // These numbers must agree with the attributes in the XML text below, because the digest is
    // taken over them and not over the text: 4 is Minimum, 12 is Maximum and the final 1 is
    // Uppercase.
    const unsigned int values[] = {4, 12, 0, 0, 0, 0, 0, 1}; // min, max, classes ..., upper case
    Bytes data = {0, 1, 1};                                  // strong, range, masking
    // The key's bytes stand between the three flags and the numbers. The order of the pieces is
    // part of the digest.
    const Bytes key = fromHex(VelkaKeys::PinPolicyKey.textDefault);
    data.insert(data.end(), key.begin(), key.end());
    // Each number goes in as four bytes, lowest first: 12 becomes 0C 00 00 00.
    for (unsigned int v : values)
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<unsigned char>(v >> (8 * i)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return "<Policy><Configuration><Strong Activate=\"0\"/><Range Minimum=\"4\" Maximum=\"12\" "
           "Activate=\"1\"/>"
           "<Masking AlphaNumeric=\"0\" Alphabetic=\"0\" Numeric=\"0\" Special=\"0\" Lowercase=\"0\" "
           "Uppercase=\"1\" Activate=\"1\"/><Hash Md5=\"" +
           velkatest::toHex(Bytes(digest, digest + length)) + "\"/></Configuration></Policy>";
}

TEST(MSFTPinPolicyTest, CardPolicyMergedWithTheInstalledFile)
{
    const std::string root = velkatest::processFolder("msft-root");
    // The root is switched before the module is created, so that the files written below are the
    // ones it finds.
    CInstallPaths::setInstallRootForTesting(root.c_str());
    std::ofstream(root + "/QELMiddlewareConf.xml")
        << "<Middleware><Configuration><SessionTimeout Time=\"15\" "
           "Activate=\"1\"/></Configuration></Middleware>";
    // The installed policy asks for an upper-case letter (masking active).
    std::ofstream(root + "/QELPinPolicy.xml") << policyFile();

    CMsftReader reader;
    reader.answer(GET_DISCOVERY, "7E 00 90 00");
    // Card record: 6 to 8 characters, 2 digits at least.
    Bytes record(24, 0x00);
    record[0] = 6;
    record[1] = 8;
    record[6] = 2;
    reader.answer("00 CB 3F FF 05 5C 03 FD 00 00", cat({fromHex("53 18"), record}), "90 00");
    {
        // The inner block ends the first module's life before the second module is created with
        // its own reader.
        MSFTCardModule module;
        module.setReader(&reader);
        ASSERT_EQ(module.instanciatePersoDesc(), 0u);
        CPinPolicy* policy = module.getMSFTPinPolicyObject();
        ASSERT_NE(policy, nullptr);
        // The card's minimum of 6 holds against the 4 in the file.
        EXPECT_EQ(policy->getMinLength(), 6u);
        // The timeout comes from the middleware configuration file written above, not from the
        // card record.
        EXPECT_TRUE(policy->isSessionTimeoutActive());
        EXPECT_EQ(policy->getSessionTimeout(), 15);
        // The wider maximum of the two, the file's letter rule.
        EXPECT_EQ(policy->getMaxLength(), 12u);
        EXPECT_EQ(policy->getUppercase(), 1u);
        // Both PINs have six characters and at least two digits. The upper-case A is the
        // difference, so 123456 fails on the file's rule alone.
        unsigned char digits[] = {'1', '2', '3', '4', '5', '6'};
        unsigned char mixed[] = {'1', '2', '3', '4', '5', 'A'};
        EXPECT_FALSE(policy->validatePin(digits, 6));
        EXPECT_TRUE(policy->validatePin(mixed, 6));
        // A new PIN the policy refuses is not sent.
        reader.sent.clear();
        // The new PIN has the right length but no upper-case letter. Both the change and the reset
        // test it before sending and report a wrong PIN, not a length error.
        PinHolder current("123456");
        PinHolder letters("123456");
        EXPECT_EQ(module.changeAuthenticator(L"user", &current, 6, &letters, 6, 0, 2, nullptr),
                  static_cast<unsigned int>(SCARD_W_WRONG_CHV));
        EXPECT_EQ(module.getMSFTPersoDesc()->unlockPin(nullptr, 0, &letters, 6, 2),
                  static_cast<unsigned int>(SCARD_W_WRONG_CHV));
        EXPECT_TRUE(reader.sent.empty());
        // Read once.
        EXPECT_EQ(module.readPINPolicy(), 0u);
        EXPECT_TRUE(reader.sent.empty());
    }
    // Without FD0000 the module has no policy.
    CMsftReader plain;
    plain.answer(GET_DISCOVERY, "7E 00 90 00");
    MSFTCardModule module;
    module.setReader(&plain);
    ASSERT_EQ(module.instanciatePersoDesc(), 0u);
    EXPECT_EQ(module.getMSFTPinPolicyObject(), nullptr);
    // Null ends the override of the install root, which would otherwise stay in force for later
    // tests in the process.
    CInstallPaths::setInstallRootForTesting(nullptr);
}

} // namespace
