// The virtual card's key store as the module's key commands meet it.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <pcsclite.h>

#include <string>

#include "CSorvanV3AESKey.h"
#include "CSorvanV3DESKey.h"
#include "Cryptoki/CryptokiTypes.h"
#include "SorvanV3CardSupport.h"
#include "TestHex.h"

namespace
{

using namespace sorvantest;
using sorvancard::CSorvanV3Card;

// Twelve access bytes as 24 hex digits, the length for which slot writes the outer length 14.
const char* const kAccess = "008300830081008100810083";

// Builds the template that putKey sends: A1, its length, 80 01 type, 83 01 reference, 86 length
// and the access bytes. Twelve access bytes make 3 + 3 + 2 + 12 = 20, written as 14; fourteen make
// 22, written as 16. Any other count would also get 16, so malformed lengths have to be spelled
// out by hand.
std::string slot(const char* type, const char* reference, const std::string& access = kAccess)
{
    // Two hex digits and the terminating zero.
    char length[3];
    std::snprintf(length, sizeof(length), "%02X", static_cast<unsigned int>(access.size() / 2));
    return std::string("A1") + (access.size() == 24 ? "14" : "16") + "8001" + type + "8301" + reference +
           "86" + length + access;
}

TEST(SorvanV3CardKeys, SlotsAreTakenOnceAndTemplatesChecked)
{
    CSorvanBench bench(CSorvanV3Card::Options(), "transport");
    EXPECT_EQ(bench.module.putKey(CString(slot("08", "05").c_str())), 0u);
    EXPECT_EQ(bench.module.putKey(CString(slot("08", "05").c_str())), 0x50u);
    // A secret key's slot carries fourteen access bytes.
    EXPECT_EQ(bench.module.putKey(CString(slot("05", "06", "0000000000000000000000000000").c_str())), 0u);
    // In order: an outer length of 3 with two bytes behind it, the references 20 and 00, a
    // well-formed template with only seven access bytes, and an outer tag other than A1.
    for (const std::string& bad :
         {std::string("A1038001"), slot("08", "20"), slot("08", "00"),
          std::string("A10F800108830107860700830083008100"), std::string("30028001")})
        EXPECT_EQ(bench.module.putKey(CString(bad.c_str())),
                  static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER))
            << bad;
    // A value that is no key of the slot's type.
    EXPECT_EQ(bench.module.putKey(CString("A10E800108830105A5067F48007F4900")),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    EXPECT_EQ(bench.module.deleteCryptographicObject(0x08, 0x05), 0u);
    // The first deletion freed the slot, so a second one finds nothing and must fail. Slot 06 has
    // to remain, as checked below.
    EXPECT_NE(bench.module.deleteCryptographicObject(0x08, 0x05), 0u);
    std::lock_guard<std::recursive_mutex> lock(bench.card.getMutex());
    EXPECT_FALSE(bench.card.keyStore().holds(0x05));
    EXPECT_TRUE(bench.card.keyStore().holds(0x06));
}

// Walks through the order the card insists on: a slot must exist before an environment can name
// it, an operation needs an environment of its own kind, and the slot must hold a key value, not
// just its access bytes.
TEST(SorvanV3CardKeys, EnvironmentsNeedAKeyAndOperationsTheirEnvironment)
{
    CSorvanBench bench(CSorvanV3Card::Options(), "transport");
    EXPECT_NE(bench.module._initsign(0x09, 17), 0u);
    ASSERT_EQ(bench.module.putKey(CString(slot("0D", "09", "000000000000000000000000").c_str())), 0u);
    EXPECT_EQ(bench.module._initdecipher(0x09, 21, 0, nullptr), 0u);
    // A signature under a deciphering environment, and a slot without a key.
    unsigned char data[32] = {};
    unsigned char out[128];
    unsigned char* output = out;
    unsigned int length = sizeof(out);
    EXPECT_NE(bench.module._sign(data, 32, &output, &length), 0u);
    ASSERT_EQ(bench.module._initsign(0x09, 22), 0u);
    // The length goes in by pointer and the refused call may have changed it, so it is set to the
    // buffer size again.
    length = sizeof(out);
    EXPECT_NE(bench.module._sign(data, 32, &output, &length), 0u);
}

// OpenSSL's answer for the same blocks.
Bytes openssl(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt)
{
    // No final call is needed: with padding off and whole blocks as input, EVP_CipherUpdate
    // already gives out everything. An empty iv is passed as null, for ECB. The key must have the
    // length the cipher expects, as OpenSSL is not told its size.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 32);
    int n = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Value, size, privacy and reference are all set before createObjectValue, which is the call that
// reports a status. The size is the full value in bits, so 24 bytes of triple DES count as 192 and
// 8 bytes of DES as 64. A failed ASSERT leaves only this helper; the calling test goes on.
template <class Key>
void import(Key& key, const Bytes& value, unsigned int bits, unsigned int reference, bool isPrivate)
{
    CBuffer buffer(const_cast<unsigned char*>(value.data()), static_cast<int>(value.size()));
    key.setValue(buffer);
    key.setSize(bits);
    key.setPrivate(isPrivate ? 1 : 0);
    key.initializeEFID(reference);
    ASSERT_EQ(key.createObjectValue(), 0u);
}

// The caller must have done the matching block init first. A refused operation gives an empty
// result, which differs from any non-empty expected value, so comparisons fail without a separate
// status check.
Bytes run(CSecretKey& key, bool encrypt, const Bytes& data)
{
    Bytes out(data.size());
    unsigned int length = 0;
    const unsigned int status =
        encrypt ? key._encryptBlock(data.data(), out.data(), static_cast<unsigned int>(data.size()))
                : key._decryptBlock(const_cast<unsigned char*>(data.data()),
                                    static_cast<unsigned int>(data.size()),
                                    reinterpret_cast<unsigned char**>(out.data()), &length);
    return status == 0 ? out : Bytes();
}

TEST(SorvanV3CardSecretKeys, CardBlocksEqualOpenSsl)
{
    CSorvanBench bench(CSorvanV3Card::Options(), "transport");
    const Bytes aesValue = velkatest::fromHex("2B7E151628AED2A6ABF7158809CF4F3C");
    CSorvanV3AESKey aes(&bench.module);
    import(aes, aesValue, 128, 0x0C, false);
    Bytes data(48);
    // The bytes run 0, 7, 14 and so on, wrapping at 256, so the three blocks differ and a repeated
    // or swapped block would show.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);

    ASSERT_EQ(aes._encryptBlockInit(_MECHANISM_PARAM{CKM_AES_ECB, 0, nullptr}), 0u);
    EXPECT_EQ(run(aes, true, data), openssl(EVP_aes_128_ecb(), aesValue, {}, data, true));

    // CBC across two calls: the card keeps the chain.
    Bytes iv(16, 0xA5);
    // OpenSSL does all 48 bytes at once, while the card gets 16 and then 32 without a new init.
    // Had the second call started from the iv again, the second block would differ.
    const Bytes expected = openssl(EVP_aes_128_cbc(), aesValue, iv, data, true);
    ASSERT_EQ(aes._encryptBlockInit(_MECHANISM_PARAM{CKM_AES_CBC, 16, iv.data()}), 0u);
    Bytes first = run(aes, true, Bytes(data.begin(), data.begin() + 16));
    Bytes rest = run(aes, true, Bytes(data.begin() + 16, data.end()));
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, expected);
    ASSERT_EQ(aes._decryptBlockInit(_MECHANISM_PARAM{CKM_AES_CBC, 16, iv.data()}), 0u);
    EXPECT_EQ(run(aes, false, expected), data);

    // Three-key triple DES over two chained pieces and no last one.
    const Bytes desValue = velkatest::fromHex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
    CSorvanV3DESKey des3(&bench.module);
    import(des3, desValue, 192, 0x0D, false);
    // 62 whole DES blocks, as no padding is added.
    Bytes long496(496, 0x5C);
    Bytes desIv(8, 0x3C);
    ASSERT_EQ(des3._encryptBlockInit(_MECHANISM_PARAM{CKM_DES3_CBC, 8, desIv.data()}), 0u);
    EXPECT_EQ(run(des3, true, long496), openssl(EVP_des_ede3_cbc(), desValue, desIv, long496, true));

    // Single DES is triple DES with three equal keys.
    const Bytes single = velkatest::fromHex("133457799BBCDFF1");
    CSorvanV3DESKey des(&bench.module);
    import(des, single, 64, 0x0E, false);
    // Triple DES enciphers, deciphers and enciphers again; with equal keys the first two steps
    // cancel out and single DES is left.
    Bytes kkk = single;
    kkk.insert(kkk.end(), single.begin(), single.end());
    kkk.insert(kkk.end(), single.begin(), single.end());
    ASSERT_EQ(des._encryptBlockInit(_MECHANISM_PARAM{CKM_DES_ECB, 0, nullptr}), 0u);
    const Bytes block = velkatest::fromHex("0123456789ABCDEF");
    EXPECT_EQ(run(des, true, block), openssl(EVP_des_ede3_ecb(), kkk, {}, block, true));
}

TEST(SorvanV3CardSecretKeys, APrivateKeyWaitsForTheUserPin)
{
    // The user PIN in clear: this bench opens no secure channel.
    CSorvanBench bench(CSorvanV3Card::Options(), "transport", false);
    CSorvanV3AESKey aes(&bench.module);
    import(aes, Bytes(16, 0x42), 128, 0x0F, true);
    // Preparing the key is allowed before the PIN; only the operation itself is refused. After
    // authenticatePin the same call succeeds without a second init, so the refusal must not
    // discard the environment.
    ASSERT_EQ(aes._encryptBlockInit(_MECHANISM_PARAM{CKM_AES_ECB, 0, nullptr}), 0u);
    Bytes data(16, 0x01), out(16);
    EXPECT_EQ(aes._encryptBlock(data.data(), out.data(), 16),
              static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    PinHolder pin("1234");
    ASSERT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
    EXPECT_EQ(aes._encryptBlock(data.data(), out.data(), 16), 0u);
}

} // namespace
