/*
 * Brings up the module on a virtual card in a fixed order: settings, sandbox, card, reader,
 * module, then checks that the keys are loaded and that the user, signature and administrator PINs
 * use secure messaging. A test calls start() before it touches m_card or m_module, and TearDown()
 * takes module, reader and insertion down in reverse order.
 */
#include "SorvanV3PcscFixture.h"

#include <pcsclite.h>

#include <cstdio>

#include "CPcscTestEnvironment.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CVelkaSettings.h"

namespace sorvantest
{

std::string spaced(const Bytes& bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // A space, two hex digits and the terminating zero fill these 4 bytes exactly: 0x31 after
        // another byte gives " 31".
        char byte[4];
        std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", bytes[i]);
        out += byte;
    }
    return out;
}

void SorvanV3PcscFixture::start(sorvancard::CSorvanV3Card::Options options, const char* settings,
                                unsigned char userLength, bool userPadded)
{
    VelkaSettings.load((std::string(VELKA_TEST_DATA_DIR "/fixtures/") + settings).c_str());
    VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
    options.userPinLength = userLength;
    options.userPinPadded = userPadded;
    m_card = std::make_unique<sorvancard::CSorvanV3Card>(options);
    m_inserted = m_sandbox->insertCard(0, *m_card);
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    m_reader = new CPCSCReader();
    m_reader->setName(m_sandbox->getReaderName(0).c_str());
    ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
    ASSERT_EQ(m_reader->powerOn(), 0u);
    m_module = std::make_unique<CTestSorvanModule>();
    m_module->setReader(m_reader);
    ASSERT_EQ(m_module->initialize(0), 0u);
    ASSERT_TRUE(m_module->smKeysLoaded());
    auto* profile = dynamic_cast<IP15PersonalisationDesc*>(m_module->getPersoDesc());
    ASSERT_NE(profile, nullptr);
    for (const wchar_t* name : {L"user", L"signature", L"admin"})
    {
        CP15AuthenticationPwdObject* pin = profile->getAuthenticationPwdObject(name);
        ASSERT_NE(pin, nullptr) << name;
        EXPECT_NE(pin->useSecureMessaging(), 0) << name;
    }
}

void SorvanV3PcscFixture::TearDown()
{
    // The module goes before the reader it was given, and the reader before the card is taken out.
    // m_reader is still null when start() stopped early.
    m_module.reset();
    if (m_reader != nullptr)
        m_reader->Release();
    m_inserted.reset();
    CLogger::close();
}

} // namespace sorvantest
