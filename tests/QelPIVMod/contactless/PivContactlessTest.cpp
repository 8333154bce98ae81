// The virtual PIV card in a reader named as contactless, served by the PIV
// module through the provider: the Opacity session, the pairing code and the
// PIN under secure messaging, signatures checked with OpenSSL, and a plain
// SELECT from elsewhere that ends the session until the next command.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CPcscClient.h"
#include "CPcscSandbox.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"
#include "TestSignatures.h"
#include "cards/piv/CPivCard.h"
#include "gui/CScriptedGuiServer.h"

using opacitycard::cat;
using opacitycard::tlv;
using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;

namespace
{

const char kPairingCode[] = "31415926";

// One private pcscd a process whose readers are named as contactless ones.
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

bool verifies(EVP_PKEY* key, const EVP_MD* md, const Bytes& data, const Bytes& signature)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// r || s as PKCS#11 gives it, in the DER form OpenSSL checks.
Bytes derEcdsa(const Bytes& raw)
{
    const int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), half, nullptr), BN_bin2bn(raw.data() + half, half, nullptr));
    const int n = i2d_ECDSA_SIG(sig, nullptr);
    Bytes out(static_cast<size_t>(n > 0 ? n : 0));
    unsigned char* p = out.data();
    i2d_ECDSA_SIG(sig, &p);
    ECDSA_SIG_free(sig);
    return out;
}

class PivContactlessTest : public ProviderFixture
{
protected:
    void SetUp() override
    {
        m_sandbox = contactlessSandbox();
        if (m_sandbox->isUnavailable())
            GTEST_SKIP() << m_sandbox->getError();
        ASSERT_TRUE(m_sandbox->isRunning()) << m_sandbox->getError();
        ASSERT_NE(m_sandbox->getReaderName(0).find("contactless"), std::string::npos);
        char pattern[] = "/tmp/velka-piv-cl-XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        m_dir = made;
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        ProviderFixture::SetUp();
    }
    void TearDown() override
    {
        if (m_sandbox == nullptr || !m_sandbox->isRunning())
            return;
        ProviderFixture::TearDown();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
        unsetenv("XDG_RUNTIME_DIR");
        rmdir(m_dir.c_str());
    }

    // A CIV card whose PIN usage policy (48 00) offers the virtual contact
    // interface with a pairing code; certificates for 9A and 9E.
    void insert()
    {
        PivCardDescription description;
        description.atr = PivCardDescription::makeAtr(0x01);
        description.appletVersion = {0x02, 0x40};
        description.contactless = true;
        description.pairingCode = kPairingCode;
        description.objects[0x7E] =
            tlv(0x7E, cat({tlv(0x4F, PivCardDescription::PIV_AID), tlv(0x5F2F, Bytes{0x48, 0x00})}));
        m_card = std::make_unique<CPivCard>(description);
        m_card->addCertificates({0x9A, 0x9E}, {});
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }
    // Where the dialog client looks under XDG_RUNTIME_DIR.
    std::string socketPath() const { return m_dir + "/velka-gui.socket"; }

    CK_OBJECT_HANDLE findPrivateKey(CK_SESSION_HANDLE session, const Bytes& id)
    {
        CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE wanted[] = {{CKA_CLASS, &objectClass, sizeof(objectClass)},
                                 {CKA_ID, const_cast<unsigned char*>(id.data()), id.size()}};
        CK_OBJECT_HANDLE handle = 0;
        CK_ULONG found = 0;
        EXPECT_EQ(f->C_FindObjectsInit(session, wanted, 2), CKR_OK);
        EXPECT_EQ(f->C_FindObjects(session, &handle, 1, &found), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        return found == 1 ? handle : 0;
    }
    CK_RV sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, const Bytes& data,
               Bytes& signature)
    {
        CK_MECHANISM mechanism = {type, nullptr, 0};
        signature.assign(512, 0);
        CK_ULONG length = signature.size();
        CK_RV rv = f->C_SignInit(session, &mechanism, key);
        if (rv == CKR_OK)
            rv =
                f->C_Sign(session, const_cast<CK_BYTE*>(data.data()), data.size(), signature.data(), &length);
        signature.resize(rv == CKR_OK ? length : 0);
        return rv;
    }
    unsigned establishments()
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getEstablishments();
    }
    bool sessionOpen()
    {
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        return m_card->getSession().isOpen();
    }
    // Protected and plain commands with this INS that reached the card.
    std::pair<unsigned, unsigned> received(std::uint8_t ins)
    {
        std::pair<unsigned, unsigned> counts{0, 0};
        for (const auto& r : m_card->getReceived())
            if (r.ins == ins)
                ++(r.protectedCommand ? counts.first : counts.second);
        return counts;
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
    std::string m_dir;
};

TEST_F(PivContactlessTest, PairingAndLoginUnderSecureMessagingComeBackAfterAPlainSelect)
{
    insert();
    // A wrong code first: the module asks again.
    velkatest::CScriptedGuiServer gui(
        socketPath(), {"O " + velkatest::base64("27182818"), "O " + velkatest::base64(kPairingCode)});
    ASSERT_TRUE(gui.isListening());
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    EXPECT_GE(establishments(), 1u);
    const auto served = gui.served();
    ASSERT_EQ(served.size(), 2u);
    for (const auto& one : served)
        EXPECT_EQ(one.request.rfind("GETPAIRINGCODEVALUE ", 0), 0u);
    // Both codes (and the PIN status queries) went under secure messaging,
    // nothing in plain.
    EXPECT_GE(received(0x20).first, 2u);
    EXPECT_EQ(received(0x20).second, 0u);

    // The card takes a PIN over the air only through the paired session.
    CK_UTF8CHAR pin[] = "123456";
    ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    EXPECT_EQ(received(0x20).second, 0u);
    EXPECT_EQ(m_card->getTriesLeft(0x80), 3u);
    EXPECT_TRUE(sessionOpen());

    // Someone else selects the application in plain: the card ends the session.
    const unsigned sessions = establishments();
    {
        pcsctest::CPcscClient other;
        ASSERT_EQ(other.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
        const pcsctest::CCardResponse answer = other.exchange(
            cat({Bytes{0x00, 0xA4, 0x04, 0x00, 0x0B}, PivCardDescription::PIV_AID, Bytes{0x00}}));
        EXPECT_EQ(answer.status, 0x9000);
        other.disconnect();
    }
    EXPECT_FALSE(sessionOpen());
    m_card->clearReceived();
    // The module's next command still comes protected; the card refuses it
    // without a session, and the module opens a new one and sends it again.
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    const auto after = m_card->getReceived();
    ASSERT_GE(after.size(), 3u);
    EXPECT_TRUE(after[0].protectedCommand);
    EXPECT_EQ(after[1].ins, 0x87);
    EXPECT_FALSE(after[1].protectedCommand);
    // After the establishment's own plain reads, the same command again.
    auto resent =
        std::find_if(after.begin() + 2, after.end(),
                     [](const opacitycard::COpacityCard::Received& r) { return r.protectedCommand; });
    ASSERT_NE(resent, after.end());
    EXPECT_EQ(resent->ins, after[0].ins);
    EXPECT_GT(establishments(), sessions);
    EXPECT_TRUE(sessionOpen());
    EXPECT_EQ(received(0x20).second, 0u);
    CK_UTF8CHAR wrong[] = "654321";
    ASSERT_EQ(f->C_Logout(session), CKR_OK);
    EXPECT_EQ(f->C_Login(session, CKU_USER, wrong, 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(m_card->getTriesLeft(0x80), 2u);
    f->C_CloseSession(session);
}

TEST_F(PivContactlessTest, SignaturesThroughThePairedSessionVerify)
{
    insert();
    velkatest::CScriptedGuiServer gui(socketPath(), {"O " + velkatest::base64(kPairingCode)});
    ASSERT_TRUE(gui.isListening());
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    CK_UTF8CHAR pin[] = "123456";
    ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
    const CK_OBJECT_HANDLE authentication = findPrivateKey(session, {0x01, 0x01});
    const CK_OBJECT_HANDLE cardAuthentication = findPrivateKey(session, {0x05, 0x00});
    ASSERT_NE(authentication, 0u);
    ASSERT_NE(cardAuthentication, 0u);

    // 9A answers over the air only through the paired session.
    const Bytes message{'c', 'o', 'n', 't', 'a', 'c', 't', 'l', 'e', 's', 's'};
    Bytes signature;
    ASSERT_EQ(sign(session, authentication, CKM_SHA256_RSA_PKCS, message, signature), CKR_OK);
    EXPECT_TRUE(verifies(m_card->getKey(0x9A), EVP_sha256(), message, signature));

    // After a plain SELECT from elsewhere the next signature opens a new session.
    const unsigned sessions = establishments();
    {
        pcsctest::CPcscClient other;
        ASSERT_EQ(other.connect(m_sandbox->getReaderName(0)), SCARD_S_SUCCESS);
        other.exchange(cat({Bytes{0x00, 0xA4, 0x04, 0x00, 0x0B}, PivCardDescription::PIV_AID, Bytes{0x00}}));
        other.disconnect();
    }
    Bytes digest(32);
    unsigned int digestLength = 0;
    EVP_Digest(message.data(), message.size(), digest.data(), &digestLength, EVP_sha256(), nullptr);
    ASSERT_EQ(sign(session, cardAuthentication, CKM_ECDSA, digest, signature), CKR_OK);
    EXPECT_TRUE(verifies(m_card->getKey(0x9E), EVP_sha256(), message, derEcdsa(signature)));
    EXPECT_EQ(establishments(), sessions + 1);
    f->C_CloseSession(session);
}

} // namespace
