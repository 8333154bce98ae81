// The PIV module on the virtual PIV card through the private pcscd: reader
// binding, the suite from the application property template, the profile
// choice and Opacity secure messaging under the module's reads.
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
#include "CardModule/COpacityReaderAdapter.h"
#include "PIVCardModule.h"
#include "Reader/CPCSCReader.h"
#include "Toolbox/CVelkaSettings.h"
#include "cards/piv/CPivCard.h"

using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;

namespace
{

// Reads one data object through Opacity secure messaging, once for each cipher suite passed as the
// test parameter. SetUp builds a card for that suite, writes settings that name the card's signer
// as trust store, and opens the reader. The test then creates its own module from the stored ATR
// and the reader, and finds the reader wrapped in an adapter. The adapter's state, the card's
// establishment counter and its command log together show that the read really was protected.
class PivModuleOnCardTest : public ::testing::TestWithParam<std::uint8_t>
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        PivCardDescription description;
        description.aptSuite = GetParam();
        description.atr = PivCardDescription::makeAtr(0x04); // SPE
        // 300 bytes of content behind one tag byte and three length bytes: this is where the 304
        // expected in the test comes from.
        description.objects[0x5FC102] = opacitycard::tlv(0x53, Bytes(300, 0x31));
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();

        // The card's CVC signer is trusted; the link is a contact one.
        const std::string folder = velkatest::processFolder("piv-on-card-" + std::to_string(GetParam()));
        // The parameter is part of the folder name, in decimal, so the runs keep separate files:
        // 0x27 gives "piv-on-card-39" and 0x2E "piv-on-card-46".
        std::ofstream(folder + "signer.pem") << m_card->getSignerPem();
        std::ofstream(folder + CVelkaSettings::kFileName)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration><SecureMessaging "
               "TrustStore=\""
            << folder << "signer.pem\"/></Configuration></Middleware>\n";
        VelkaSettings.load(folder.c_str());

        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
        T_ATR atr;
        m_reader->getATR(atr);
        m_atr = CBuffer(atr.bAtr, static_cast<int>(atr.dwAtrLen));
    }
    void TearDown() override
    {
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
    CBuffer m_atr;
};

TEST_P(PivModuleOnCardTest, SpeCardReadsThroughOpacity)
{
    PIVCardModule module;
    module.setAtr(m_atr);
    module.setReader(m_reader);
    module.instanciatePersoDesc();
    EXPECT_EQ(module.getAppletVersion(), 235);
    EXPECT_EQ(module.getProfileId(), PIVProfileChoice::PIVProfile235);
    EXPECT_EQ(module.isSPE(), 1);
    // getReader no longer returns the reader that was set; the cast gives null if no adapter was
    // put around it.
    auto* adapter = dynamic_cast<COpacityReaderAdapter*>(module.getReader());
    ASSERT_NE(adapter, nullptr);
    EXPECT_TRUE(adapter->getStack().isSmEnabled());

    // Drops what the setup of the module sent, so the log below holds only the read.
    m_card->clearReceived();
    CBuffer chuid;
    ASSERT_EQ(module.readDataObject(0x5FC102, chuid), 0u);
    EXPECT_EQ(chuid.GetLength(), 304);
    EXPECT_TRUE(adapter->getStack().isSessionEstablished());
    // The suite came from the template: the card established it.
    EXPECT_EQ(m_card->getEstablishments(), 1u);
    bool protectedRead = false;
    // One protected 0xCB command is enough; the commands that establish the session may be plain.
    for (const auto& r : m_card->getReceived())
        protectedRead = protectedRead || (r.ins == 0xCB && r.protectedCommand);
    EXPECT_TRUE(protectedRead);
    // The module is local and ends before TearDown, so it gives the reader back here, ahead of the
    // fixture's Release.
    module.setReader(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Suites, PivModuleOnCardTest, ::testing::Values(0x27, 0x2E));

} // namespace
