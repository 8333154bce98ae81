/*
 * Checks the ciphers from the SecretKey factory against fixed known answers and against OpenSSL
 * run on the same input. Every case builds a cipher by name and size, gives it the key, encrypts
 * and compares hex text; the block cipher tests for known answers and CBC also decrypt back. The
 * whole set runs twice, with processor acceleration on and off, so both settings must give
 * identical bytes.
 */
#include "CryptoTestUtil.h"

#include "Toolbox/crypto/CCpuFeatures.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

using namespace cryptotest;

namespace
{

// Creates and keys a cipher; the caller owns it. Failures are only recorded, since a gtest ASSERT
// cannot be used in a function that returns a value. The result can therefore be null, and some
// callers assert on it before use.
std::unique_ptr<Algos::SecretKey> cipher(const char* name, long bits, const Bytes& key)
{
    std::unique_ptr<Algos::SecretKey> c(Algos::SecretKey::getInstance(name, bits));
    EXPECT_TRUE(c) << name << " " << bits;
    if (c)
    {
        EXPECT_TRUE(c->init(key.data(), static_cast<long>(key.size()))) << name << " key " << toHex(key);
    }
    return c;
}

// Known answers run with and without the processor's AES instructions.
class CipherVectors : public ::testing::TestWithParam<bool>
{
protected:
    // The switch is static and shared by the whole process. TearDown turns it on again so that
    // tests running later do not inherit the setting.
    void SetUp() override { Algos::CCpuFeatures::setAccelerationEnabled(GetParam()); }
    void TearDown() override { Algos::CCpuFeatures::setAccelerationEnabled(true); }
};

// All data is hex text. The key length comes from the length of its string, while bits goes to the
// factory and is read differently by each algorithm.
struct Kat
{
    const char* name;
    long bits;
    const char* key;
    const char* plain;
    const char* cipherText;
};

TEST_P(CipherVectors, KnownAnswersInEcb)
{
    // For AES and DES bits is the key size, with 192 choosing three-key DES. For RC2 it limits the
    // effective key and is independent of the key strings, which run from 1 to 33 bytes. RC5 and
    // RC6 pass 0 and take the size from the key. Only the DES row with three blocks can tell ECB
    // from chaining with a zero vector, because the others are a single block long.
    const Kat kats[] = {
        // FIPS 197 appendices B and C
        {"AES", 128, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"AES", 128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES", 192, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"AES", 256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        // DES: the classic worked example and the variable-plaintext known answer
        {"DES", 64, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"DES", 64, "0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
        {"DES", 64, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        // TDEA example (three keys) over three blocks
        {"DES", 192, "0123456789abcdef23456789abcdef01456789abcdef0123",
         "5468652071756663"
         "6b2062726f776e20"
         "666f78206a756d70",
         "a826fd8ce53b855f"
         "cce21c8112256fe6"
         "68d5c05dd9b6b900"},
        // RFC 2268, effective key bits in place of the size
        {"RC2", 63, "0000000000000000", "0000000000000000", "ebb773f993278eff"},
        {"RC2", 64, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {"RC2", 64, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        {"RC2", 64, "88", "0000000000000000", "61a8a244adacccf0"},
        {"RC2", 64, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
        {"RC2", 64, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
        {"RC2", 128, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
        {"RC2", 129, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", "0000000000000000",
         "5b78d3a43dfff1f1"},
        // RC5-32/12/16 (the factory runs 12 rounds)
        {"RC5", 0, "00000000000000000000000000000000", "0000000000000000", "21a5dbee154b8f6d"},
        {"RC5", 0, "915f4619be41b2516355a50110a9ce91", "21a5dbee154b8f6d", "f7c013ac5b2b8952"},
        {"RC5", 0, "783348e75aeb0f2fd7b169bb8dc16787", "f7c013ac5b2b8952", "2f42b3b70369fc92"},
        {"RC5", 0, "dc49db1375a5584f6485b413b5f12baf", "2f42b3b70369fc92", "65c178b284d197cc"},
        {"RC5", 0, "5269f149d41ba0152497574d7f153125", "65c178b284d197cc", "eb44e415da319824"},
        // RC6-32/20/b reference vectors
        {"RC6", 0, "00000000000000000000000000000000", "00000000000000000000000000000000",
         "8fc3a53656b1f778c129df4e9848a41e"},
        {"RC6", 0, "0123456789abcdef0112233445566778", "02132435465768798a9bacbdcedfe0f1",
         "524e192f4715c6231f51f6367ea43f18"},
        {"RC6", 0, "000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
         "6cd61bcb190b30384e8a3f168690ae82"},
        {"RC6", 0, "0123456789abcdef0112233445566778899aabbccddeeff0", "02132435465768798a9bacbdcedfe0f1",
         "688329d019e505041e52e92af95291d4"},
        {"RC6", 0, "0000000000000000000000000000000000000000000000000000000000000000",
         "00000000000000000000000000000000", "8f5fbd0510d15fa893fa3fda6e857ec2"},
        {"RC6", 0, "0123456789abcdef0112233445566778899aabbccddeeff01032547698badcfe",
         "02132435465768798a9bacbdcedfe0f1", "c8241816f0d7e48920ad16a1674e5d48"},
    };
    for (const Kat& k : kats)
    {
        // No mode is set, so this also checks that a new cipher starts in ECB.
        auto c = cipher(k.name, k.bits, fromHex(k.key));
        ASSERT_TRUE(c);
        Bytes plain = fromHex(k.plain);
        Bytes out(plain.size());
        // The return value is the number of bytes written. It equals the input length, so whole
        // blocks get no padding.
        EXPECT_EQ(c->encrypt(plain.data(), static_cast<long>(plain.size()), out.data()),
                  static_cast<long>(plain.size()));
        EXPECT_EQ(toHex(out), k.cipherText) << k.name << " " << k.bits << " key " << k.key;
        Bytes back(out.size());
        // The same object decrypts without a second init, so one key setup must serve both
        // directions.
        c->decrypt(out.data(), static_cast<long>(out.size()), back.data());
        EXPECT_EQ(toHex(back), toHex(plain)) << k.name << " " << k.bits << " key " << k.key;
    }
}

TEST_P(CipherVectors, Rc4KeyStreams)
{
    // The plain text is a std::string because the last row consists of zero bytes, where a C
    // string would end at once. Encrypting zeros gives the key stream itself.
    const struct
    {
        const char* key;
        std::string plain;
        const char* cipherText;
    } cases[] = {
        {"4b6579", "Plaintext", "bbf316e8d940af0ad3"},
        {"57696b69", "pedia", "1021bf0420"},
        {"536563726574", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
        // RFC 6229, 40-bit key, first 16 key-stream bytes
        {"0102030405", std::string(16, '\0'), "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (const auto& c : cases)
    {
        // Each row needs a new cipher, since a stream cipher's state moves on with every byte.
        auto rc4 = cipher("RC4", 0, fromHex(c.key));
        Bytes in = text(c.plain);
        Bytes out(in.size());
        rc4->encrypt(in.data(), static_cast<long>(in.size()), out.data());
        EXPECT_EQ(toHex(out), c.cipherText) << c.key;
    }
}

// CBC over several blocks against OpenSSL, each key size, both directions.
TEST_P(CipherVectors, CbcAgreesWithOpenSsl)
{
    // OpenSSL 3 keeps single DES, RC2 and RC4 in its legacy provider; without it the fetch of
    // those ciphers returns null.
    loadLegacyProvider();
    // bits selects the cipher in the factory under test, while keyLen and block size the data for
    // both sides. DES with 128 bits is the two-key form of triple DES.
    const struct
    {
        const char* name;
        long bits;
        const char* evp;
        size_t keyLen;
        size_t block;
    } rows[] = {
        {"AES", 128, "AES-128-CBC", 16, 16}, {"AES", 192, "AES-192-CBC", 24, 16},
        {"AES", 256, "AES-256-CBC", 32, 16}, {"DES", 64, "DES-CBC", 8, 8},
        {"DES", 128, "DES-EDE-CBC", 16, 8},  {"DES", 192, "DES-EDE3-CBC", 24, 8},
        {"RC2", 128, "RC2-CBC", 16, 8},
    };
    for (const auto& r : rows)
    {
        EVP_CIPHER* evp = EVP_CIPHER_fetch(nullptr, r.evp, nullptr);
        ASSERT_NE(evp, nullptr) << r.evp;
        // Counts next to four and eight, such as 3, 5 and 9, would expose mistakes in the
        // remainder if blocks were handled in groups. The count also seeds the key, so each length
        // has its own.
        for (size_t blocks : {1, 3, 4, 5, 9, 64})
        {
            Bytes key = pattern(r.keyLen, static_cast<unsigned>(blocks));
            Bytes iv = pattern(r.block, 99);
            Bytes plain = pattern(blocks * r.block, 42);
            // One spare block, because OpenSSL may write up to a block more than the input; the
            // real length is set after the final call.
            Bytes ref(plain.size() + r.block);
            int len = 0, fin = 0;
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            ASSERT_EQ(EVP_EncryptInit_ex2(ctx, evp, key.data(), iv.data(), nullptr), 1);
            // With padding on, OpenSSL would add a whole block to input that is already a multiple
            // of the block size, and the lengths would differ.
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_EncryptUpdate(ctx, ref.data(), &len, plain.data(), static_cast<int>(plain.size()));
            EVP_EncryptFinal_ex(ctx, ref.data() + len, &fin);
            EVP_CIPHER_CTX_free(ctx);
            ref.resize(static_cast<size_t>(len + fin));

            auto c = cipher(r.name, r.bits, key);
            ASSERT_TRUE(c->setMode(Algos::SecretKey::CBC));
            // The vector is set through the ByteArray form here and through a raw pointer before
            // decrypting, so both forms are covered.
            Algos::ByteArray icv(iv.data(), static_cast<long>(iv.size()));
            ASSERT_TRUE(c->setICV(icv));
            Bytes out(plain.size());
            c->encrypt(plain.data(), static_cast<long>(plain.size()), out.data());
            EXPECT_EQ(toHex(out), toHex(ref)) << r.evp << " blocks " << blocks;

            // Decryption has to start from the same vector as encryption did, not from the
            // chaining state left after the last block.
            c->setICV(iv.data());
            Bytes back(out.size());
            c->decrypt(out.data(), static_cast<long>(out.size()), back.data());
            EXPECT_EQ(toHex(back), toHex(plain)) << r.evp << " blocks " << blocks;
        }
        EVP_CIPHER_free(evp);
    }
}

TEST_P(CipherVectors, Rc2EffectiveBitsAndRc4AgreeWithOpenSsl)
{
    loadLegacyProvider();
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-ECB", nullptr);
    ASSERT_NE(rc2, nullptr);
    // The key stays 16 bytes long while the effective bits run from 1 to 1024, even beyond the 128
    // bits the key holds.
    for (int bits : {1, 8, 40, 63, 64, 100, 128, 1024})
    {
        Bytes key = pattern(16, static_cast<unsigned>(bits));
        Bytes plain = pattern(32, 5);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // The first init names only the cipher. Key length and effective bits must be set before
        // the second init supplies the key, because the key schedule is computed from them at that
        // point.
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, rc2, nullptr, nullptr, nullptr), 1);
        EVP_CIPHER_CTX_set_key_length(ctx, 16);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, bits, nullptr);
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr), 1);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        Bytes ref(48);
        int len = 0;
        // Four whole blocks without padding leave nothing behind, so no final call is needed and
        // len is 32.
        EVP_EncryptUpdate(ctx, ref.data(), &len, plain.data(), 32);
        EVP_CIPHER_CTX_free(ctx);
        ref.resize(static_cast<size_t>(len));

        auto c = cipher("RC2", bits, key);
        Bytes out(32);
        c->encrypt(plain.data(), 32, out.data());
        EXPECT_EQ(toHex(out), toHex(ref)) << "effective bits " << bits;
    }
    EVP_CIPHER_free(rc2);

    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    ASSERT_NE(rc4, nullptr);
    // 1 and 256 bytes are the ends of the key range RC4 allows; a key of 256 fills its state table
    // without repeating.
    for (size_t keyLen : {1, 5, 16, 255, 256})
    {
        Bytes key = pattern(keyLen, 77);
        // 1000 bytes carry the byte-sized index of RC4 past its wrap at 256 several times.
        Bytes plain = pattern(1000, 6);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, rc4, nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(keyLen));
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr), 1);
        Bytes ref(1000);
        int len = 0;
        EVP_EncryptUpdate(ctx, ref.data(), &len, plain.data(), 1000);
        EVP_CIPHER_CTX_free(ctx);

        auto c = cipher("RC4", 0, key);
        Bytes out(1000);
        c->encrypt(plain.data(), 1000, out.data());
        EXPECT_EQ(toHex(out), toHex(ref)) << "key length " << keyLen;
    }
    EVP_CIPHER_free(rc4);
}

// Runs each test above once with true and once with false. The names replace the default index in
// the test name, so a failure shows which setting was active.
INSTANTIATE_TEST_SUITE_P(Acceleration, CipherVectors, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("Native") : std::string("Portable"); });

} // namespace
