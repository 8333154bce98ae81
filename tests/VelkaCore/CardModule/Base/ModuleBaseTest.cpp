// The module base over a scripted reader: card identity and initialisation,
// token information, authentication flags and the small fixed answers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "CplcBuilder.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"
#include "module/CTestCardModule.h"
#include "module/CTestPersoDesc.h"
#include "objects/CFakeReader.h"

namespace
{

// The stub layout with its calls counted and its initialisation scripted.
class CCountingPersoDesc : public CTestPersoDesc
{
public:
    explicit CCountingPersoDesc(ICardModuleBase* module) : CTestPersoDesc(module) {}

    // Records the mode, then runs IPersonalisationDesc's own initialisation by qualified name,
    // drops that status and returns the scripted one. A profile scripted to fail has therefore
    // still been through the base step.
    unsigned int initialize(ICardModuleBase* module, OBJINITIALIZE mode) override
    {
        ++initializeCalls;
        lastMode = mode;
        IPersonalisationDesc::initialize(module, mode);
        return initializeStatus;
    }
    unsigned int goFromMFToDefaultDF() override
    {
        ++defaultDFCalls;
        return 0;
    }

    int initializeCalls = 0;
    int defaultDFCalls = 0;
    OBJINITIALIZE lastMode = -1;
    unsigned int initializeStatus = 0;
};

class CModule : public CTestCardModule
{
public:
    // Answers 0 even when it makes no profile, so the caller has to look at the profile itself to
    // notice that none was set.
    unsigned int instanciatePersoDesc() override
    {
        ++instanciateCalls;
        if (!makesProfile)
            return 0;
        // The module takes the object through setPersoDesc; this pointer is just a view for the
        // tests, and stale once the profile is replaced.
        profile = new CCountingPersoDesc(this);
        profile->initializeStatus = profileStatus;
        setPersoDesc(profile);
        return 0;
    }
    unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode mode) override
    {
        ++reAuthCalls;
        lastReAuth = afterReset;
        lastReAuthMode = mode;
        return 0;
    }
    unsigned int _getVersion(unsigned char& major, unsigned char& minor) override
    {
        if (versionStatus != 0)
            return versionStatus;
        major = 3;
        minor = 7;
        return 0;
    }

    bool makesProfile = true;
    unsigned int profileStatus = 0;
    unsigned int versionStatus = 0;
    CCountingPersoDesc* profile = nullptr;
    int instanciateCalls = 0;
    int reAuthCalls = 0;
    bool lastReAuth = false;
    VirtualSlotMode lastReAuthMode = -1;
};

CAPDUResponse answer(unsigned long sw, const std::vector<unsigned char>& data = {})
{
    return CAPDUResponse(sw, const_cast<unsigned char*>(data.data()), static_cast<unsigned int>(data.size()));
}

std::string hexOf(const CBuffer& bytes)
{
    return std::string(static_cast<const char*>(bytes.GetString(0)));
}

// Token information fields have a fixed width and no terminating zero, so the size must come from
// the caller.
std::string field(const unsigned char* bytes, size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

const char* const kNimbo81 = "47 90 6B 64 82 31 60 90 00 9B";

class ModuleBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module.setAid("A000000077010800");
        module.setReader(&reader);
    }

    // Members are destroyed in reverse order, so the reader must stay declared before the module,
    // which still holds a reference to it when it is destroyed.
    CFakeReader reader;
    CModule module;
};

TEST_F(ModuleBase, InitializeReadsTheCplcAndFillsModelAndSerial)
{
    reader.queueResponse(answer(SW_9000, cplcAnswer(kNimbo81, "01 2A B3 FF")));
    ASSERT_EQ(module.initialize(1), 0u);
    ASSERT_EQ(reader.commands().size(), 1u);
    // GET DATA for tag 9F7F with an expected length of 2D, which is 45: three bytes of tag and
    // length plus the 42 bytes of data that cplcAnswer builds.
    EXPECT_EQ(hexOf(reader.commands()[0]), "80CA9F7F2D");
    CK_TOKEN_INFO info = module.getTokenInformation();
    // The name has ten characters and is filled with six blanks. The serial is the four bytes in
    // upper-case hex, 01 2A B3 FF giving 012AB3FF, filled with eight characters 0 rather than
    // blanks.
    EXPECT_EQ(field(info.model, 16), "Nimbo v8.1      ");
    EXPECT_EQ(field(info.serialNumber, 16), "012AB3FF00000000");
    EXPECT_EQ(module.isInitialized(), 1);
    ASSERT_NE(module.profile, nullptr);
    EXPECT_EQ(module.getPersoDesc(), module.profile);
    EXPECT_EQ(module.profile->initializeCalls, 1);
    EXPECT_EQ(module.profile->lastMode, 1);
    EXPECT_EQ(module.profile->defaultDFCalls, 1);
    EXPECT_EQ(module.getLogicalCardView(), module.profile->getLogicalCardView());
    EXPECT_EQ(reader.depth(), 0);
    EXPECT_EQ(reader.unbalancedEnds(), 0);
}

TEST_F(ModuleBase, AStoredCplcIsNotReadAgain)
{
    std::vector<unsigned char> cplc = cplcAnswer("40 70 95 16 40 51 22 83 30 13", "DE AD BE EF");
    module.setCPLC(cplc.data(), static_cast<unsigned int>(cplc.size()));
    ASSERT_EQ(module.initialize(0), 0u);
    EXPECT_TRUE(reader.commands().empty());
    CK_TOKEN_INFO info = module.getTokenInformation();
    EXPECT_EQ(field(info.model, 16), "Nimbo16 RSA D v2");
    EXPECT_EQ(field(info.serialNumber, 16), "DEADBEEF00000000");
}

// GET DATA answers 6A88, so the module selects the card manager, A0000000030000. When that is
// absent too, 6A82, the card counts as one without CPLC: initialisation succeeds with a blank
// model and a serial of sixteen 0 characters.
TEST_F(ModuleBase, ACardWithoutCplcInitialisesWithABlankIdentity)
{
    reader.queueResponse(answer(SW_6A88));
    reader.queueResponse(answer(SW_6A82));
    ASSERT_EQ(module.initialize(0), 0u);
    ASSERT_EQ(reader.commands().size(), 2u);
    EXPECT_EQ(hexOf(reader.commands()[1]), "00A4040007A000000003000000");
    CK_TOKEN_INFO info = module.getTokenInformation();
    EXPECT_EQ(field(info.model, 16), std::string(16, ' '));
    EXPECT_EQ(field(info.serialNumber, 16), "0000000000000000");
    EXPECT_EQ(module.isInitialized(), 1);
}

// Here the card manager can be selected, but the command after it is refused with 6982. That is an
// error: the status is passed on and no profile is made.
TEST_F(ModuleBase, ACardManagerWithoutCplcFailsTheInitialisation)
{
    reader.queueResponse(answer(SW_6A88));
    reader.queueResponse(answer(SW_9000));
    reader.queueResponse(answer(SW_6982));
    EXPECT_EQ(module.initialize(0), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_EQ(reader.commands().size(), 3u);
    EXPECT_EQ(module.instanciateCalls, 0);
    EXPECT_EQ(module.isInitialized(), 0);
    EXPECT_EQ(reader.depth(), 0);
}

// The stored CPLC needs no scripted answer, so just the profile can fail. No profile gives
// SCARD_E_UNKNOWN_CARD; a failing one hands its own status through, and the default DF is not
// entered.
TEST_F(ModuleBase, InitialisationFailsWithoutAProfileOrWithTheProfilesStatus)
{
    std::vector<unsigned char> cplc = cplcAnswer(kNimbo81);
    module.setCPLC(cplc.data(), static_cast<unsigned int>(cplc.size()));
    module.makesProfile = false;
    EXPECT_EQ(module.initialize(0), static_cast<unsigned int>(SCARD_E_UNKNOWN_CARD));
    EXPECT_EQ(module.isInitialized(), 0);

    module.makesProfile = true;
    module.profileStatus = SCARD_E_FILE_NOT_FOUND;
    EXPECT_EQ(module.initialize(0), static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));
    EXPECT_EQ(module.isInitialized(), 0);
    EXPECT_EQ(module.profile->defaultDFCalls, 0);
    EXPECT_EQ(reader.depth(), 0);
}

// The status 0 does not mean a usable module: without a reader no profile is made and
// isInitialized stays 0, so callers have to check the flag as well.
TEST_F(ModuleBase, InitializeWithoutAReaderDoesNothing)
{
    CModule bare;
    EXPECT_EQ(bare.initialize(0), 0u);
    EXPECT_EQ(bare.instanciateCalls, 0);
    EXPECT_EQ(bare.isInitialized(), 0);
}

TEST_F(ModuleBase, RefreshKeepsTheProfileOfTheSameCardAndRebuildsForAnother)
{
    std::vector<unsigned char> first = cplcAnswer(kNimbo81, "00 00 00 01");
    reader.queueResponse(answer(SW_9000, first));
    ASSERT_EQ(module.initialize(2), 0u);
    // Borrowed: this object may be read until the second refresh, which replaces the profile. The
    // checks through it therefore stand before that call.
    CCountingPersoDesc* before = module.profile;

    // A refresh takes two answers, the CPLC and the selection of the application. The CPLC equals
    // the one already read, so the profile object and its single initialisation are kept.
    reader.queueResponse(answer(SW_9000, first));
    reader.queueResponse(answer(SW_9000)); // the application
    EXPECT_EQ(module.refreshInfo(), 0u);
    EXPECT_EQ(module.getPersoDesc(), before);
    EXPECT_EQ(module.instanciateCalls, 1);
    EXPECT_EQ(before->initializeCalls, 1);

    reader.queueResponse(answer(SW_9000, cplcAnswer("20 50 50 00 40 41 33 39 00 5E", "00 00 00 02")));
    reader.queueResponse(answer(SW_9000));
    EXPECT_EQ(module.refreshInfo(), 0u);
    // The old profile is gone; a new one read the card in the remembered mode.
    EXPECT_EQ(module.instanciateCalls, 2);
    EXPECT_EQ(module.getPersoDesc(), module.profile);
    EXPECT_EQ(module.profile->initializeCalls, 1);
    EXPECT_EQ(module.profile->lastMode, 2);
    CK_TOKEN_INFO info = module.getTokenInformation();
    EXPECT_EQ(field(info.model, 16), "Nimbo64 RSA v5.1");
    EXPECT_EQ(field(info.serialNumber, 16), "0000000200000000");
    EXPECT_EQ(module.isInitialized(), 1);
    EXPECT_EQ(reader.depth(), 0);
}

TEST_F(ModuleBase, TokenInformationFromTheBase)
{
    unsigned long freeMemory = 4660;
    module._setFreeMemory(freeMemory);
    CK_TOKEN_INFO info;
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(module.getTokenInfo(&info, 0), 0u);
    EXPECT_EQ(field(info.manufacturerID, 32), "VORMAX" + std::string(26, ' '));
    EXPECT_EQ(field(info.label, 32), std::string(32, ' '));
    EXPECT_EQ(info.ulMaxPinLen, 64u);
    EXPECT_EQ(info.ulMinPinLen, 4u);
    // In PKCS #11 this value means that the information is unavailable. The free sizes come from
    // _setFreeMemory, the same figure for public and private.
    EXPECT_EQ(info.ulTotalPublicMemory, ~0UL);
    EXPECT_EQ(info.ulTotalPrivateMemory, ~0UL);
    EXPECT_EQ(info.ulFreePublicMemory, 4660u);
    EXPECT_EQ(info.ulFreePrivateMemory, 4660u);
    EXPECT_EQ(info.ulSessionCount, 0u);
    EXPECT_EQ(info.ulMaxRwSessionCount, 0u);
    EXPECT_EQ(info.hardwareVersion.major, 0);
    EXPECT_EQ(info.firmwareVersion.major, 3);
    EXPECT_EQ(info.firmwareVersion.minor, 7);
    const std::string time = field(info.utcTime, 16);
    // The time is sixteen digits, YYYYMMDDhhmmss and two reserved zeros. Comparing the year as
    // text works because both sides have four digits; it needs a machine clock set to 2024 or
    // later.
    EXPECT_EQ(time.find_first_not_of("0123456789"), std::string::npos) << time;
    EXPECT_EQ(time.substr(14), "00");
    EXPECT_GE(time.substr(0, 4), "2024");
    EXPECT_EQ(reader.depth(), 0);
}

TEST_F(ModuleBase, TokenInformationKeepsLengthsAlreadySetAndReauthenticatesAfterAReset)
{
    CK_TOKEN_INFO stored;
    memset(&stored, 0, sizeof(stored));
    // One length is set and the other left 0. The 12 survives, while the 0 is replaced by the
    // default 4.
    stored.ulMaxPinLen = 12;
    module.setTokenInfo(stored);
    // The reset makes getTokenInfo restore the login: _reAuthenticate is called with afterReset
    // true and with the mode 2 given to getTokenInfo.
    reader.scriptCardReset();
    CK_TOKEN_INFO info;
    ASSERT_EQ(module.getTokenInfo(&info, 2), 0u);
    EXPECT_EQ(info.ulMaxPinLen, 12u);
    EXPECT_EQ(info.ulMinPinLen, 4u);
    EXPECT_EQ(module.reAuthCalls, 1);
    EXPECT_TRUE(module.lastReAuth);
    EXPECT_EQ(module.lastReAuthMode, 2);
}

// The record must stay unwritten on failure: after a failing _getVersion, and after a begin that
// fails, the first label byte is still the 0xEE put there.
TEST_F(ModuleBase, AFailingVersionLeavesTheCallersRecordAlone)
{
    module.versionStatus = SCARD_W_REMOVED_CARD;
    CK_TOKEN_INFO info;
    memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(module.getTokenInfo(&info, 0), static_cast<unsigned int>(SCARD_W_REMOVED_CARD));
    EXPECT_EQ(info.label[0], 0xEE);
    EXPECT_EQ(reader.depth(), 0);

    reader.setBeginFailure(SCARD_E_NOT_TRANSACTED);
    module.versionStatus = 0;
    EXPECT_EQ(module.getTokenInfo(&info, 0), static_cast<unsigned int>(SCARD_E_NOT_TRANSACTED));
    EXPECT_EQ(info.label[0], 0xEE);
}

TEST_F(ModuleBase, DeauthenticationClearsTheFlagsOfTheName)
{
    struct Case
    {
        const wchar_t* name;
        short adminAfter;
    };
    // The flags are set afresh for both names, since a round clears them. Naming user drops the
    // user and biometric flags and leaves the administrator at 1; naming admin drops the three of
    // them.
    for (const Case& c : {Case{L"user", 1}, Case{L"admin", 0}})
    {
        module.setAuthenticated(1);
        module.setBioAuthenticated(1);
        module.setAuthenticatedAdmin(1);
        EXPECT_EQ(module.deauthenticate(c.name, 0), 0u);
        EXPECT_EQ(module.isAuthenticate(), 0);
        EXPECT_EQ(module.isBioAuthenticate(), 0);
        EXPECT_EQ(module.isAuthenticateAdmin(), c.adminAfter);
    }
    module.setAuthenticated(1);
    module.setBioAuthenticated(1);
    module.setAuthenticated(0);
    EXPECT_EQ(module.isBioAuthenticate(), 0);
    EXPECT_TRUE(reader.commands().empty());
}

// Without a login the result is a violation, and with a biometric login it is 0, both without a
// command. Otherwise the card is asked, and 9000 means the login still stands.
TEST_F(ModuleBase, RestoringAnAuthenticationAsksTheCardOnlyWhenLoggedIn)
{
    EXPECT_EQ(module.checkAndRetoreAuthentication(true),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    EXPECT_TRUE(reader.commands().empty());

    module.setAuthenticated(1);
    module.setBioAuthenticated(1);
    EXPECT_EQ(module.checkAndRetoreAuthentication(true), 0u);
    EXPECT_TRUE(reader.commands().empty());

    module.setBioAuthenticated(0);
    reader.queueResponse(answer(SW_9000));
    EXPECT_EQ(module.checkAndRetoreAuthentication(true), 0u);
    EXPECT_EQ(module.reAuthCalls, 0);

    // 63C2 says the PIN is not verified, with two tries left, so the login is restored through
    // _reAuthenticate. The question put to the card is a VERIFY, 00 20 00 80, without PIN bytes,
    // which does not use up a try.
    reader.queueResponse(answer(0x63C2));
    EXPECT_EQ(module.checkAndRetoreAuthentication(false), 0u);
    EXPECT_EQ(module.reAuthCalls, 1);
    EXPECT_FALSE(module.lastReAuth);
    ASSERT_EQ(reader.commands().size(), 2u);
    EXPECT_EQ(hexOf(reader.commands()[1]), "0020008000");
}

// The fixture took the first reference, and setting the same reader again must leave the count at
// 1. The inner block makes the holder's destructor run while both readers still exist: the swap
// has released other, and the holder's end takes reader from 2 back to 1.
TEST_F(ModuleBase, TheReaderIsHeldOnceAndReleasedOnSwapAndDestruction)
{
    EXPECT_EQ(reader.refCount(), 1);
    module.setReader(&reader);
    EXPECT_EQ(reader.refCount(), 1);
    CFakeReader other;
    {
        CModule holder;
        holder.setReader(&other);
        holder.setReader(&reader);
        EXPECT_EQ(other.refCount(), 0);
        EXPECT_EQ(reader.refCount(), 2);
    }
    EXPECT_EQ(reader.refCount(), 1);
    module.setReader(nullptr);
    EXPECT_EQ(reader.refCount(), 0);
    EXPECT_EQ(module.getReader(), nullptr);
}

// Both calls return the new count, starting from 0. The module is a member of the fixture, not a
// heap object, so a Release that deleted it at 0 would corrupt memory.
TEST_F(ModuleBase, CountsReferencesWithoutDeleting)
{
    EXPECT_EQ(module.AddRef(), 1u);
    EXPECT_EQ(module.AddRef(), 2u);
    EXPECT_EQ(module.Release(), 1u);
    EXPECT_EQ(module.Release(), 0u);
    EXPECT_EQ(module.getCardName(), std::string(CTestCardModule::kCardName));
}

TEST_F(ModuleBase, StatusWordsBecomeStatusCodes)
{
    struct Case
    {
        unsigned long sw;
        unsigned int status;
    };
    // The last digit of 63Cx is the number of tries left: 63C1 to 63CF is a wrong PIN, 63C0 a
    // blocked one. The first byte alone does not decide: 6310 is success, 6300 blocked and 63D1
    // unexpected. 6984 comes back unchanged.
    const Case cases[] = {
        {0x9000, 0},
        {0x6282, 0},
        {0x6110, 0},
        {0x6310, 0},
        {0x6A82, static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND)},
        {0x6A88, static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND)},
        {0x6982, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION)},
        {0x6404, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION)},
        {0x6988, static_cast<unsigned int>(SCARD_W_WRONG_CHV)},
        {0x63C1, static_cast<unsigned int>(SCARD_W_WRONG_CHV)},
        {0x63CF, static_cast<unsigned int>(SCARD_W_WRONG_CHV)},
        {0x63C0, static_cast<unsigned int>(SCARD_W_CHV_BLOCKED)},
        {0x6983, static_cast<unsigned int>(SCARD_W_CHV_BLOCKED)},
        {0x6300, static_cast<unsigned int>(SCARD_W_CHV_BLOCKED)},
        {0x6283, static_cast<unsigned int>(SCARD_W_CHV_BLOCKED)},
        {0x6984, 0x6984},
        {0x6700, static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER)},
        {0x6A84, static_cast<unsigned int>(SCARD_E_NO_MEMORY)},
        {0x6B00, static_cast<unsigned int>(SCARD_E_WRITE_TOO_MANY)},
        {0x6A89, ERROR_FILE_EXISTS},
        {0x6985, static_cast<unsigned int>(SCARD_E_UNEXPECTED)},
        {0x63D1, static_cast<unsigned int>(SCARD_E_UNEXPECTED)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sw);
        EXPECT_EQ(module.analyseSW(CAPDUResponse(c.sw)), c.status);
    }
}

TEST_F(ModuleBase, SmallAnswersOfTheBase)
{
    module.setAid(CString(std::string(70, 'A').c_str()));
    EXPECT_EQ(std::string(module.getAppletAid()), std::string(63, 'A'));
    EXPECT_EQ(std::string(static_cast<const char*>(module.getCardManagerAid())), "A0000000030000");

    unsigned char serial[] = {'1', '2', '3'};
    module.setSerialNumberInTokenInfo(serial, 3);
    EXPECT_EQ(field(module.getTokenInformation().serialNumber, 16), "123" + std::string(13, ' '));

    QEL_CARD_CAPABILITIES capabilities = {};
    EXPECT_EQ(module.getCardCapabilities(&capabilities), 0u);
    EXPECT_EQ(capabilities.dwVersion, 0x00010001u);
    EXPECT_EQ(capabilities.fCertificateCompression, 1);

    unsigned char random[32] = {};
    EXPECT_EQ(module._generateRandom(random, sizeof(random)), 0u);
    EXPECT_NE(std::vector<unsigned char>(random, random + 32), std::vector<unsigned char>(32, 0));

    // Secure messaging is off, and the reader overwrites PIN buffers.
    EXPECT_EQ(module.isSMActivated(), 0);
    EXPECT_TRUE(module.cleanWinscardCache());
    // The file layer refuses a read with nowhere to put it.
    EXPECT_EQ(module._readBinary(nullptr, nullptr), static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

// Both switches are on, yet the hooks answer 0 and the card sees no command: the flags alone do
// not make a cache.
TEST_F(ModuleBase, TheCacheHooksStoreNothingWithoutACache)
{
    module.setActivateSmartCardCache(1);
    module.setCacheModificationCheck(1);
    EXPECT_EQ(module.isCacheActived(), 1);
    unsigned char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(module.writeFileinStorage(0x1234, data, 4), 0);
    unsigned char* buffer = data;
    unsigned int length = sizeof(data);
    EXPECT_EQ(module.readFileinStorage(0x1234, &buffer, length), 0);
    EXPECT_EQ(module.isFileinStorage(0x1234), 0);
    EXPECT_EQ(module._updateCacheID(), 0u);
    EXPECT_TRUE(reader.commands().empty());
}

TEST_F(ModuleBase, ClearCacheEmptiesThePinCache)
{
    unsigned char pin[] = {'1', '2', '3', '4'};
    module.getPinCache()->add("user", pin, 4);
    // The result tells whether there was something to clear: 1 with one PIN cached, 0 on the
    // second call.
    EXPECT_EQ(module.clearCache(), 1);
    EXPECT_EQ(module.getPinCache()->getPIN("user"), nullptr);
    EXPECT_EQ(module.clearCache(), 0);
}

} // namespace
