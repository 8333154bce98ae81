/*
 * Checks the HMAC class against published RFC vectors and against OpenSSL. Most checks go through
 * one helper, which builds a keyed MAC over a hash chosen by identifier and returns the result as
 * hex, so tests can compare plain strings. The order of calls is a reset with the key, one or more
 * inserts, then compute. Other tests pin down how keys longer than a block are treated, what
 * rekeying does to a running message, and that a hash lent by the caller stays usable afterwards.
 */
#include "CryptoTestUtil.h"

#include "Toolbox/crypto/hash/CHMac.h"
#include "Toolbox/crypto/hash/HashBase.h"
#include "Toolbox/crypto/hash/HashOids.h"
#include "Toolbox/crypto/hash/MD5.h"
#include "Toolbox/crypto/hash/SHA1.h"
#include "Toolbox/crypto/hash/SHA256.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <memory>
#include <string>

using namespace cryptotest;

namespace
{

// Computes one MAC in a single pass with a new object per call, so no state carries over between
// comparisons. The hash factory returns null for an unknown identifier, so pass one that it knows.
std::string hmac(const char* oid, const Bytes& key, const Bytes& data)
{
    Algos::CHMac mac(Algos::CHash::getInstance(oid));
    mac.reset(key.data(), static_cast<long>(key.size()));
    mac.insert(data.data(), static_cast<long>(data.size()));
    // 64 bytes fit the longest digest used here, SHA-512. compute returns the real length, which
    // limits the hex text: 16 bytes give 32 digits for MD5.
    unsigned char out[64];
    long n = mac.compute(reinterpret_cast<char*>(out));
    return toHex(out, static_cast<size_t>(n));
}

// One known-answer row: hash identifier, key, message and the expected MAC in lowercase hex, the
// same case that toHex writes.
struct Case
{
    const char* oid;
    Bytes key;
    Bytes data;
    const char* mac; // a shorter text checks a truncated MAC
};

// Makes n copies of b. The container takes the count first, the reverse of this helper's
// parameters.
Bytes rep(unsigned char b, size_t n)
{
    return Bytes(n, b);
}

// Builds the RFC test key that counts up from 0x01 to 0x19, which is 25 bytes.
Bytes key0119()
{
    Bytes k;
    for (unsigned char i = 1; i <= 25; ++i)
        k.push_back(i);
    return k;
}

const std::string kLargeKey = "Test Using Larger Than Block-Size Key - Hash Key First";
const std::string kLargeKeyData = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
const std::string kLargeData4231 = "This is a test using a larger than block-size key and a larger than "
                                   "block-size data. The key needs to be "
                                   "hashed before being used by the HMAC algorithm.";

// Known answers for five hashes. The 80-byte keys exceed the 64-byte block of MD5 and SHA-1, and
// the 131-byte keys exceed even the 128-byte block of SHA-384 and SHA-512, so those rows take the
// path that hashes the key first.
TEST(HMac, Rfc2202AndRfc4231)
{
    const char* md5 = Algos::pkiMD5;
    const char* sha1 = Algos::oiwsec_sha1;
    const char* s256 = Algos::SHA_256;
    const char* s384 = Algos::SHA_384;
    const char* s512 = Algos::SHA_512;
    const Case cases[] = {
        // RFC 2202
        {md5, rep(0x0b, 16), text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {md5, text("Jefe"), text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {md5, rep(0xaa, 16), rep(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {md5, key0119(), rep(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        {md5, rep(0x0c, 16), text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {md5, rep(0xaa, 80), text(kLargeKey), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {md5, rep(0xaa, 80), text(kLargeKeyData), "6f630fad67cda0ee1fb1f562db3aa53e"},
        {sha1, rep(0x0b, 20), text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {sha1, text("Jefe"), text("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {sha1, rep(0xaa, 20), rep(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {sha1, key0119(), rep(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {sha1, rep(0x0c, 20), text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {sha1, rep(0xaa, 80), text(kLargeKey), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {sha1, rep(0xaa, 80), text(kLargeKeyData), "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // RFC 4231
        {s256, rep(0x0b, 20), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {s256, text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {s256, rep(0xaa, 20), rep(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {s256, key0119(), rep(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {s256, rep(0x0c, 20), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {s256, rep(0xaa, 131), text(kLargeKey),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {s256, rep(0xaa, 131), text(kLargeData4231),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {s384, rep(0x0b, 20), text("Hi There"),
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {s384, text("Jefe"), text("what do ya want for nothing?"),
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
        {s384, rep(0xaa, 20), rep(0xdd, 50),
         "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
        {s384, key0119(), rep(0xcd, 50),
         "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
        {s384, rep(0xaa, 131), text(kLargeKey),
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {s384, rep(0xaa, 131), text(kLargeData4231),
         "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
        {s512, rep(0x0b, 20), text("Hi There"),
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
         "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
        {s512, text("Jefe"), text("what do ya want for nothing?"),
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        {s512, rep(0xaa, 20), rep(0xdd, 50),
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
         "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
        {s512, key0119(), rep(0xcd, 50),
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
         "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
        {s512, rep(0xaa, 131), text(kLargeKey),
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
         "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
        {s512, rep(0xaa, 131), text(kLargeData4231),
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
         "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    };
    for (const Case& c : cases)
    {
        std::string got = hmac(c.oid, c.key, c.data);
        std::string want = c.mac;
        // Compares just as many digits as the row supplies. The SHA-256 truncation row has 32
        // digits, so 16 of the 32 MAC bytes are checked. A result shorter than expected still
        // fails, because substr then returns the whole short text. The failure message shows at
        // most the first 8 key bytes.
        EXPECT_EQ(got.substr(0, want.size()), want) << c.oid << " key " << toHex(c.key).substr(0, 16);
    }
}

// HMAC replaces a key longer than the block by its digest. The test proves both sides of that
// limit: a key of block + 1 bytes must match its digest used as key, and a key of exactly one
// block must not.
TEST(HMac, LongKeyActsAsItsDigest)
{
    const char* oids[] = {Algos::pkiMD5, Algos::oiwsec_sha1, Algos::SHA_256, Algos::SHA_512};
    for (const char* oid : oids)
    {
        std::unique_ptr<Algos::CHash> h(Algos::CHash::getInstance(oid));
        long block = h->blockSize();
        Bytes data = pattern(77, 3);
        // One byte over the block is hashed; exactly the block is taken as it is.
        Bytes longKey = pattern(static_cast<size_t>(block + 1), 5);
        // Reused for both keys below; n gives the number of valid bytes after each process call.
        unsigned char digest[64];
        long n = h->process(longKey.data(), static_cast<long>(longKey.size()), digest);
        EXPECT_EQ(hmac(oid, longKey, data), hmac(oid, Bytes(digest, digest + n), data)) << oid;

        Bytes blockKey = pattern(static_cast<size_t>(block), 6);
        n = h->process(blockKey.data(), static_cast<long>(blockKey.size()), digest);
        // If the limit were tested with "greater or equal", a key of one full block would be
        // hashed too and these two MACs would be equal.
        EXPECT_NE(hmac(oid, blockKey, data), hmac(oid, Bytes(digest, digest + n), data)) << oid;
        unsigned char ref[64];
        unsigned int refLen = 0;
        // Picks the OpenSSL counterpart from the sizes. A 128-byte block means SHA-512, as SHA-384
        // is not in the list; otherwise a digest length of 16 means MD5, 20 means SHA-1, and the
        // rest is SHA-256. Adding a hash with the same sizes as one of these would need another
        // way to choose.
        const EVP_MD* md =
            block == 128 ? EVP_sha512() : (n == 16 ? EVP_md5() : (n == 20 ? EVP_sha1() : EVP_sha256()));
        HMAC(md, blockKey.data(), static_cast<int>(blockKey.size()), data.data(), data.size(), ref, &refLen);
        EXPECT_EQ(hmac(oid, blockKey, data), toHex(ref, refLen)) << oid;
    }
}

// Follows one MAC object through several keys and messages, and checks that its size, block size,
// type and identifier are those of the hash inside it.
TEST(HMac, RekeyStartsAFreshMessageAndPresentsTheInnerHash)
{
    // Declared outside the inner scope so that it is still alive once the MAC has been destroyed.
    Algos::SHA256 inner;
    {
        Algos::CHMac mac(inner);
        EXPECT_EQ(mac.size(), 32);
        EXPECT_EQ(mac.blockSize(), 64);
        EXPECT_EQ(mac.getType(), inner.getType());
        EXPECT_STREQ(mac.getOID(), Algos::SHA_256);

        unsigned char first[32], second[32];
        mac.reset("Jefe");
        mac.insert("what do ya want for nothing?");
        mac.compute(reinterpret_cast<char*>(first));
        // Setting the same key again must drop the finished message. The text is now inserted in
        // two pieces, which must give the same MAC as one insert.
        mac.reset("Jefe");
        mac.insert("what do ya want ");
        mac.insert("for nothing?");
        mac.compute(reinterpret_cast<char*>(second));
        EXPECT_EQ(toHex(first, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
        EXPECT_EQ(toHex(second, 32), toHex(first, 32));

        // A null text key keeps the current key and message.
        mac.reset("Jefe");
        mac.insert("what do ya want ");
        // The cast gives the null a type, so that the text overload of reset is chosen. The reset
        // falls between two pieces of one message, so a lost key or a lost first piece would
        // change the MAC.
        mac.reset(static_cast<const char*>(nullptr));
        mac.insert("for nothing?");
        mac.compute(reinterpret_cast<char*>(second));
        EXPECT_EQ(toHex(second, 32), toHex(first, 32));

        // The keyless reset is the empty key.
        mac.reset();
        mac.insert("abc");
        mac.compute(reinterpret_cast<char*>(first));
        // An empty Bytes passes length 0 through the overload with a pointer and a length, so both
        // ways of giving an empty key are compared.
        EXPECT_EQ(hmac(Algos::SHA_256, Bytes(), text("abc")), toHex(first, 32));
    }
    // The borrowed hash outlives the HMAC and still works.
    unsigned char out[32];
    // process starts with a reset of its own, so whatever the MAC left in the hash does not reach
    // this digest.
    inner.process(reinterpret_cast<const unsigned char*>("abc"), 3, out);
    EXPECT_EQ(toHex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Compares with OpenSSL over a grid of key and data lengths, once with a 128-byte block (SHA-384)
// and once with a 64-byte block (SHA-1). Keys of 63, 64 and 65 bytes surround the SHA-1 limit, and
// 128 and 129 the SHA-384 one.
TEST(HMac, AgreesWithOpenSslOverLengths)
{
    for (size_t keyLen : {0, 1, 20, 63, 64, 65, 128, 129, 200})
    {
        for (size_t dataLen : {0, 1, 55, 64, 119, 1000})
        {
            // Different seeds keep the key from being a prefix of the data, or the reverse, which
            // could hide a mix-up of the two.
            Bytes key = pattern(keyLen, 11);
            Bytes data = pattern(dataLen, 12);
            // OpenSSL refuses a null key pointer even for an empty key.
            static const unsigned char none = 0;
            const unsigned char* k = key.empty() ? &none : key.data();
            unsigned char ref[64];
            unsigned int refLen = 0;
            // HMAC sets refLen to 48 here and to 20 in the SHA-1 call below, which overwrites the
            // start of ref. Each comparison therefore has to come before the next call.
            HMAC(EVP_sha384(), k, static_cast<int>(key.size()), data.data(), data.size(), ref, &refLen);
            EXPECT_EQ(hmac(Algos::SHA_384, key, data), toHex(ref, refLen)) << keyLen << "/" << dataLen;
            HMAC(EVP_sha1(), k, static_cast<int>(key.size()), data.data(), data.size(), ref, &refLen);
            EXPECT_EQ(hmac(Algos::oiwsec_sha1, key, data), toHex(ref, refLen)) << keyLen << "/" << dataLen;
        }
    }
}

} // namespace
