#ifndef VELKA_TEST_KEYPAIRCARDFIXTURE_H
#define VELKA_TEST_KEYPAIRCARDFIXTURE_H

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "CIsoCardDescription.h"
#include "ProviderCardFixture.h"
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
class KeyPairCardFixture : public ProviderCardFixture
{
protected:
    void SetUp() override
    {
        ProviderCardFixture::SetUp();
        if (m_sandbox == nullptr || HasFatalFailure())
            return;
        ASSERT_NE(keyPairCardKey(), nullptr);
        pcsctest::CIsoCardDescription description;
        std::string error;
        ASSERT_TRUE(pcsctest::CIsoCardDescription::parse(
            "df 3F00/aid:A000000077010800\npin 80 value=\"1234\"\npin 81 value=\"12345678\"\n", description,
            &error))
            << error;
        m_card = std::make_unique<pcsctest::CKeyPairCard>(
            description, pcsctest::makeCplc(0x4790, 0x6B64, 0x8231, 0x6090, 0x009B, 0x012AB3FF),
            pcsctest::Bytes{0xDF, 0x64, 0x02, 0x12, 0x34}, keyPairCardKey());
        insert(*m_card);
    }

    std::unique_ptr<pcsctest::CKeyPairCard> m_card;
};

#endif
