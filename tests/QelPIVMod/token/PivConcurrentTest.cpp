// The virtual PIV card under several application threads at once, through
// the provider's exported functions: eight sessions signing with one RSA
// key, also across the card taken out and put back, a card whose answer
// chain never ends, and RSA signature answers of the wrong length.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"
#include "cards/piv/CPivCard.h"
#include "p11/CConcurrentSigners.h"

using pivcard::CPivCard;
using pivcard::PivCardDescription;

namespace
{

class PivConcurrentCallsTest : public ProviderFixture
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        ProviderFixture::SetUp();
        PivCardDescription description;
        description.keys = {{0x9A, pivcard::alg::RSA2048, pivcard::Rule::Pin}};
        m_card = std::make_unique<CPivCard>(description);
        m_card->addCertificates({0x9A}, {});
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
        CK_C_INITIALIZE_ARGS args = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
        ASSERT_EQ(f->C_Initialize(&args), CKR_OK);
    }
    void TearDown() override
    {
        if (m_sandbox == nullptr)
            return;
        ProviderFixture::TearDown();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }

    CConcurrentSigners signers()
    {
        EVP_PKEY* key = m_card->getKey(0x9A);
        return CConcurrentSigners(
            f, "123456", CKM_SHA256_RSA_PKCS, CKK_RSA,
            [key](const CConcurrentSigners::Data& data, const CConcurrentSigners::Data& signature)
            {
                EVP_MD_CTX* context = EVP_MD_CTX_new();
                const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                                EVP_DigestVerify(context, signature.data(), signature.size(), data.data(),
                                                 data.size()) == 1;
                EVP_MD_CTX_free(context);
                return ok;
            });
    }

    // A session logged in, and the card's private key.
    void openWithKey(CK_SESSION_HANDLE& session, CK_OBJECT_HANDLE& key)
    {
        ASSERT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        CK_UTF8CHAR pin[] = "123456";
        ASSERT_EQ(f->C_Login(session, CKU_USER, pin, 6), CKR_OK);
        CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE wanted = {CKA_CLASS, &objectClass, sizeof(objectClass)};
        CK_ULONG found = 0;
        ASSERT_EQ(f->C_FindObjectsInit(session, &wanted, 1), CKR_OK);
        ASSERT_EQ(f->C_FindObjects(session, &key, 1, &found), CKR_OK);
        ASSERT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        ASSERT_EQ(found, 1u);
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<CPivCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

TEST_F(PivConcurrentCallsTest, EightSessionsSigningWithOneKeyEachGetTheirOwnSignature)
{
    CConcurrentSigners run = signers();
    const CConcurrentSigners::Outcome outcome = run.run(8, 40, nullptr);
    EXPECT_EQ(outcome.wrong, 0);
    EXPECT_EQ(outcome.good, 8 * 40);
    for (const auto& failure : outcome.failures)
        ADD_FAILURE() << std::hex << failure.first << " x" << std::dec << failure.second;
}

TEST_F(PivConcurrentCallsTest, ACardTakenOutMidRunFailsWithPkcs11CodesAndSignsRightWhenBack)
{
    CConcurrentSigners run = signers();
    const CConcurrentSigners::Outcome outcome = run.runAcrossRemoval(
        8, 40, [&] { m_sandbox->removeCard(0, m_inserted); },
        [&] { m_inserted = m_sandbox->insertCard(0, *m_card); }, 3);
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    CConcurrentSigners::expectRightAcrossRemoval(outcome, 3);
}

// Runs call on a thread of its own while this one keeps calling C_GetInfo;
// how long call took.
std::chrono::steady_clock::duration whileOthersCall(CK_FUNCTION_LIST* f, const std::function<void()>& call)
{
    std::atomic<bool> finished{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread caller(
        [&]
        {
            call();
            finished = true;
        });
    int infos = 0;
    while (!finished && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    {
        CK_INFO info;
        EXPECT_EQ(f->C_GetInfo(&info), CKR_OK);
        ++infos;
    }
    caller.join();
    EXPECT_GT(infos, 0);
    return std::chrono::steady_clock::now() - start;
}

// A card whose answer chain never ends: each chain is given up as the
// reader gives one up (256 rounds), so calls return while another thread's
// calls return too, and the library unloads afterwards (teardown). A
// signature fails with a PKCS#11 code; building the token leaves out what
// could not be read. The wall-clock bounds leave room for loaded machines;
// the rounds the card saw are the exact measure.
TEST_F(PivConcurrentCallsTest, AnEndlessAnswerChainDoesNotHoldTheLibrary)
{
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_NO_FATAL_FAILURE(openWithKey(session, key));

    m_card->setEndlessResponseChain(true);
    CK_RV signRv = CKR_OK;
    EXPECT_LT(whileOthersCall(f,
                              [&]
                              {
                                  CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
                                  CK_BYTE data[] = "data";
                                  CK_BYTE signature[512];
                                  CK_ULONG length = sizeof(signature);
                                  signRv = f->C_SignInit(session, &mechanism, key);
                                  if (signRv == CKR_OK)
                                      signRv = f->C_Sign(session, data, 4, signature, &length);
                              }),
              std::chrono::seconds(2));
    EXPECT_NE(signRv, CKR_OK);
    const unsigned afterSign = m_card->getEndlessChainAnswers();
    EXPECT_GT(afterSign, 0u);
    EXPECT_LE(afterSign, 257u);

    // The card again, read afresh through the chain.
    m_sandbox->removeCard(0, m_inserted);
    CK_SESSION_INFO info;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (f->C_GetSessionInfo(session, &info) == CKR_OK && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_inserted = m_sandbox->insertCard(0, *m_card);
    ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    CK_RV openRv = CKR_OK;
    CK_RV tokenRv = CKR_OK;
    const auto took =
        whileOthersCall(f,
                        [&]
                        {
                            CK_SESSION_HANDLE again = 0;
                            CK_TOKEN_INFO token;
                            const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                            while ((openRv = f->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr,
                                                              &again)) == CKR_TOKEN_NOT_PRESENT &&
                                   std::chrono::steady_clock::now() < back)
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            tokenRv = f->C_GetTokenInfo(0, &token);
                        });
    // The card is seen up to 400 ms after insertion; then each of the
    // module's reads meets the chain and gives it up.
    EXPECT_LT(took, std::chrono::seconds(10));
    const unsigned reads = m_card->getEndlessChainAnswers() - afterSign;
    EXPECT_GT(reads, 0u);
    EXPECT_LE(reads, 16u * 256u);
    EXPECT_EQ(openRv, CKR_OK);
    EXPECT_EQ(tokenRv, CKR_OK);
    m_card->setEndlessResponseChain(false);
}

// A GENERAL AUTHENTICATE answer that cannot be a signature by the key is
// refused; one that dropped a leading zero byte still gives the signature.
TEST_F(PivConcurrentCallsTest, RsaSignatureAnswersOfTheWrongLengthAreRefused)
{
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_NO_FATAL_FAILURE(openWithKey(session, key));
    const struct
    {
        std::size_t answer;
        CK_RV expected;
    } rows[] = {{3, CKR_DEVICE_ERROR}, {247, CKR_DEVICE_ERROR}, {257, CKR_DEVICE_ERROR}, {0, CKR_OK}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.answer);
        m_card->setRsaAnswerLength(row.answer);
        CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_BYTE data[] = "data";
        CConcurrentSigners::Data signature(512);
        CK_ULONG length = signature.size();
        ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
        EXPECT_EQ(f->C_Sign(session, data, 4, signature.data(), &length), row.expected);
        if (row.expected != CKR_OK)
            continue;
        signature.resize(length);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EXPECT_EQ(EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, m_card->getKey(0x9A)), 1);
        EXPECT_EQ(EVP_DigestVerify(context, signature.data(), signature.size(), data, 4), 1);
        EVP_MD_CTX_free(context);
    }
}

// A signature started and left open when the card goes: what it held came
// from the card module, which leaves with the token; closing the session
// and finalising afterwards is safe.
TEST_F(PivConcurrentCallsTest, AnOperationLeftOpenGoesWithTheCard)
{
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_NO_FATAL_FAILURE(openWithKey(session, key));
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(session, &mechanism, key), CKR_OK);
    CK_BYTE part[] = "part";
    ASSERT_EQ(f->C_SignUpdate(session, part, 4), CKR_OK);
    m_sandbox->removeCard(0, m_inserted);
    CK_SESSION_INFO info;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    CK_RV rv = CKR_OK;
    while ((rv = f->C_GetSessionInfo(session, &info)) == CKR_OK &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rv, CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(f->C_CloseSession(session), CKR_OK);
}

} // namespace
