// PINs, the administrator and the keys of the virtual minidriver card
// through the private pcscd.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Toolbox/PinHolder.h"
#include "card/MsftCardFixture.h"
#include "module/CReaderModuleStandIn.h"

using minidrivercard::CMinidriverCard;
using minidrivercard::MinidriverCardDescription;
using pcsctest::Bytes;

namespace
{

// Exercises PIN, administrator and key operations of the module against a virtual card, which
// SetUp inserts anew with default contents for each test. The helpers login and administrator wrap
// a text in a PinHolder and pass its length along; sign stages the key reference and algorithm
// before it asks for a signature. The tests share m_module and m_card, and the order of steps
// inside a test matters: tries used up, the verified state and changed PINs all carry over to the
// next step.
class MsftPinOnCardTest : public MsftCardFixture
{
protected:
    void SetUp() override { insertAndBind(MinidriverCardDescription()); }
    unsigned int login(const char* pin, unsigned int* tries = nullptr)
    {
        PinHolder holder(pin);
        return m_module->authenticatePin(L"user", &holder, static_cast<unsigned int>(std::strlen(pin)),
                                         tries);
    }
    unsigned int administrator(const char* value, unsigned int* tries = nullptr)
    {
        PinHolder holder(value);
        return m_module->authenticateChallenge(&holder, static_cast<unsigned int>(std::strlen(value)), tries);
    }
    // The output buffer itself is passed, although the parameter is typed as a pointer to a
    // pointer; handing over the address of a pointer would have the signature written over it. The
    // length goes in as the capacity, 512, and comes back as the size used. On failure the result
    // is emptied, so no caller can take zero filler for a signature.
    unsigned int sign(unsigned char reference, unsigned char algorithm, Bytes input, Bytes& out)
    {
        m_module->_initsign(reference, algorithm);
        m_module->setKeyAccessCondition(AccessCondition(1));
        out.assign(512, 0);
        unsigned int length = 512;
        const unsigned int status = m_module->_sign(input.data(), static_cast<unsigned int>(input.size()),
                                                    reinterpret_cast<unsigned char**>(out.data()), &length);
        out.resize(status == 0 ? length : 0);
        return status;
    }
};

TEST_F(MsftPinOnCardTest, VerifyChangeAndState)
{
    unsigned int tries = 0;
    EXPECT_EQ(m_module->isPinVerified(L"user", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 3u);
    // A wrong PIN costs one of the three tries, hence 2; the right PIN below puts the counter back
    // to 3.
    EXPECT_EQ(login("000000", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    ASSERT_EQ(login("123456", &tries), 0u);
    EXPECT_EQ(m_module->isPinVerified(L"user", &tries), 0u);
    EXPECT_EQ(tries, 3u);

    PinHolder current("123456");
    PinHolder fresh("24681357");
    ASSERT_EQ(m_module->changeAuthenticator(L"user", &current, 6, &fresh, 8, 0, 2, nullptr), 0u);
    // This uses up a try as well, but two are left, so the new PIN is still accepted on the next
    // line.
    EXPECT_EQ(login("123456"), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(login("24681357"), 0u);
}

TEST_F(MsftPinOnCardTest, AdministratorResetsThePin)
{
    PinHolder fresh("11223344");
    // Without the administrator the card refuses the reset.
    EXPECT_EQ(m_module->initializePin(L"user", &fresh, 8),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    unsigned int tries = 0;
    // Only the last digit differs from the right value. The administrator has a try counter of its
    // own, which drops from 3 to 2 here and is back at 3 after the success below, read there from
    // the card itself.
    EXPECT_EQ(administrator("0102030405060709", &tries), static_cast<unsigned int>(SCARD_W_WRONG_CHV));
    EXPECT_EQ(tries, 2u);
    ASSERT_EQ(administrator("0102030405060708", &tries), 0u);
    EXPECT_EQ(m_module->getCurACVerified(), AccessCondition(6));
    EXPECT_EQ(m_card->getAdministratorTries(), 3u);
    ASSERT_EQ(m_module->initializePin(L"user", &fresh, 8), 0u);
    EXPECT_EQ(login("11223344"), 0u);

    // With the unblocking code instead.
    PinHolder puk("12345678");
    PinHolder other("5555");
    ASSERT_EQ(m_module->getMSFTPersoDesc()->unlockPin(&puk, 8, &other, 4, 2), 0u);
    EXPECT_EQ(login("5555"), 0u);

    std::vector<unsigned char> random(20, 0);
    ASSERT_EQ(m_module->_generateRandom(random.data(), 20), 0u);
    EXPECT_NE(random, std::vector<unsigned char>(20, 0));
}

TEST_F(MsftPinOnCardTest, KeysNeedTheCardsPinVerification)
{
    // The host's check passes (it never prompts); the card refuses.
    EXPECT_EQ(m_module->checkAC(AccessCondition(1)), 0u);
    Bytes out;
    // The block is as long as a 2048-bit modulus, and its leading zero byte keeps the number below
    // that modulus, which a raw RSA operation requires.
    Bytes block(256, 0x01);
    block[0] = 0x00;
    EXPECT_EQ(sign(0x01, 0x07, block, out), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    ASSERT_EQ(login("123456"), 0u);
    ASSERT_EQ(sign(0x01, 0x07, block, out), 0u);
    EXPECT_EQ(out.size(), 256u);
    ASSERT_EQ(sign(0x03, 0x11, Bytes(32, 0x5A), out), 0u);
    // A DER-coded ECDSA signature varies in length with its two integers, so only a lower bound is
    // checked.
    EXPECT_GT(out.size(), 8u);
    EXPECT_EQ(out[0], 0x30); // a DER signature

    // Key agreement with the slot's own public point.
    EVP_PKEY* key = nullptr;
    {
        // The lock covers just the lookup. The key remains the card's, so the test must not free
        // it.
        std::lock_guard<std::recursive_mutex> lock(m_card->getMutex());
        key = m_card->getKey(0x03);
    }
    ASSERT_NE(key, nullptr);
    // 133 bytes hold the largest uncompressed point of the NIST prime curves, 1 + 2 * 66 for
    // P-521; a P-256 point takes 65.
    unsigned char point[133];
    size_t pointLength = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof(point),
                                              &pointLength),
              1);
    unsigned char secret[64];
    unsigned int secretLength = sizeof(secret);
    ASSERT_EQ(m_module->_derive(0x03, 0x11, point, static_cast<unsigned int>(pointLength),
                                reinterpret_cast<unsigned char**>(secret), &secretLength),
              0u);
    EXPECT_EQ(secretLength, 32u);
}

TEST_F(MsftPinOnCardTest, PinPadVerifyAndChange)
{
    CReaderModuleStandIn standIn(VELKA_READER_STD);
    ASSERT_TRUE(standIn.isLoaded());
    m_module->setSpecificReaderMethod(standIn.getMethods());
    setenv("VELKA_READER_SCRIPT", "type:123456", 1);
    // With no PinHolder and length 0 the PIN comes from the reader's pad, here played by the
    // script in the environment.
    EXPECT_EQ(m_module->authenticatePin(L"user", nullptr, 0, nullptr), 0u);
    EXPECT_NE(m_module->getPinCache()->getPIN(CString("user")), nullptr);
    // The pad types both PINs at the offsets the two records give.
    setenv("VELKA_READER_SCRIPT", "type:123456,87654321", 1);
    PinHolder fresh("87654321");
    EXPECT_EQ(m_module->changeAuthenticator(L"user", nullptr, 0, &fresh, 8, 0, 2, nullptr), 0u);
    unsetenv("VELKA_READER_SCRIPT");
    EXPECT_EQ(login("87654321"), 0u);
    m_module->setSpecificReaderMethod(nullptr);
}

} // namespace
