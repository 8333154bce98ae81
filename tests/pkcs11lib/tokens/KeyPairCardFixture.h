#ifndef VELKA_TEST_KEYPAIRCARDFIXTURE_H
#define VELKA_TEST_KEYPAIRCARDFIXTURE_H

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "CIsoCardDescription.h"
#include "CPcscSandbox.h"
#include "CPcscTestEnvironment.h"
#include "CVpcdConnection.h"
#include "ProviderFixture.h"
#include "cards/keypair/CKeyPairCard.h"

// The card's key, made once: RSA key generation is the slow part of the
// tests.
inline EVP_PKEY* keyPairCardKey()
{
    struct KeyFree
    {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    static std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_RSA_gen(2048));
    return key.get();
}

// The card of the test card module with its RSA key pair in the private
// pcscd's first reader, and the provider loaded for one test.
class KeyPairCardFixture : public ProviderFixture
{
protected:
    void SetUp() override
    {
        VELKA_PCSC_SANDBOX_OR_SKIP(m_sandbox, 1);
        ASSERT_NE(keyPairCardKey(), nullptr);
        ProviderFixture::SetUp();
        pcsctest::CIsoCardDescription description;
        std::string error;
        ASSERT_TRUE(pcsctest::CIsoCardDescription::parse(
            "df 3F00/aid:A000000077010800\npin 80 value=\"1234\"\npin 81 value=\"12345678\"\n", description,
            &error))
            << error;
        m_card = std::make_unique<pcsctest::CKeyPairCard>(
            description, pcsctest::makeCplc(0x4790, 0x6B64, 0x8231, 0x6090, 0x009B, 0x012AB3FF),
            pcsctest::Bytes{0xDF, 0x64, 0x02, 0x12, 0x34}, keyPairCardKey());
        m_inserted = m_sandbox->insertCard(0, *m_card);
        ASSERT_TRUE(m_inserted) << m_sandbox->getError();
    }

    void TearDown() override
    {
        if (m_sandbox == nullptr)
            return;
        ProviderFixture::TearDown();
        if (m_inserted)
            m_sandbox->removeCard(0, m_inserted);
    }

    // A read-write session with the user logged in.
    CK_SESSION_HANDLE openLoggedIn()
    {
        static CK_BYTE pin[] = "1234";
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
        EXPECT_EQ(f->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
                  CKR_OK);
        EXPECT_EQ(f->C_Login(session, CKU_USER, pin, 4), CKR_OK);
        return session;
    }

    // The one object of that class, 0 when there is not exactly one.
    CK_OBJECT_HANDLE findKey(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass)
    {
        CK_ATTRIBUTE wanted = {CKA_CLASS, &objectClass, sizeof(objectClass)};
        CK_OBJECT_HANDLE handle = 0;
        CK_ULONG found = 0;
        EXPECT_EQ(f->C_FindObjectsInit(session, &wanted, 1), CKR_OK);
        EXPECT_EQ(f->C_FindObjects(session, &handle, 1, &found), CKR_OK);
        EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
        return found == 1 ? handle : 0;
    }

    pcsctest::CPcscSandbox* m_sandbox = nullptr;
    std::unique_ptr<pcsctest::CKeyPairCard> m_card;
    std::unique_ptr<pcsctest::CVpcdConnection> m_inserted;
};

#endif
