// The PIV module's PIN operations on the virtual PIV card through the
// private pcscd: the card's own counters answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CTestFolder.h"
#include "CVpcdConnection.h"
#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "Reader/CPCSCReader.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/piv/CPivCard.h"

using pivcard::CPivCard;
using pivcard::PivCardDescription;

namespace
{

// Checks PIN login, change and unblocking by comparing what the module reports with the try
// counters inside the simulated card. The tests go through login, which wraps a PIN for
// authenticatePin, and through triesLeft, which asks the card object directly and so doesn't
// depend on the module's answer. Each test gets a new card, so blocked or changed PINs don't carry
// over to the next one.
const unsigned int WRONG_PIN = static_cast<unsigned int>(SCARD_W_WRONG_CHV);

class PivPinOnCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        PivCardDescription description; // an NPIVP card over contact, no secure messaging
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        const std::string folder = velkatest::processFolder("piv-pin-on-card");
        std::ofstream(folder + CVelkaSettings::kFileName)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration/></Middleware>\n";
        VelkaSettings.load(folder.c_str());

        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
        T_ATR atr;
        m_reader->getATR(atr);
        m_module = std::make_unique<PIVCardModule>();
        m_module->setAtr(CBuffer(atr.bAtr, static_cast<int>(atr.dwAtrLen)));
        m_module->setReader(m_reader);
        m_module->instanciatePersoDesc();
    }
    void TearDown() override
    {
        if (m_module != nullptr)
            m_module->setReader(nullptr);
        m_module.reset();
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
    }
    // The holder lives only for this call, and the length comes from the text, so the PIN can't
    // contain a zero byte. The tries output is optional.
    unsigned int login(const wchar_t* name, const char* pin, unsigned int* tries = nullptr)
    {
        PinHolder holder(pin);
        return m_module->authenticatePin(name, &holder, static_cast<unsigned int>(strlen(pin)), tries);
    }
    // The card's state is read under the card's own mutex, so the caller must not expect it from
    // the module's cache.
    unsigned int triesLeft(std::uint8_t reference)
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getTriesLeft(reference);
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
    std::unique_ptr<PIVCardModule> m_module;
};

TEST_F(PivPinOnCardTest, WrongPinCountsDownAndTheRightOneLogsIn)
{
    ASSERT_EQ(m_module->isNPIVP(), 1);
    unsigned int tries = 0;
    EXPECT_EQ(login(L"user", "111111", &tries), WRONG_PIN);
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(triesLeft(0x80), 2u);
    // Asking for the state costs no try: the count is still 2 afterwards.
    EXPECT_EQ(m_module->isPinVerified(L"user", &tries), WRONG_PIN);
    EXPECT_EQ(tries, 2u);
    EXPECT_EQ(login(L"user", "123456"), 0u);
    // A correct PIN sets the counter back from 2 to its full 3.
    EXPECT_EQ(triesLeft(0x80), 3u);
    EXPECT_EQ(m_module->isPinVerified(L"user", nullptr), 0u);
    EXPECT_EQ(m_module->isUserAuthenticated(), 1);
}

TEST_F(PivPinOnCardTest, ChangedPinIsTheOneTheCardTakes)
{
    PinHolder oldPin("123456");
    PinHolder newPin("2468013");
    // The numbers 6 and 7 are the lengths of the old and the new PIN and must follow the texts
    // above.
    EXPECT_EQ(m_module->changeAuthenticator(L"user", &oldPin, 6, &newPin, 7, 0, 2, nullptr), 0u);
    EXPECT_EQ(login(L"user", "123456"), WRONG_PIN);
    EXPECT_EQ(login(L"user", "2468013"), 0u);
}

TEST_F(PivPinOnCardTest, AdministratorLoginThenUnblock)
{
    // Three wrong entries use up the counter, so the correct PIN below is answered as blocked,
    // too.
    for (int i = 0; i < 3; ++i)
        login(L"user", "000000");
    EXPECT_EQ(login(L"user", "123456"), static_cast<unsigned int>(SCARD_W_CHV_BLOCKED));
    CK_TOKEN_INFO info = {};
    info.flags = CKF_USER_PIN_INITIALIZED;
    m_module->setTokenInfo(info);

    // A wrong PUK is the card's to refuse: the administrator is not logged in.
    EXPECT_EQ(login(L"admin", "87654321"), 0u);
    PinHolder newPin("135791");
    // The administrator's login above returned 0 even with a wrong PUK. The card sees the value
    // only in this call, which is why the error and the lost try, 3 to 2, appear here.
    EXPECT_EQ(m_module->initializePin(L"user", &newPin, 6), WRONG_PIN);
    EXPECT_EQ(m_module->isAdminAuthenticated(), 0);
    EXPECT_EQ(triesLeft(0x81), 2u);

    EXPECT_EQ(login(L"admin", "12345678"), 0u);
    // With the right PUK the same call sets the new PIN, marks the administrator as logged in and
    // restores the PUK counter to 3.
    EXPECT_EQ(m_module->initializePin(L"user", &newPin, 6), 0u);
    EXPECT_EQ(m_module->isAdminAuthenticated(), 1);
    EXPECT_EQ(triesLeft(0x81), 3u);
    EXPECT_EQ(login(L"user", "135791"), 0u);
}

} // namespace
