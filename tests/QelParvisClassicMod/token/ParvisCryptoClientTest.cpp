// The Parvis Classic RSA keys end to end: pkcs11-tool signs and deciphers
// through the provider on the secure-messaging card in the private pcscd,
// and OpenSSL checks the results with the public halves of the keys.
// pkcs11-tool imports a 1,024-bit and a 2,048-bit OpenSSL key first.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "ParvisClientTest.h"
#include "TestHex.h"

using pcsctest::Bytes;

namespace
{

Bytes publicPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    Bytes out;
    if (PEM_write_bio_PUBKEY(bio, key) == 1)
    {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        out.assign(data, data + length);
    }
    BIO_free(bio);
    return out;
}

Bytes privateDer(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key, &der);
    Bytes out;
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_clear_free(der, length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The two key pairs, made once for the test program.
EVP_PKEY* cardKey(unsigned bits)
{
    static Key small(EVP_RSA_gen(1024));
    static Key large(EVP_RSA_gen(2048));
    return bits == 1024 ? small.get() : large.get();
}

class ParvisCryptoClientTest : public parvisclient::ParvisClientTest
{
protected:
    struct Pair
    {
        unsigned bits;
        const char* id; // pkcs11-tool's --id, the slot of the pair
    };
    static constexpr Pair kPairs[] = {{1024, "01"}, {2048, "02"}};

    void SetUp() override
    {
        ParvisClientTest::SetUp();
        if (m_sandbox == nullptr)
            return;
        m_card = &insertSecured();
        for (const Pair& pair : kPairs)
        {
            EVP_PKEY* key = cardKey(pair.bits);
            ASSERT_NE(key, nullptr);
            writeFile("pub" + std::string(pair.id) + ".pem", publicPem(key));
            writeFile("key.der", privateDer(key));
            velkatest::ClientOutcome imported =
                tool("--login --pin 1234 --write-object '" + path("key.der") + "' --type privkey --id " +
                     pair.id + " --label rsa" + std::to_string(pair.bits));
            ASSERT_EQ(imported.exitCode(), 0) << pair.bits << imported.output;
        }
        // Both keys went to the card's BSOs: modulus and private exponent.
        ASSERT_EQ(m_card->getBsoValue(0x2001).size(), 128u);
        ASSERT_EQ(m_card->getBsoValue(0x2002).size(), 256u);
    }

    parviscard::CParvisClassicCard* m_card = nullptr;

    std::string path(const std::string& name) { return (host().root() / name).string(); }

    // pkcs11-tool with the user logged in, on the pair's private key.
    velkatest::ClientOutcome withKey(const Pair& pair, const std::string& operation,
                                     const std::string& mechanism, const std::string& in,
                                     const std::string& out)
    {
        return tool("--login --pin 1234 " + operation + " --id " + pair.id + " -m " + mechanism + " -i '" +
                    path(in) + "' -o '" + path(out) + "'");
    }
};

TEST_F(ParvisCryptoClientTest, SignaturesOfBothKeySizesVerifyWithOpenSsl)
{
    const std::string text = "signed on the Parvis Classic card";
    writeFile("data.txt", Bytes(text.begin(), text.end()));
    const Bytes raw = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4};
    writeFile("raw.bin", raw);
    for (const Pair& pair : kPairs)
    {
        const std::string pem = "pub" + std::string(pair.id) + ".pem";
        // The provider hashes; the card deciphers the host's type 1 block.
        velkatest::ClientOutcome hashed =
            withKey(pair, "--sign", "SHA256-RSA-PKCS", "data.txt", "hashed.sig");
        ASSERT_EQ(hashed.exitCode(), 0) << pair.bits << hashed.output;
        velkatest::ClientOutcome verified =
            shell("LD_PRELOAD= openssl dgst -sha256 -verify " + pem + " -signature hashed.sig data.txt");
        EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << pair.bits << verified.output;

        // PKCS#1 over the data as it stands.
        velkatest::ClientOutcome pkcs1 = withKey(pair, "--sign", "RSA-PKCS", "data.txt", "pkcs1.sig");
        ASSERT_EQ(pkcs1.exitCode(), 0) << pair.bits << pkcs1.output;
        velkatest::ClientOutcome opened =
            shell("LD_PRELOAD= openssl pkeyutl -verifyrecover -pubin -inkey " + pem +
                  " -in pkcs1.sig -out pkcs1.txt && cmp pkcs1.txt data.txt");
        EXPECT_EQ(opened.exitCode(), 0) << pair.bits << opened.output;
        EXPECT_EQ(readFile("pkcs1.sig").size(), pair.bits / 8) << pair.bits;

        // Raw: the data left-padded with zeros to the modulus's length.
        velkatest::ClientOutcome rawSignature = withKey(pair, "--sign", "RSA-X-509", "raw.bin", "raw.sig");
        ASSERT_EQ(rawSignature.exitCode(), 0) << pair.bits << rawSignature.output;
        velkatest::ClientOutcome recovered =
            shell("LD_PRELOAD= openssl pkeyutl -verifyrecover -pubin -inkey " + pem +
                  " -pkeyopt rsa_padding_mode:none -in raw.sig -out raw.out");
        ASSERT_EQ(recovered.exitCode(), 0) << pair.bits << recovered.output;
        Bytes expected(pair.bits / 8 - raw.size(), 0x00);
        expected.insert(expected.end(), raw.begin(), raw.end());
        EXPECT_EQ(readFile("raw.out"), expected) << pair.bits;
    }
    // The card deciphered under secure messaging: the 2,048-bit block's last link.
    EXPECT_EQ(velkatest::toHex(m_card->getLastProtectedCommand()).substr(0, 8), "0C2A8086");
}

TEST_F(ParvisCryptoClientTest, DecipheringOpenSslsCryptogramAndRefusingABlockThatIsNot0002)
{
    const std::string text = "a session key for the card";
    writeFile("message.txt", Bytes(text.begin(), text.end()));
    for (const Pair& pair : kPairs)
    {
        const std::string pem = "pub" + std::string(pair.id) + ".pem";
        velkatest::ClientOutcome enciphered = shell("LD_PRELOAD= openssl pkeyutl -encrypt -pubin -inkey " +
                                                    pem + " -in message.txt -out message.enc");
        ASSERT_EQ(enciphered.exitCode(), 0) << pair.bits << enciphered.output;
        velkatest::ClientOutcome deciphered =
            withKey(pair, "--decrypt", "RSA-PKCS", "message.enc", "message.out");
        ASSERT_EQ(deciphered.exitCode(), 0) << pair.bits << deciphered.output;
        EXPECT_EQ(readFile("message.out"), Bytes(text.begin(), text.end())) << pair.bits;

        // A type 1 block under the public key deciphers to 00 01 FF ..: no message.
        Bytes block = {0x00, 0x01};
        block.insert(block.end(), pair.bits / 8 - 3 - text.size(), 0xFF);
        block.push_back(0x00);
        block.insert(block.end(), text.begin(), text.end());
        writeFile("block.bin", block);
        velkatest::ClientOutcome raw = shell("LD_PRELOAD= openssl pkeyutl -encrypt -pubin -inkey " + pem +
                                             " -pkeyopt rsa_padding_mode:none -in block.bin -out block.enc");
        ASSERT_EQ(raw.exitCode(), 0) << pair.bits << raw.output;
        velkatest::ClientOutcome refused = withKey(pair, "--decrypt", "RSA-PKCS", "block.enc", "block.out");
        EXPECT_NE(refused.exitCode(), 0) << pair.bits << refused.output;
        EXPECT_NE(refused.output.find("CKR_ENCRYPTED_DATA_INVALID"), std::string::npos)
            << pair.bits << refused.output;
        // The same cryptogram raw gives the whole block back.
        velkatest::ClientOutcome whole = withKey(pair, "--decrypt", "RSA-X-509", "block.enc", "block.raw");
        ASSERT_EQ(whole.exitCode(), 0) << pair.bits << whole.output;
        EXPECT_EQ(readFile("block.raw"), block) << pair.bits;
    }
}

} // namespace
