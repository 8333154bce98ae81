// The card manager over the provider: the virtual PIV card, under the ATR
// the host maps to its own module, through the private pcscd. Certificates
// listed, RSA and EC signatures checked against them with OpenSSL, a wrong
// PIN, and managers built and destroyed again and again.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "TestSignatures.h"
#include "cards/piv/CPivCard.h"
#include "common/BaseException.h"
#include "common/PKCS11CardManager.h"

using pcsctest::Bytes;
using pivcard::CPivCard;
using pivcard::PivCardDescription;
using pivcard::Rule;
namespace alg = pivcard::alg;

namespace
{

// The host's ATR table row of this system's own card.
const Bytes kOwnCardAtr = {0x3B, 0xDB, 0x96, 0x00, 0x80, 0xB1, 0xFE, 0x45, 0x1F, 0x83, 0x00,
                           0x12, 0x23, 0x3F, 0x53, 0x65, 0x49, 0x44, 0x0F, 0x90, 0x00, 0xF1};

size_t threadCount()
{
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

class CardManagerOnPivCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        PivCardDescription description;
        description.atr = kOwnCardAtr;
        // Beside the PIN-always 9C, a P-256 signing key (9E) the user
        // login authorises.
        description.keys = {
            {0x9A, alg::RSA2048, Rule::Pin},
            {0x9C, alg::ECC256, Rule::PinAlways},
            {0x9D, alg::ECC384, Rule::Pin},
            {0x9E, alg::ECC256, Rule::Pin},
        };
        m_card = std::make_unique<CPivCard>(description);
        m_certificates = m_card->addCertificates({0x9A, 0x9E}, {});
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }
    void TearDown() override
    {
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }

    // The listed entry of the certificate of a key reference.
    const Token* entryOf(const std::vector<Token>& tokens, std::uint8_t reference)
    {
        for (const Token& token : tokens)
        {
            if (token.cert == m_certificates[reference])
                return &token;
        }
        return nullptr;
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::map<std::uint8_t, Bytes> m_certificates;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

TEST_F(CardManagerOnPivCard, ListsTheCardsCertificatesAndSignsWithTheirKeys)
{
    PKCS11CardManager manager(VELKA_QELCRYPTOKI_PATH);
    const std::vector<Token> tokens = manager.tokens();
    const Token* rsa = entryOf(tokens, 0x9A);
    const Token* ec = entryOf(tokens, 0x9E);
    ASSERT_NE(rsa, nullptr);
    ASSERT_NE(ec, nullptr);
    EXPECT_FALSE(rsa->certID.empty());
    EXPECT_NE(rsa->certID, ec->certID);
    EXPECT_EQ(rsa->retry, 3);
    EXPECT_FALSE(rsa->pinpad);

    const Bytes hash = velkatest::sha256("web page to sign");
    for (const Token* token : {rsa, ec})
    {
        const Bytes signature = manager.sign(*token, hash, "123456");
        EXPECT_TRUE(velkatest::certificateSignedHash(token->cert, hash, signature)) << token->slotID;
    }
}

TEST_F(CardManagerOnPivCard, AWrongPinIsAnAuthenticationError)
{
    PKCS11CardManager manager(VELKA_QELCRYPTOKI_PATH);
    const std::vector<Token> tokens = manager.tokens();
    const Token* rsa = entryOf(tokens, 0x9A);
    ASSERT_NE(rsa, nullptr);
    EXPECT_THROW(manager.sign(*rsa, velkatest::sha256("x"), "654321"), AuthenticationError);
    std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
    EXPECT_EQ(m_card->getTriesLeft(0x80), 2u);
}

// Each request loads, initialises, finalises and unloads the module: the
// module's threads end with it, and ASan's leak check at exit covers the rest.
TEST_F(CardManagerOnPivCard, ManagersBuiltAndDestroyedLeaveNoThreadBehind)
{
    const size_t before = threadCount();
    for (int round = 0; round < 50; ++round)
    {
        PKCS11CardManager manager(VELKA_QELCRYPTOKI_PATH);
        if (round % 10 == 0)
        {
            ASSERT_NE(entryOf(manager.tokens(), 0x9A), nullptr) << round;
        }
    }
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(dlopen(VELKA_QELCRYPTOKI_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace
