// Token cleaning, first PIN values, named-file creation limits and the
// biometric check of the module base, on a scripted reader.
#include "BioApi/BioAPI.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CFile.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "module/CTestCardModule.h"
#include "module/CTestPersoDesc.h"
#include "objects/CFakeReader.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{

// Counts the profile calls and keeps the arguments of the last unblock. Nothing here sends a
// command, so the commands on the scripted reader come from the module itself.
class CRecordingPersoDesc : public CTestPersoDesc
{
public:
    explicit CRecordingPersoDesc(ICardModuleBase* module) : CTestPersoDesc(module) {}
    unsigned int unlockPin(PinHolder* unblock, unsigned int, PinHolder*, unsigned int newLength,
                           unsigned int mode) override
    {
        ++unlockCalls;
        lastUnblock = unblock;
        lastNewLength = newLength;
        lastMode = mode;
        return unlockStatus;
    }
    unsigned int cleanToken(PinHolder*, unsigned int) override
    {
        ++cleanCalls;
        return 0;
    }
    unsigned int initializePin(const wchar_t*, PinHolder*, unsigned int) override
    {
        ++initializeCalls;
        return 0;
    }
    unsigned int createFile(CFile* file) override
    {
        ++createCalls;
        createdSize = file->getSize();
        return 0;
    }

    int unlockCalls = 0;
    int cleanCalls = 0;
    int initializeCalls = 0;
    int createCalls = 0;
    unsigned int createdSize = 0;
    PinHolder* lastUnblock = nullptr;
    unsigned int lastNewLength = 0;
    // Starts at a value no test expects, so a mode that was never passed on cannot be mistaken for
    // mode 0.
    unsigned int lastMode = 99;
    unsigned int unlockStatus = 0;
};

class CTokenModule : public CTestCardModule
{
public:
    unsigned int instanciatePersoDesc() override
    {
        profile = new CRecordingPersoDesc(this);
        setPersoDesc(profile);
        return 0;
    }
    const char* getAdf() override { return "ADF"; }
    CRecordingPersoDesc* profile = nullptr;
};

CAPDUResponse sw(unsigned long status)
{
    return CAPDUResponse(status);
}

class TokenServices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module.setAid("A000000077010800");
        module.setReader(&reader);
        module.instanciatePersoDesc();
    }

    // Counts the VERIFY commands on the fixture's reader. Other commands are skipped, so the count
    // does not depend on how often something is selected.
    size_t verifies() const
    {
        size_t n = 0;
        for (const CAPDUCommand& c : reader.commands())
            n += c.GetINS() == 0x20 ? 1 : 0;
        return n;
    }

    CFakeReader reader;
    CTokenModule module;
    PinHolder unblock{"12345678"};
};

TEST_F(TokenServices, CleanTokenBlocksUnblocksAndLogsInWithTheDefaultPin)
{
    // The low digit of 63Cx is the number of tries left. The module presents a wrong value until
    // it reads 0, which takes three VERIFYs here. The unblock goes to the profile and uses up no
    // answer, so the fourth answer belongs to the default PIN.
    reader.queueResponse(sw(0x63C2));
    reader.queueResponse(sw(0x63C1));
    reader.queueResponse(sw(0x63C0));
    reader.queueResponse(sw(0x9000)); // the default PIN
    ASSERT_EQ(module.cleanToken(&unblock, 8), 0u);
    EXPECT_EQ(verifies(), 4u);
    EXPECT_EQ(module.profile->unlockCalls, 1);
    EXPECT_EQ(module.profile->lastUnblock, &unblock);
    EXPECT_EQ(module.profile->lastMode, 0u);
    EXPECT_EQ(module.profile->lastNewLength, 4u); // "8426"
    EXPECT_EQ(module.profile->cleanCalls, 1);
    EXPECT_EQ(reader.depth(), 0);
}

TEST_F(TokenServices, CleanTokenStopsBeforeDeletingWhenThePinCannotBeBlocked)
{
    // Three ways in which blocking does not come about. A counter that never falls is given up
    // after 16 tries. A value the card accepts, or a status that says nothing about tries, ends
    // the attempt after one.
    const struct
    {
        const char* name;
        unsigned long answer;
        size_t expectedVerifies;
    } cases[] = {
        {"never blocks", 0x63C2, 16},
        {"blocking value is the user PIN", 0x9000, 1},
        {"card gone", 0x6A82, 1},
    };
    for (const auto& c : cases)
    {
        // A fresh reader for each case starts the command count at zero. Its 20 answers are more
        // than the 16 tries, so the loop ends by the module's own limit and not for want of
        // answers.
        CFakeReader script;
        module.setReader(&script);
        for (int i = 0; i < 20; ++i)
            script.queueResponse(sw(c.answer));
        EXPECT_NE(module.cleanToken(&unblock, 8), 0u) << c.name;
        size_t n = 0;
        for (const CAPDUCommand& cmd : script.commands())
            n += cmd.GetINS() == 0x20 ? 1 : 0;
        EXPECT_EQ(n, c.expectedVerifies) << c.name;
        // The total equals the number of VERIFYs, so nothing else was sent.
        EXPECT_EQ(script.commands().size(), c.expectedVerifies) << c.name;
        EXPECT_EQ(module.profile->unlockCalls, 0) << c.name;
        EXPECT_EQ(module.profile->cleanCalls, 0) << c.name;
        // Matters most for the accepted value: the card answered 9000, yet the module must not be
        // left logged in by a PIN that was only meant to block.
        EXPECT_EQ(module.isAuthenticate(), 0) << c.name;
        // The script ends with this loop pass, so the module is given the fixture's reader back
        // before its pointer would dangle.
        module.setReader(&reader);
    }
}

TEST_F(TokenServices, CleanTokenRefusedUnblockDeletesNothing)
{
    // 6983 says the PIN is blocked already, so one VERIFY is enough. As the unblock is then
    // refused, the default PIN is not presented, and the count stays at 1.
    reader.queueResponse(sw(0x6983));
    module.profile->unlockStatus = SCARD_W_WRONG_CHV;
    EXPECT_EQ(module.cleanToken(&unblock, 8), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(verifies(), 1u);
    EXPECT_EQ(module.profile->cleanCalls, 0);
    EXPECT_EQ(reader.depth(), 0);
}

TEST_F(TokenServices, InitializePinUnblocksWhenThePinWasAlreadySet)
{
    PinHolder pin("1234");
    ASSERT_EQ(module.initializePin(L"user", &pin, 4), 0u);
    EXPECT_EQ(module.profile->initializeCalls, 1);
    EXPECT_EQ(module.profile->unlockCalls, 0);

    CK_TOKEN_INFO info;
    memset(&info, 0, sizeof(info));
    // This flag alone switches the second call from setting a first PIN to unblocking. That
    // unblock comes without an unblock PIN and with mode 2, where token cleaning uses mode 0.
    info.flags = CKF_USER_PIN_INITIALIZED;
    module.setTokenInfo(info);
    ASSERT_EQ(module.initializePin(L"user", &pin, 4), 0u);
    EXPECT_EQ(module.profile->unlockCalls, 1);
    EXPECT_EQ(module.profile->lastUnblock, nullptr);
    EXPECT_EQ(module.profile->lastMode, 2u);
    EXPECT_EQ(reader.depth(), 0);
}

TEST_F(TokenServices, CreateFileSizes)
{
    QEL_CARD_FILE_ACCESS_CONDITION access = {};
    char name[] = "data";
    ASSERT_EQ(module.createFile(nullptr, name, 0, access, 0), 0u);
    // A requested size of 0 is replaced by 64 bytes and not handed on as an empty file.
    EXPECT_EQ(module.profile->createdSize, 64u);
    // The same name again exists already.
    EXPECT_EQ(module.createFile(nullptr, name, 0, access, 0), static_cast<unsigned int>(ERROR_FILE_EXISTS));

    const int begins = reader.beginCalls();
    char other[] = "big";
    EXPECT_EQ(module.createFile(nullptr, other, 4097, access, 0),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // 4097 bytes are refused on the argument alone, before a transaction begins.
    EXPECT_EQ(reader.beginCalls(), begins);
    EXPECT_TRUE(reader.commands().empty());
    // Of the three creations only the first reached the profile; the duplicate and the oversized
    // one were stopped before it.
    EXPECT_EQ(module.profile->createCalls, 1);
}

// The answer must be 0 both before the library is loaded and after, when it is there but has no
// device. BioAPI is used through static calls, so it is unloaded again for the tests that follow.
TEST_F(TokenServices, NoBiometricDeviceMeansNoBiometryAndNoCommand)
{
    EXPECT_EQ(module.isBioSupported(), 0);
    ASSERT_TRUE(BioAPI::initialize(VELKA_BIO_STANDIN));
    EXPECT_EQ(module.isBioSupported(), 0);
    BioAPI::unInitialize();
    EXPECT_TRUE(reader.commands().empty());
}

} // namespace
