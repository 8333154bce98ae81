// Token cleaning against a virtual card on the private pcscd: the user PIN
// is blocked, unblocked to the default value, presented again, and only then
// are the card's key and object files deleted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CTestFolder.h"
#include "CVpcdConnection.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCardData.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Reader/CPCSCReader.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "module/CTestCardModule.h"
#include "module/CTestModuleCard.h"
#include "module/CTestPersoDesc.h"

namespace
{

using pcsctest::Bytes;
using pcsctest::CIsoCardDescription;
using pcsctest::CTestModuleCard;

// PIN references as the card sees them in P2. They have to match the "pin 80" and "pin 81" lines
// in describeCard.
const std::uint8_t kUser = 0x80;
const std::uint8_t kUnblock = 0x81;

// The layout of the test card: keys and objects are EFs of the application
// DF, unblocking is RESET RETRY COUNTER with the unblock PIN.
class CFileLayout : public CTestPersoDesc
{
public:
    explicit CFileLayout(ICardModuleBase* module) : CTestPersoDesc(module) {}
    // Passes the request back to the module, which sends the real command to the card. The mode is
    // ignored, since this layout has a single way to unblock.
    unsigned int unlockPin(PinHolder* unblock, unsigned int unblockLength, PinHolder* pin,
                           unsigned int length, unsigned int) override
    {
        return m_cardModule->unblockPin(L"user", unblock, unblockLength, pin, length, 0, 0);
    }
    // Deletes up to four key files. A key the container does not have is skipped, and the first
    // failure leaves the remaining files alone and is returned.
    unsigned int deleteContainer(CKeyContainer* container, short) override
    {
        CCryptoObject* keys[4] = {container->getExchangePrivateKey(), container->getExchangePublicKey(),
                                  container->getSignaturePrivateKey(), container->getSignaturePublicKey()};
        unsigned int status = 0;
        for (CCryptoObject* key : keys)
            if (key != nullptr && status == 0)
                status = m_cardModule->_deleteFile(key->getEFID());
        return status;
    }
    unsigned int removeObject(CCardObject* object) override
    {
        return m_cardModule->_deleteFile(object->getEFID());
    }
    // Only counts the call and deletes nothing, so a file the view does not list, such as 3300,
    // must survive the cleaning.
    unsigned int cleanToken(PinHolder*, unsigned int) override
    {
        ++cleanings;
        return 0;
    }
    int cleanings = 0;
};

class CFileModule : public CTestCardModule
{
public:
    unsigned int instanciatePersoDesc() override
    {
        layout = new CFileLayout(this);
        setPersoDesc(layout);
        return 0;
    }
    CFileLayout* layout = nullptr;
};

// Builds an application with four 16-byte files, a user PIN with 3 tries and an unblock PIN with
// 5. A parse error is reported with EXPECT and not ASSERT, because the function returns a value.
CIsoCardDescription describeCard(bool userPinBlocked)
{
    CIsoCardDescription description;
    std::string error;
    const bool parsed = CIsoCardDescription::parse("df 3F00/5011 aid=A000000077010800\n"
                                                   "ef 3F00/5011/3100 size=16\n"
                                                   "ef 3F00/5011/3101 size=16\n"
                                                   "ef 3F00/5011/3200 size=16\n"
                                                   "ef 3F00/5011/3300 size=16\n"
                                                   "pin 80 value=\"1234\" tries=3 unblock=81\n"
                                                   "pin 81 value=\"12345678\" tries=5\n",
                                                   description, &error);
    EXPECT_TRUE(parsed) << error;
    // The card starts with no tries left, so its first VERIFY is answered 6983 without any
    // blocking having been done.
    if (userPinBlocked)
        description.pins[kUser].triesLeft = 0;
    return description;
}

struct Case
{
    const char* name;
    bool userPinBlocked;
    const char* defaultPinSetting; // null: no settings file
    // The status expected for each blocking VERIFY, in order. The last entry is the one that tells
    // the module the PIN is blocked.
    std::vector<std::uint16_t> blockingAnswers;
    const char* expectedPin;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class CleanTokenOnCard : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        // May skip the test before a reader exists. TearDown still runs then, which is why it
        // checks m_reader for null.
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        m_card = std::make_unique<CTestModuleCard>(describeCard(GetParam().userPinBlocked), kUser);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        if (GetParam().defaultPinSetting != nullptr)
        {
            const std::string folder = velkatest::processFolder("clean-token");
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before the settings are loaded from it.
            std::ofstream(folder + CVelkaSettings::kFileName)
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration><Pin "
                   "DefaultValue=\""
                << GetParam().defaultPinSetting << "\"/></Configuration></Middleware>\n";
            VelkaSettings.load(folder.c_str());
        }
        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
    }
    void TearDown() override
    {
        // The reader is released before the card's connection is dropped.
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
    }

    // A signature key pair in key files 3100/3101 and a data object in 3200.
    void fillView(CFileModule& module)
    {
        CLogicalCardView* view = module.getLogicalCardView();
        CKeyContainer* container = new CKeyContainer(&module, 0, 2048);
        CKeyPair* pair = container->createKeyPair(2, 2048);
        pair->getPrivateKey()->setEFID(0x3100);
        pair->getPublicKey()->setEFID(0x3101);
        view->addKeyContainer(container);
        CCardData* data = new CCardData(&module);
        data->setEFID(0x3200);
        view->addObject(data);
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CTestModuleCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
};

TEST_P(CleanTokenOnCard, BlocksUnblocksLogsInThenDeletes)
{
    const Case& c = GetParam();
    CFileModule module;
    module.setAid("A000000077010800");
    module.setReader(m_reader);
    module.instanciatePersoDesc();
    // Selecting the application first makes its DF current, so that the deletions by identifier
    // act inside it.
    ASSERT_EQ(module._selectApplication(), 0u);
    fillView(module);

    PinHolder unblock("12345678");
    ASSERT_EQ(module.cleanToken(&unblock, 8), 0u);

    // What the card saw, in order: the blocking VERIFYs up to the blocked
    // answer, the unblock, the default PIN, then the deletions.
    std::vector<CTestModuleCard::Exchange> seen;
    // SELECTs are left out because the order of the other commands is what counts, not how often
    // the module selects.
    for (const auto& e : m_card->getExchanges())
        if (e.ins != 0xA4)
            seen.push_back(e);
    // Index into the exchanges. With tries left, 0 to 2 are the blocking VERIFYs, 3 is the
    // unblock, 4 the default PIN, and deletions start at 5. With the PIN already blocked there is
    // one blocking VERIFY, so deletions start at 3.
    size_t at = 0;
    for (std::uint16_t answer : c.blockingAnswers)
    {
        ASSERT_LT(at, seen.size());
        EXPECT_EQ(seen[at].ins, 0x20);
        EXPECT_EQ(seen[at].p2, kUser);
        EXPECT_EQ(seen[at].status, answer);
        ++at;
    }
    // Guards both reads below, as at + 1 is used too.
    ASSERT_LT(at + 1, seen.size());
    EXPECT_EQ(seen[at].ins, 0x2C);
    EXPECT_EQ(seen[at].status, 0x9000);
    EXPECT_EQ(seen[at + 1].ins, 0x20);
    EXPECT_EQ(seen[at + 1].status, 0x9000);
    at += 2;
    // Demands at least one deletion; without it the loop below would pass on an empty rest.
    ASSERT_LT(at, seen.size());
    for (; at < seen.size(); ++at)
        EXPECT_EQ(seen[at].ins, 0xE4);

    const std::string expected(c.expectedPin);
    EXPECT_EQ(m_card->getPinValue(kUser), Bytes(expected.begin(), expected.end()));
    // The unblock restored all 3 tries, so the blocking leaves no trace in the counter. The
    // unblock PIN was right the first time and keeps its 5.
    EXPECT_EQ(m_card->getTriesLeft(kUser), 3);
    EXPECT_EQ(m_card->getTriesLeft(kUnblock), 5);
    EXPECT_FALSE(m_card->hasFile("3F00/5011/3100"));
    EXPECT_FALSE(m_card->hasFile("3F00/5011/3101"));
    EXPECT_FALSE(m_card->hasFile("3F00/5011/3200"));
    // Files the view does not know are the layout's business.
    EXPECT_TRUE(m_card->hasFile("3F00/5011/3300"));
    EXPECT_EQ(module.getLogicalCardView()->countContainer(), 0);
    EXPECT_EQ(module.getLogicalCardView()->getAllObject(), nullptr);
    EXPECT_EQ(module.layout->cleanings, 1);
    // The reader belongs to the fixture, which releases it in TearDown, so it is taken from the
    // module before the module is destroyed.
    module.setReader(nullptr);
}

// The blocking comes first and is not undone: the user PIN stays at 0 tries and the unblock PIN
// falls from 5 to 4. The files and the view must be untouched, because deletion waits for a
// successful unblock.
TEST_P(CleanTokenOnCard, AWrongUnblockPinDeletesNothing)
{
    CFileModule module;
    module.setAid("A000000077010800");
    module.setReader(m_reader);
    module.instanciatePersoDesc();
    ASSERT_EQ(module._selectApplication(), 0u);
    fillView(module);

    PinHolder wrong("87654321");
    EXPECT_EQ(module.cleanToken(&wrong, 8), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(m_card->getTriesLeft(kUser), 0);
    EXPECT_EQ(m_card->getTriesLeft(kUnblock), 4);
    EXPECT_TRUE(m_card->hasFile("3F00/5011/3100"));
    EXPECT_TRUE(m_card->hasFile("3F00/5011/3200"));
    for (const auto& e : m_card->getExchanges())
        EXPECT_NE(e.ins, 0xE4);
    EXPECT_EQ(module.getLogicalCardView()->countContainer(), 1);
    EXPECT_EQ(module.layout->cleanings, 0);
    module.setReader(nullptr);
}

// The first case has no settings file and ends with the built-in default, 8426. The second sets
// 2468, which has to replace it. The lambda turns each name into part of the test's name, so names
// must be letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Cards, CleanTokenOnCard,
    ::testing::Values(Case{"TriesLeft", false, nullptr, {0x63C2, 0x63C1, 0x63C0}, "8426"},
                      Case{"AlreadyBlockedWithOperatorsPin", true, "2468", {0x6983}, "2468"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
