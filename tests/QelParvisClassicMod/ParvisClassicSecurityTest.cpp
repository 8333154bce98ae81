// Parvis Classic security environment and cryptographic commands on the
// virtual card: the environment, raw RSA decipherment in one command or a
// chain of two links (under one secure-messaging session), the output
// capacity, and the DES computations against OpenSSL.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "ParvisTestSupport.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "cards/common/SmCardCrypto.h"
#include "objects/CFakeReader.h"

namespace
{

using namespace parvistest;
using velkatest::fromHex;

// The reference serves twice: as the index under which the description stores the key, and as the
// byte in the key reference object that the module sends.
const unsigned char kRsaKey = 0x01;
const unsigned char kDesKey = 0x0C;

struct RsaKeyPair
{
    explicit RsaKeyPair(unsigned int bits) : key(EVP_RSA_gen(bits))
    {
        modulus = number(OSSL_PKEY_PARAM_RSA_N);
        exponent = number(OSSL_PKEY_PARAM_RSA_D);
    }
    // The pair owns the OpenSSL key and frees it here. Pass it by reference, since a copy would
    // hold the same pointer and free it a second time.
    ~RsaKeyPair() { EVP_PKEY_free(key); }
    Bytes number(const char* name) const
    {
        // The pointer must be null on entry so that OpenSSL allocates the number; it then belongs
        // to this method, which wipes and frees it.
        BIGNUM* value = nullptr;
        EVP_PKEY_get_bn_param(key, name, &value);
        // Leading zero bytes are not counted, so the private exponent can come out shorter than
        // the modulus.
        Bytes out(static_cast<size_t>(BN_num_bytes(value)));
        BN_bn2bin(value, out.data());
        BN_clear_free(value);
        return out;
    }
    // OpenSSL's raw public operation and private one.
    Bytes apply(const Bytes& in, bool encrypt) const
    {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
        size_t length = modulus.size();
        Bytes out(length);
        if (encrypt)
        {
            EVP_PKEY_encrypt_init(context);
            // Without padding the input must be as long as the modulus and smaller in value. The
            // messages in these tests start with a 00 byte for that reason.
            EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING);
            EVP_PKEY_encrypt(context, out.data(), &length, in.data(), in.size());
        }
        else
        {
            EVP_PKEY_decrypt_init(context);
            EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING);
            EVP_PKEY_decrypt(context, out.data(), &length, in.data(), in.size());
        }
        EVP_PKEY_CTX_free(context);
        out.resize(length);
        return out;
    }
    EVP_PKEY* key;
    Bytes modulus, exponent;
};

// The description comes by value, so the caller's copy stays as it was, and a plain or a secure
// messaging card can be given the same keys.
ParvisClassicCardDescription withKeys(ParvisClassicCardDescription description, const RsaKeyPair& rsa)
{
    description.rsaKeys[kRsaKey] = {rsa.modulus, rsa.exponent};
    description.desKeys[kDesKey] = fromHex("0123456789ABCDEF FEDCBA9876543210");
    return description;
}

// An ASSERT needs a function that returns nothing. A failure here ends only this helper, and the
// calling test goes on.
void login(CParvisBench& bench)
{
    PinHolder pin("1234");
    ASSERT_EQ(bench.module.authenticatePin(L"user", &pin, 4, nullptr), 0u);
}

// On success the plain text is returned. On failure the result is two bytes with the length the
// module reported, high byte first, so 128 comes back as 00 80.
Bytes decipher(CParvisBench& bench, const Bytes& cryptogram, unsigned int& result, unsigned int room = 512)
{
    Bytes out(room);
    unsigned char* buffer = out.data();
    unsigned int length = room;
    // The module takes a pointer to bytes it may change, so it gets a copy and the caller's
    // cryptogram can be used again.
    Bytes input(cryptogram);
    result =
        bench.module._rsadecipher(input.data(), static_cast<unsigned int>(input.size()), &buffer, &length);
    out.resize(result == 0 ? length : 0);
    if (result != 0)
        out.push_back(static_cast<unsigned char>(length >> 8)),
            out.push_back(static_cast<unsigned char>(length));
    return out;
}

TEST(ParvisClassicSecurity, TheEnvironmentIsRestoredThenTheKeySet)
{
    RsaKeyPair rsa(1024);
    CParvisBench bench(withKeys(ParvisClassicCardDescription(), rsa));
    EXPECT_EQ(bench.module._initsign(kRsaKey, CLASSIC_SIGNATURE_RSA), 0u);
    // B6 in the second command names the signature template and B8, further down, the decipherment
    // one. The data 83 01 01 is a key reference of one byte, 01.
    EXPECT_EQ(bench.commands(), (std::vector<std::string>{"0022F30300", "0022F1B603830101"}));
    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module._initdecipher(kRsaKey, CLASSIC_ENCRYPTION_RSA, nullptr), 0u);
    EXPECT_EQ(bench.commands(), (std::vector<std::string>{"0022F30300", "0022F1B803830101"}));
    // No key is stored under 77, so the card refuses the reference, and the module reports that as
    // a file not found.
    EXPECT_EQ(bench.module._initdecipher(0x77, CLASSIC_ENCRYPTION_RSA, nullptr),
              static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND));

    // The component writes of other cards send nothing here.
    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module._updatePublicKeyComponent(0x81, CBuffer(0)), 0u);
    EXPECT_EQ(bench.module._updatePrivateKeyComponent(0x82, CBuffer(0)), 0u);
    EXPECT_TRUE(bench.reader.sent.empty());
}

TEST(ParvisClassicSecurity, RsaDecipherInOneCommandOrTwoLinks)
{
    RsaKeyPair small(1024);
    CParvisBench plain(withKeys(ParvisClassicCardDescription(), small));
    const Bytes message128 = smcard::cat({Bytes{0x00, 0x02}, Bytes(126, 0x5A)});
    const Bytes cryptogram128 = small.apply(message128, true);
    unsigned int result = 0;
    ASSERT_EQ(plain.module._initdecipher(kRsaKey, CLASSIC_ENCRYPTION_RSA, nullptr), 0u);
    // The environment may be set before the login, but the key's use is refused until the PIN is
    // verified. Two bytes are the helper's sign of failure.
    EXPECT_EQ(decipher(plain, cryptogram128, result).size(), 2u);
    EXPECT_EQ(result, static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    login(plain);
    plain.reader.clearExchanges();
    // The environment set before the login still holds, so the same cryptogram now goes through
    // without a new setting.
    EXPECT_EQ(decipher(plain, cryptogram128, result), message128);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(plain.commands().size(), 1u);
    // The last byte, 80, is the cryptogram's 128 bytes. They go alone, with no indicator byte
    // before them.
    EXPECT_EQ(plain.commands()[0].substr(0, 10), "002A808680");
    // A buffer too small for the answer: nothing copied, the needed length told.
    EXPECT_EQ(decipher(plain, cryptogram128, result, 100), (Bytes{0x00, 0x80}));
    EXPECT_EQ(result, static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));

    RsaKeyPair large(2048);
    CParvisBench chained(withKeys(ParvisClassicCardDescription(), large));
    login(chained);
    ASSERT_EQ(chained.module._initdecipher(kRsaKey, CLASSIC_ENCRYPTION_RSA, nullptr), 0u);
    const Bytes cryptogram256 = large.apply(smcard::cat({Bytes{0x00, 0x02}, Bytes(254, 0xA5)}), true);
    chained.reader.clearExchanges();
    // The expected value is OpenSSL's own private operation on the same cryptogram, so the card's
    // answer is compared with an independent result.
    EXPECT_EQ(decipher(chained, cryptogram256, result), large.apply(cryptogram256, false));
    ASSERT_EQ(chained.commands().size(), 2u);
    // 256 bytes are one more than a short command carries. E4 is 228 and 1C is 28, which add up to
    // 256; class 10 marks the first link as not the last.
    EXPECT_EQ(chained.commands()[0].substr(0, 10), "102A8086E4");
    EXPECT_EQ(chained.commands()[1].substr(0, 10), "002A80861C");

    // Under secure messaging: both links protected, in one session.
    CParvisBench secured(withKeys(ParvisClassicCardDescription::secureMessaging(), large));
    CK_TOKEN_INFO info{};
    // The keys have to be loaded before the login, because on this card the PIN itself travels
    // protected.
    secured.module.getTokenInfo(&info, 0);
    login(secured);
    ASSERT_EQ(secured.module._initdecipher(kRsaKey, CLASSIC_ENCRYPTION_RSA, nullptr), 0u);
    secured.reader.clearExchanges();
    EXPECT_EQ(decipher(secured, cryptogram256, result), large.apply(cryptogram256, false));
    EXPECT_EQ(result, 0u);
    // The 256-byte answer came in parts, the rest fetched in the command's class.
    EXPECT_EQ(secured.sentWith("0CC00000").size(), 1u);
    // One challenge for two links: the second link is sent under the session the first one opened.
    // A second challenge would mean that the session had been started anew.
    EXPECT_EQ(secured.sentWith("0084000008").size(), 1u);
    // Class 1C joins the chaining bit 10 with the secure messaging bits 0C. The last link drops
    // the chaining bit and keeps the protection.
    EXPECT_EQ(secured.sentWith("1C2A8086").size(), 1u);
    EXPECT_EQ(secured.sentWith("0C2A8086").size(), 1u);
    EXPECT_TRUE(secured.sentWith("002A8086").empty());
}

TEST(ParvisClassicSecurity, ASignatureCopiesTheCardsAnswerWithinTheRoomGiven)
{
    CParvisClassicCardModule module;
    CFakeReader reader;
    module.setReader(&reader);
    CAPDUResponse signature;
    const Bytes value(128, 0x3C);
    signature.SetBuffer(const_cast<unsigned char*>(value.data()), 128);
    signature.SetStatus(0x9000);
    reader.queueResponse(signature);
    Bytes digestInfo = fromHex("3021300906052B0E03021A05000414");
    // The 15 bytes above are the DigestInfo head for a 20-byte SHA-1 digest. Filling up to 35
    // bytes puts a dummy digest behind it.
    digestInfo.resize(35, 0x77);
    Bytes out(128);
    unsigned char* buffer = out.data();
    unsigned int length = 128;
    EXPECT_EQ(module._sign(digestInfo.data(), 35, &buffer, &length), 0u);
    EXPECT_EQ(out, value);
    EXPECT_EQ(length, 128u);
    CAPDUCommand sent(reader.commands().back());
    const Bytes bytes(sent.GetLPBYTE(), sent.GetLPBYTE() + sent.GetLength());
    // 23 is 35, the whole DigestInfo. The closing zero byte checked next asks for the longest
    // answer a short command can return.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), fromHex("002A9E9A23"));
    EXPECT_EQ(bytes.back(), 0x00);

    reader.queueResponse(signature);
    // Half the room needed. The call must fail and still set the length to 128, so that the caller
    // can come back with a large enough buffer.
    length = 64;
    EXPECT_EQ(module._sign(digestInfo.data(), 35, &buffer, &length),
              static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 128u);
    // The reader is destroyed before the module, so the module must not keep its pointer.
    module.setReader(nullptr);
}

TEST(ParvisClassicSecurity, DesComputationsEqualOpenSsl)
{
    RsaKeyPair rsa(1024);
    CParvisBench bench(withKeys(ParvisClassicCardDescription(), rsa));
    const Bytes key = fromHex("0123456789ABCDEF FEDCBA9876543210");
    ASSERT_EQ(bench.module._initdecipher(kDesKey, CLASSIC_ENCRYPTION_DES_CBC, nullptr), 0u);
    const Bytes data = fromHex("00112233445566778899AABBCCDDEEFF");
    // 16 bytes are already whole blocks, so the padding adds a full one and the result has 24
    // bytes.
    const Bytes expected = smcard::desCbc(key, smcard::pad(data), true);
    ASSERT_EQ(expected.size(), 24u);

    CBuffer input(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
    CBuffer output(0);
    EXPECT_EQ(bench.module._DESCBCEncipher(input, output), 0u);
    EXPECT_EQ(bytesOf(output), expected);
    EXPECT_EQ(bench.module._ComputeSignatureDESCBC(input, output), 0u);
    // The signature is the same cryptogram with a 01 byte in front, the padding indicator of the
    // card's answer, which the enciphering call strips.
    EXPECT_EQ(bytesOf(output), smcard::cat({Bytes{0x01}, expected}));

    bench.reader.clearExchanges();
    EXPECT_EQ(bench.module._DESCBCDecipher(input, output), 0u);
    // 11 is 17: one 00 byte and the 16 bytes of cryptogram. Unlike the RSA command, this one has a
    // byte before its data.
    EXPECT_EQ(bench.commands().back().substr(0, 12), "002A80861100");
    EXPECT_EQ(bytesOf(output), smcard::desCbc(key, data, false));
    CBuffer cryptogram(const_cast<unsigned char*>(expected.data()), 24);
    EXPECT_EQ(bench.module._DESCBCDecipher(cryptogram, output), 0u);
    // Deciphering returns the padding with the data, 24 bytes for the 16 that were enciphered, so
    // taking it off is left to the caller.
    EXPECT_EQ(bytesOf(output), smcard::pad(data));

    // Longer inputs than one command holds are refused.
    const Bytes tooLong(248, 0x11);
    // 248 bytes pad to 256, one more than the length byte of a short command can tell.
    CBuffer big(const_cast<unsigned char*>(tooLong.data()), 248);
    EXPECT_EQ(bench.module._DESCBCEncipher(big, output),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
    // 247 bytes are 30 blocks and 7 bytes, so they are not a whole CBC cryptogram either.
    CBuffer big247(const_cast<unsigned char*>(tooLong.data()), 247);
    EXPECT_EQ(bench.module._DESCBCDecipher(big247, output),
              static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER));
}

} // namespace
