// The PIV module on the virtual PIV card in a reader named as contactless,
// through the private pcscd: reader -> module -> key object -> card. The
// pairing code opens the card's virtual contact interface, the PIN and the
// signatures go under secure messaging and verify with OpenSSL, and a plain
// SELECT from elsewhere ends the session until the next command.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CPcscClient.h"
#include "CPcscSandbox.h"
#include "CVpcdConnection.h"
#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"
#include "Reader/CPCSCReader.h"
#include "TestSignatures.h"
#include "Toolbox/CGuiChannel.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PinHolder.h"
#include "cards/piv/CPivCard.h"
#include "gui/CScriptedGuiServer.h"
#include "objects/PivKeyMaterial.h"

using opacitycard::cat;
using opacitycard::tlv;
using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;

namespace
{

const char kPairingCode[] = "27182818";

// Built and started on the first call, then shared by the tests of this process. The reader's name
// contains "contactless", which the module is later expected to recognise.
pcsctest::CPcscSandbox* contactlessSandbox()
{
    static std::unique_ptr<pcsctest::CPcscSandbox> sandbox;
    if (!sandbox)
    {
        pcsctest::CPcscSandbox::Options options;
        options.readers = 1;
        options.friendlyName = "Velka Virtual contactless Reader";
        sandbox = std::make_unique<pcsctest::CPcscSandbox>(options);
        sandbox->start();
    }
    return sandbox.get();
}

// The key objects' access conditions come with the layout profile; here the
// card alone decides whether a key may be used.
class CCardDecidesModule : public PIVCardModule
{
public:
    // Zero lets any condition pass on the host side, so a refusal to sign that a test sees comes
    // from the card.
    unsigned int checkAC(AccessCondition) override { return 0; }
};

// A test calls insertAndBind() first with the codes the user is to type; the other helpers need
// the card and module it creates.
class PivContactlessOnCardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_sandbox = contactlessSandbox();
        // A sandbox that can't be had here skips the test, but one that is available and doesn't
        // run is a failure.
        if (m_sandbox->isUnavailable())
            GTEST_SKIP() << m_sandbox->getError();
        ASSERT_TRUE(m_sandbox->isRunning()) << m_sandbox->getError();
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/velka-piv-clc-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        m_dir = made;
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        // Also runs after a skipped or failed SetUp, hence the null checks. The module lets go of
        // the reader before the reader is released, and the card is pulled last.
        if (m_module)
            m_module->setReader(nullptr);
        m_module.reset();
        if (m_reader != nullptr)
            m_reader->Release();
        m_inserted.reset();
        unsetenv("XDG_RUNTIME_DIR");
        // With an error code remove_all doesn't throw on a file system error, so cleaning up can't
        // fail the test that way.
        std::error_code ignored;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ignored);
    }

    // A card whose PIN usage policy offers the virtual contact interface
    // (48 00: with a pairing code); the signer of its CVC is trusted.
    void insertAndBind(const std::vector<std::string>& typed)
    {
        // Takes one entry for each expected dialog. The order matters: the settings name the
        // signer's certificate and are loaded before the module exists, and the scripted answers
        // are ready before the module is bound to the reader.
        PivCardDescription description;
        description.atr = PivCardDescription::makeAtr(0x01);
        description.appletVersion = {0x02, 0x40};
        description.contactless = true;
        description.pairingCode = kPairingCode;
        description.objects[0x7E] =
            tlv(0x7E, cat({tlv(0x4F, PivCardDescription::PIV_AID), tlv(0x5F2F, Bytes{0x48, 0x00})}));
        m_card = std::make_unique<CPivCard>(description);
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        // The unnamed stream is closed at the end of the statement, so the file is complete on
        // disk before the settings that point to it are loaded.
        std::ofstream(m_dir + "/signer.pem") << m_card->getSignerPem();
        std::ofstream(m_dir + "/" + CVelkaSettings::kFileName)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Middleware><Configuration><SecureMessaging "
               "TrustStore=\""
            << m_dir << "/signer.pem\"/></Configuration></Middleware>\n";
        VelkaSettings.load((m_dir + "/").c_str());

        std::vector<std::string> replies;
        // An empty string stands for a dialog that gives no code and is answered with "E 1"; other
        // codes go as "O " and their base64 form.
        for (const std::string& code : typed)
            replies.push_back(code.empty() ? "E 1" : "O " + velkatest::base64(code));
        // Must be listening before the module is set up below, since the pairing code is asked for
        // during that time.
        velkatest::CScriptedGuiServer gui(m_dir + "/" + CGuiChannel::kSocketName, replies);
        ASSERT_TRUE(gui.isListening());
        m_reader = new CPCSCReader();
        m_reader->setName(m_sandbox->getReaderName(0).c_str());
        ASSERT_EQ(m_reader->open(SCARD_SHARE_SHARED), 0u);
        ASSERT_EQ(m_reader->powerOn(), 0u);
        T_ATR atr;
        m_reader->getATR(atr);
        m_module = std::make_unique<CCardDecidesModule>();
        m_module->setAtr(CBuffer(atr.bAtr, static_cast<int>(atr.dwAtrLen)));
        m_module->setReader(m_reader);
        ASSERT_EQ(m_module->isContactLess(), 1);
        m_module->instanciatePersoDesc();
        gui.stop();
        // Counts the dialogs shown while binding, read once the server has stopped.
        m_dialogs = static_cast<unsigned>(gui.served().size());
    }

    unsigned login(const char* pin)
    {
        PinHolder holder(pin, static_cast<unsigned int>(strlen(pin)));
        return m_module->authenticatePin(L"user", &holder, static_cast<unsigned int>(strlen(pin)), nullptr);
    }
    // Signs through a temporary key object tied to the module. On failure it returns an empty
    // signature and leaves the reason in status, where 0 is success.
    Bytes sign(unsigned char reference, const Bytes& data, unsigned int& status)
    {
        PIVRSAPrivateKey key(m_module.get());
        // The reference is set twice, as the CKA_ID attribute and as the EFID; the RSA components
        // are taken from the card's own key so that the two match.
        pivtest::set(key, CKA_ID, {reference});
        key.setEFID(reference);
        pivtest::setRsaComponents(key, m_card->getKey(reference));
        const _MECHANISM_PARAM m{static_cast<unsigned int>(CKM_SHA256_RSA_PKCS), 0, nullptr};
        status = key.signInit(m);
        if (status != 0)
            return {};
        // Larger than the 256 bytes of a 2048-bit signature. The length goes in as the room
        // available and comes back as the size used, to which the buffer is then cut.
        Bytes signature(512);
        unsigned int length = static_cast<unsigned int>(signature.size());
        status = key.signFinal(const_cast<unsigned char*>(data.data()),
                               static_cast<unsigned int>(data.size()), signature.data(), &length, 0);
        signature.resize(status == 0 ? length : 0);
        return signature;
    }
    unsigned plainVerifies()
    {
        unsigned n = 0;
        // 0x20 is VERIFY, so this counts PIN commands that reached the card outside secure
        // messaging.
        for (const auto& r : m_card->getReceived())
            n += r.ins == 0x20 && !r.protectedCommand ? 1 : 0;
        return n;
    }
    unsigned establishments()
    {
        // The card also serves commands coming from pcscd, so its state is read under its own
        // mutex.
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getEstablishments();
    }
    bool sessionOpen()
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getSession().isOpen();
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::string m_dir;
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    CPCSCReader* m_reader = nullptr;
    std::unique_ptr<CCardDecidesModule> m_module;
    unsigned m_dialogs = 0;
};

const Bytes MESSAGE{'o', 'v', 'e', 'r', ' ', 't', 'h', 'e', ' ', 'a', 'i', 'r'};

TEST_F(PivContactlessOnCardTest, PairedSessionSignsAndComesBackAfterAPlainSelect)
{
    // The first code is wrong and the second right, so the user is asked exactly twice.
    insertAndBind({"11111111", kPairingCode});
    EXPECT_EQ(m_dialogs, 2u);
    EXPECT_GE(establishments(), 1u);
    ASSERT_EQ(login("123456"), 0u);
    // Together with the successful login this shows that the PIN reached the card under secure
    // messaging.
    EXPECT_EQ(plainVerifies(), 0u);
    unsigned int status = 0;
    Bytes signature = sign(0x9A, MESSAGE, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(pivtest::verifyRsa(m_card->getKey(0x9A), signature, MESSAGE, EVP_sha256()));

    // Remembered before the disturbance, so that the new session can be counted exactly.
    const unsigned sessions = establishments();
    {
        // A second client on the same reader, which works because the module's reader was opened
        // in shared mode. Its unprotected SELECT closes the secure session behind the module's
        // back.
        pcsctest::CPcscClient other;
        ASSERT_EQ(other.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
        other.exchange(cat({Bytes{0x00, 0xA4, 0x04, 0x00, 0x0B}, PivCardDescription::PIV_AID, Bytes{0x00}}));
        other.disconnect();
    }
    EXPECT_FALSE(sessionOpen());
    // The signature is the next command: refused without a session, sent
    // again in a new one.
    signature = sign(0x9A, MESSAGE, status);
    ASSERT_EQ(status, 0u);
    EXPECT_TRUE(pivtest::verifyRsa(m_card->getKey(0x9A), signature, MESSAGE, EVP_sha256()));
    // Exactly one more: the module recovers with a single new session, and the test doesn't log in
    // again for it.
    EXPECT_EQ(establishments(), sessions + 1);
    EXPECT_TRUE(sessionOpen());
}

// Without the pairing code the card's virtual contact interface stays shut:
// the channel stays on (the counter read went through), but the key
// refuses to sign, under secure messaging as in plain.
TEST_F(PivContactlessOnCardTest, WithoutThePairingCodeTheKeysStayShut)
{
    insertAndBind({""});
    EXPECT_EQ(m_dialogs, 1u);
    EXPECT_TRUE(sessionOpen());
    // Clears the traffic of the binding phase, so the first entry below is the signing command
    // itself.
    m_card->clearReceived();
    unsigned int status = 0;
    sign(0x9A, MESSAGE, status);
    EXPECT_NE(status, 0u);
    const auto received = m_card->getReceived();
    ASSERT_FALSE(received.empty());
    // 0x87 is GENERAL AUTHENTICATE. Its arrival shows that the card refused the key, not the
    // module, and the next check that it came under secure messaging.
    EXPECT_EQ(received[0].ins, 0x87);
    EXPECT_TRUE(received[0].protectedCommand);
}

} // namespace
