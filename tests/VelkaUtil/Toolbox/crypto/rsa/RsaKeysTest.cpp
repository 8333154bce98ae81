/*
 * Checks RSA key generation, raw private and public operations, signing, recovery, key identifiers
 * and key pair ownership, with libcrypto as the independent reference. The RsaGenerated tests
 * share one 2048-bit pair that is built once before the first of them, so they must leave it
 * unchanged. The other tests build small pairs of their own or import keys that libcrypto
 * generated. Randomness comes in through two Random subclasses: one passes on libcrypto's bytes,
 * the other replays chosen bytes first, which lets a test steer the prime search into a rare case.
 */
#include "RsaTestSupport.h"

#include <openssl/sha.h>

#include <chrono>

#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/exceptions/CKeyNotInitialized.h"
#include "Toolbox/crypto/random/Random.h"
#include "Toolbox/crypto/rsa/RSAKeyPair.h"

using namespace Algos;
using namespace rsatest;

namespace
{

// Replays a fixed byte pattern first, then libcrypto's generator.
class ScriptedRandom : public Random
{
public:
    explicit ScriptedRandom(Bytes script) : m_script(std::move(script)) {}
    unsigned char getByte() override
    {
        // Counts scripted and generated bytes alike, so a count above the script's length proves
        // that the script ran out and real random bytes followed.
        ++m_used;
        if (m_next < m_script.size())
            return m_script[m_next++];
        unsigned char b;
        RAND_bytes(&b, 1);
        return b;
    }
    size_t used() const { return m_used; }

private:
    Bytes m_script;
    size_t m_next = 0;
    size_t m_used = 0;
};

class SystemRandom : public Random
{
public:
    unsigned char getByte() override
    {
        unsigned char b;
        RAND_bytes(&b, 1);
        return b;
    }
};

// BitCount equal to bits means the top bit, bits - 1, is set, and GetBit then looks at the one
// below it. With both bits set a k-bit prime is at least 3/4 of 2^k, so the product of two is at
// least 9/16 of 2^2k and has exactly 2k bits. With the top bit alone the product could come out
// one bit short.
bool topTwoBitsSet(const BigInteger& v, unsigned int bits)
{
    return v.BitCount() == bits && v.GetBit(bits - 2) == 1;
}

class RsaGenerated : public ::testing::Test
{
protected:
    // Runs once for the whole suite, because finding two 1024-bit primes is too slow to repeat for
    // each test. The pair lives in a static pointer until TearDownTestSuite deletes it.
    static void SetUpTestSuite()
    {
        pair2048 = new RSAKeyPair(2048);
        SystemRandom rng;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(pair2048->generate(rng));
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("2048-bit key generated in %.0f ms\n",
                    std::chrono::duration<double, std::milli>(took).count());
    }
    static void TearDownTestSuite()
    {
        delete pair2048;
        pair2048 = nullptr;
    }
    // The pair hands out base class pointers, and the cast gives the tests the RSA fields. The
    // references point into the shared pair and end with it.
    static RSAPrivateKey& priv() { return *static_cast<RSAPrivateKey*>(pair2048->getPrivateKey()); }
    static RSAPublicKey& pub() { return *static_cast<RSAPublicKey*>(pair2048->getPublicKey()); }
    static RSAKeyPair* pair2048;
};

RSAKeyPair* RsaGenerated::pair2048 = nullptr;

TEST_F(RsaGenerated, ShapeAndLibcryptoCheck)
{
    ASSERT_TRUE(pair2048->isInitialized());
    EXPECT_EQ(2048, pair2048->getSize());
    EXPECT_EQ(2048u, priv().n.BitCount());
    EXPECT_EQ(2048u, priv().modulusBits);
    EXPECT_EQ(2048, priv().getSize());
    EXPECT_TRUE(priv().p.Compare(priv().q) > 0);
    EXPECT_TRUE(topTwoBitsSet(priv().p, 1024));
    EXPECT_TRUE(topTwoBitsSet(priv().q, 1024));
    // generate was called without an exponent, so this pins the default.
    EXPECT_EQ(BigInteger(65537u), priv().e);
    EXPECT_TRUE(priv().isCrt());
    EXPECT_EQ(priv().n, pub().n);
    EXPECT_EQ(priv().e, pub().e);
    EXPECT_EQ(CryptoString("RSA"), pair2048->getType());
    EXPECT_STREQ("1.2.840.113549.1.1.1", priv().getAlgorithm());

    // Every component is handed to libcrypto, whose check looks at how they fit together. A wrong
    // d, dP, dQ or qInv shows up here even where the field checks above pass.
    Pkey ossl = opensslOf(priv());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, ossl.get(), nullptr);
    EXPECT_EQ(1, EVP_PKEY_check(ctx));
    EVP_PKEY_CTX_free(ctx);
}

TEST_F(RsaGenerated, CrtAndExponentFormsAgree)
{
    // A key made from n and d alone has no primes, so its process can't take the CRT path and
    // serves as the reference for it.
    RSAPrivateKey plain(priv().n, priv().d);
    EXPECT_FALSE(plain.isCrt());
    Pkey ossl = opensslOf(priv());
    const BigInteger nMinus1 = priv().n.Minus(BigInteger(1u));
    // The ends of the input range: 0 and 1 map to themselves, and n - 1 does too, since it is -1
    // modulo n and d is odd.
    std::vector<BigInteger> xs = {BigInteger(0u), BigInteger(1u), BigInteger(2u), nMinus1};
    for (int i = 0; i < 4; ++i)
    {
        Bytes r = randomBytes(256);
        // Clearing the top bit keeps the number below 2^2047, and so below the 2048-bit n. Without
        // it a random block could be at or above n, which process refuses.
        r[0] &= 0x7F;
        xs.push_back(BigInteger(r.data(), 256));
    }
    for (const BigInteger& x : xs)
    {
        const BigInteger crt = priv().process(x);
        EXPECT_EQ(crt, plain.process(x));
        EXPECT_EQ(x, pub().process(crt));

        // libcrypto's raw private operation gives the same number.
        ByteArray in(64, 32);
        x.GetBytes(in);
        Bytes block(256, 0);
        // Right-aligns the big-endian bytes in a block of the modulus length, as unpadded RSA
        // expects: 2 becomes 255 zero bytes and then 02.
        std::copy(in.getData(), in.getData() + in.getLength(), block.end() - in.getLength());
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, ossl.get(), nullptr);
        ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx));
        ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING));
        Bytes out(256);
        // Holds the room in out on entry and the number of bytes written on return.
        size_t len = out.size();
        ASSERT_EQ(1, EVP_PKEY_decrypt(ctx, out.data(), &len, block.data(), block.size()));
        EVP_PKEY_CTX_free(ctx);
        EXPECT_EQ(crt, BigInteger(out.data(), (unsigned int)len));
    }
}

TEST_F(RsaGenerated, RawOperationsAtTheirLimits)
{
    // Inputs run from 0 to n - 1, so n is the first value refused and n - 1 the last one taken.
    EXPECT_THROW(priv().process(priv().n), CInvalidDataValue);
    EXPECT_THROW(pub().process(priv().n), CInvalidDataValue);
    EXPECT_NO_THROW(priv().process(priv().n.Minus(BigInteger(1u))));

    // Leading zero bytes do not count against the modulus length when signing...
    Bytes padded(8, 0);
    Bytes value = randomBytes(250);
    // A first byte that isn't zero fixes the value at 250 significant bytes. With the 8 zero bytes
    // in front the input is 258 bytes, over the 256 of the modulus, though the number itself is
    // well below n.
    value[0] = 0x01;
    padded.insert(padded.end(), value.begin(), value.end());
    ASSERT_GT(padded.size(), 256u);
    ByteArray sig(64, 32);
    EXPECT_NO_THROW(priv().sign(arr(padded), sig));
    // ...but do when verifying.
    EXPECT_THROW(pub().verify(arr(padded), sig), Key::CInvalidDataSize);
    // 257 bytes with no leading zero to drop, so sign has to refuse this one.
    const Bytes tooLong(257, 0x01);
    EXPECT_THROW(priv().sign(arr(tooLong), sig), Key::CInvalidDataSize);

    // A result with leading zeros comes back shorter than the modulus.
    ByteArray small(64, 32);
    pub().recover(arr(Bytes{0x00, 0x05}), small); // 5^e mod n
    ByteArray back(64, 32);
    // Signing undoes the public operation, 5^(e*d) mod n = 5, and the result is the single byte 05
    // rather than a block padded to 256 bytes.
    ASSERT_EQ(1, priv().sign(small, back));
    EXPECT_EQ(Bytes{0x05}, vec(back));
    ByteArray sigOf5(64, 32);
    priv().sign(arr(Bytes{0x05}), sigOf5);
    // The recovered value is compared as a number: 00 00 05 matches the signature of 05, while 06
    // doesn't.
    EXPECT_TRUE(pub().verify(arr(Bytes{0x00, 0x00, 0x05}), sigOf5));
    EXPECT_FALSE(pub().verify(arr(Bytes{0x06}), sigOf5));
}

TEST_F(RsaGenerated, KeyIdentifiers)
{
    // Both halves give the same identifier because it depends on the modulus alone. It is the
    // SHA-1 of the modulus written as a signed big-endian integer, here 257 bytes.
    const ByteArray id = priv().getID();
    ASSERT_EQ(20, id.getLength());
    EXPECT_EQ(id, pub().getID());

    // The modulus has its top bit set, so the digest covers a leading 00.
    ByteArray n(64, 32);
    priv().n.GetBytes(n);
    Bytes signedN = {0x00};
    signedN.insert(signedN.end(), n.getData(), n.getData() + n.getLength());
    unsigned char expected[20];
    SHA1(signedN.data(), signedN.size(), expected);
    EXPECT_EQ(Bytes(expected, expected + 20), vec(id));

    // A key that has only a size has no modulus to hash, so its identifier is empty. A key made
    // from n and d doesn't know e, so it can't supply a public key.
    EXPECT_EQ(0, RSAPrivateKey(2048).getID().getLength());
    EXPECT_EQ(nullptr, RSAPrivateKey(priv().n, priv().d).getPublicKey());
}

TEST(RsaGenerate, RoundsTheSizeUp)
{
    RSAKeyPair pair(1000);
    SystemRandom rng;
    // With exponent 3 a prime p fits only if p - 1 is no multiple of 3, so the search has to pass
    // over about half of the primes it meets.
    ASSERT_TRUE(pair.generate(rng, BigInteger(3u)));
    EXPECT_EQ(1024, pair.getSize());
    RSAPrivateKey* k = static_cast<RSAPrivateKey*>(pair.getPrivateKey());
    EXPECT_EQ(1024u, k->n.BitCount());
    EXPECT_TRUE(topTwoBitsSet(k->p, 512));
    EXPECT_TRUE(topTwoBitsSet(k->q, 512));
    const BigInteger x(0x12345u);
    EXPECT_EQ(x, static_cast<RSAPublicKey*>(pair.getPublicKey())->process(k->process(x)));
}

TEST(RsaGenerate, UnusableExponentsAreRefusedAtOnce)
{
    SystemRandom rng;
    // Too long for the size: false, and the pair keeps the keys it had.
    RSAKeyPair pair(64);
    ASSERT_TRUE(pair.generate(rng));
    PrivateKey* before = pair.getPrivateKey();
    // 2^32 + 1 is odd and has 33 bits, so it is its length that gets it refused for a 64-bit key,
    // not its parity. The unchanged pointer shows that the old keys weren't replaced.
    EXPECT_FALSE(pair.generate(rng, BigInteger::Power2(32).Plus(BigInteger(1u))));
    EXPECT_EQ(before, pair.getPrivateKey());
    EXPECT_TRUE(pair.isInitialized());

    // Even exponents and exponents below 3 would never find a prime.
    for (unsigned int e : {0u, 1u, 2u, 4u, 65536u})
    {
        RSAKeyPair p(512);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(p.generate(rng, BigInteger(e))) << e;
        // The time limit tells an early refusal from a search that gives up only after many
        // candidates.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_FALSE(p.isInitialized());
    }
}

// Trial division up to the square root, at most about 65536 steps for a 32-bit v. The 64-bit type
// matters: d * d can reach 2^32, which would wrap to 0 in 32 bits and keep the loop going.
bool isPrime32(unsigned long long v)
{
    if (v < 2)
        return false;
    for (unsigned long long d = 2; d * d <= v; ++d)
        if (v % d == 0)
            return false;
    return true;
}

TEST(RsaGenerate, SecondPrimeIsDrawnAgainWhenItEqualsTheFirst)
{
    // Both primes of a 64-bit key come from [2^31 + 2^30, 2^32 - 1]; a draw
    // there reads 4 bytes (30 bits kept) and searches the next 32 numbers.
    // Four bytes that lead straight to a usable prime P, replayed for every
    // draw, make the second prime equal the first until the script runs out.
    const unsigned long long min = (1ull << 31) + (1ull << 30);
    Bytes block;
    unsigned long long expected = 0;
    while (expected == 0)
    {
        block = randomBytes(4);
        block[0] &= 0x3F;
        const unsigned long long v =
            min + (((unsigned long long)block[0] << 24) | (block[1] << 16) | (block[2] << 8) | block[3]);
        // Follows the generator's own search: the first prime at or after v decides, and the loop
        // stops there whether or not it suits. If it doesn't suit, a new block is drawn, since the
        // generator wouldn't settle on that prime either.
        for (unsigned long long c = v; c <= v + 32 && c < (1ull << 32); ++c)
        {
            if (isPrime32(c))
            {
                // Exponent 3 must share no factor with P - 1. A prime such as 7 leaves 1 modulo 3
                // and 7 - 1 = 6 is a multiple of 3; 11 leaves 2 and 10 is not.
                if (c % 3 == 2)
                    expected = c;
                break;
            }
        }
    }
    Bytes script;
    for (int i = 0; i < 3; ++i)
        script.insert(script.end(), block.begin(), block.end());

    ScriptedRandom rng(script);
    RSAKeyPair pair(64);
    ASSERT_TRUE(pair.generate(rng, BigInteger(3u)));
    RSAPrivateKey* k = static_cast<RSAPrivateKey*>(pair.getPrivateKey());
    EXPECT_NE(k->p, k->q);
    // P may end up as either factor, so both are compared.
    EXPECT_TRUE(k->p == BigInteger((unsigned int)expected) || k->q == BigInteger((unsigned int)expected));
    // More than the 12 scripted bytes were read, so the equal prime was turned down and fresh
    // bytes were drawn.
    EXPECT_GT(rng.used(), script.size());
    EXPECT_EQ(64u, k->n.BitCount());
}

TEST(RsaKeyPair, ConstructionAndInit)
{
    Pkey ossl = generate(1024);
    RSAPrivateKey* priv = privateOf(ossl.get());
    // With no public half given, the pair derives it from the private key's n and e. The typed
    // null picks the constructor.
    RSAKeyPair fromPrivate(priv, static_cast<RSAPublicKey*>(nullptr));
    ASSERT_TRUE(fromPrivate.isInitialized());
    EXPECT_EQ(1024, fromPrivate.getSize());
    RSAPublicKey* derived = static_cast<RSAPublicKey*>(fromPrivate.getPublicKey());
    EXPECT_EQ(priv->n, derived->n);

    const Bytes data = {0x00, 0x42};
    const ByteArray sig = fromPrivate.sign(arr(data));
    // The data is signed as a number, so 00 42 comes back as 42.
    EXPECT_EQ(Bytes{0x42}, vec(fromPrivate.recover(sig)));

    RSAKeyPair onlyPublic(static_cast<PrivateKey*>(nullptr), publicOf(ossl.get()));
    EXPECT_THROW(onlyPublic.getPrivateKey(), CKeyNotInitialized);
    EXPECT_THROW(onlyPublic.sign(arr(data)), CKeyNotInitialized);
    RSAKeyPair empty(1024);
    EXPECT_THROW(empty.getPublicKey(), CKeyNotInitialized);

    RSAKeyPair target(1024);
    EXPECT_THROW(target.init(nullptr, nullptr), KeyPair::CInvalidKeyPair);
    Pkey other = generate(2048);
    // These two stay owned by the test: init throws before it takes them, and the unique_ptrs free
    // them.
    std::unique_ptr<RSAPrivateKey> a(privateOf(ossl.get()));
    std::unique_ptr<RSAPublicKey> b(publicOf(other.get()));
    EXPECT_THROW(target.init(a.get(), b.get()), KeyPair::CKeysLengthDontMatch);
    EXPECT_FALSE(target.isInitialized());

    // detach hands the keys back to the caller.
    RSAKeyPair holder(privateOf(ossl.get()), publicOf(ossl.get()));
    // The pointers have to be fetched before detach, because the getters throw afterwards. Once
    // detached the pair no longer deletes them, so the unique_ptrs are the sole owners.
    std::unique_ptr<PrivateKey> taken(holder.getPrivateKey());
    std::unique_ptr<PublicKey> takenPub(holder.getPublicKey());
    holder.detach();
    EXPECT_FALSE(holder.isInitialized());
    EXPECT_THROW(holder.getPrivateKey(), CKeyNotInitialized);
}

TEST(RsaKeys, UninitializedKeysRefuseToWork)
{
    RSAPrivateKey priv(1024);
    RSAPublicKey pub(1024);
    ByteArray out(64, 32);
    // Keys throw the exception type nested in Key, while the key pair tests above expect the one
    // from the exceptions folder.
    EXPECT_THROW(priv.sign(arr(Bytes{1}), out), Key::CKeyNotInitialized);
    EXPECT_THROW(priv.process(BigInteger(1u)), Key::CKeyNotInitialized);
    EXPECT_THROW(pub.recover(arr(Bytes{1}), out), Key::CKeyNotInitialized);
    EXPECT_FALSE(priv.isInitialized());
}

} // namespace
