/*
 * Checks the symmetric ciphers through their common base class: creation by name and size,
 * accepted key lengths, the order of error checks, chaining modes and the array overloads. A
 * cipher is created without a key, must be given one by init, and can then encrypt and decrypt.
 * Chaining values and the stream position live inside the cipher object and move on with each
 * call, so tests set them back before they compare results. The last tests cover rules specific to
 * DES, triple DES, RC2, RC4, RC5 and RC6, and how the exception classes relate.
 */
#include "CryptoTestUtil.h"

#include "Toolbox/crypto/AlgosExceptions.h"
#include "Toolbox/crypto/cipher/AES.h"
#include "Toolbox/crypto/cipher/DES.h"
#include "Toolbox/crypto/cipher/DES3.h"
#include "Toolbox/crypto/cipher/RC2.h"
#include "Toolbox/crypto/cipher/RC4.h"
#include "Toolbox/crypto/cipher/RC5.h"
#include "Toolbox/crypto/cipher/RC6.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace cryptotest;

namespace
{

typedef std::unique_ptr<Algos::SecretKey> KeyPtr;

// Takes ownership of the new cipher; null means that the name and size do not go together. The
// size is in bits, whereas init counts bytes.
KeyPtr make(const char* name, long bits)
{
    return KeyPtr(Algos::SecretKey::getInstance(name, bits));
}

// Creates a cipher and gives it its key. The null test comes first so that init is not called on
// nothing. EXPECT is used because the ASSERT forms return without a value, which a function with a
// result does not allow.
KeyPtr keyed(const char* name, long bits, const Bytes& key)
{
    KeyPtr c = make(name, bits);
    EXPECT_TRUE(c && c->init(key.data(), static_cast<long>(key.size())));
    return c;
}

// The output is as long as the input, since these ciphers add no padding. Although the reference
// is const, a call still moves the CBC chain or the RC4 position, so two equal calls can give
// different output.
Bytes enc(const Algos::SecretKey& c, const Bytes& in)
{
    Bytes out(in.size());
    c.encrypt(in.data(), static_cast<long>(in.size()), out.data());
    return out;
}

Bytes dec(const Algos::SecretKey& c, const Bytes& in)
{
    Bytes out(in.size());
    c.decrypt(in.data(), static_cast<long>(in.size()), out.data());
    return out;
}

// Names match in any mix of case. The size picks the variant for AES and DES, is capped at 1024
// for RC2 and has no effect on the size reported by RC4, RC5 and RC6. Both 128 and 192 bits give
// triple DES, which reports 64. A block size of 0 marks the stream cipher.
TEST(SecretKeyFactory, NamesAndSizes)
{
    const struct
    {
        const char* name;
        long bits;
        const char* type; // null: no cipher
        long size;
        long block;
    } rows[] = {
        {"AES", 192, "AES", 192, 128}, {"aes", 128, "AES", 128, 128},  {"Aes", 256, "AES", 256, 128},
        {"aes", 100, nullptr, 0, 0},   {"aes", 64, nullptr, 0, 0},     {"des", 64, "DES", 64, 64},
        {"DES", 128, "DES3", 64, 64},  {"des", 192, "DES3", 64, 64},   {"des", 56, nullptr, 0, 0},
        {"rc2", 40, "RC2", 40, 64},    {"RC2", 2000, "RC2", 1024, 64}, {"rc4", 7, "RC4", 2048, 0},
        {"rc5", 0, "RC5", 2048, 64},   {"RC6", 999, "RC6", 2048, 128}, {"blowfish", 128, nullptr, 0, 0},
        {"", 128, nullptr, 0, 0},      {nullptr, 128, nullptr, 0, 0},
    };
    for (const auto& r : rows)
    {
        KeyPtr c = make(r.name, r.bits);
        // A null name is replaced by a text, because building a std::string from null is
        // undefined.
        std::string label = std::string(r.name ? r.name : "(null)") + "/" + std::to_string(r.bits);
        if (r.type == nullptr)
        {
            EXPECT_FALSE(c) << label;
            continue;
        }
        ASSERT_TRUE(c) << label;
        EXPECT_TRUE(c->getType() == r.type) << label << " is " << c->getType().getString();
        EXPECT_EQ(c->getSize(), r.size) << label;
        EXPECT_EQ(c->getBlockSize(), r.block) << label;
        EXPECT_FALSE(c->isInitialized()) << label;
        EXPECT_EQ(c->getMode(), Algos::SecretKey::ECB) << label;
    }
    // The temporary pointer lives until the end of the full statement, so the object still exists
    // when the rounds are read.
    EXPECT_EQ(dynamic_cast<Algos::RC5*>(make("rc5", 0).get())->getRounds(), 12);
    EXPECT_EQ(dynamic_cast<Algos::RC6*>(make("rc6", 0).get())->getRounds(), 20);
}

// The lengths are in bytes. AES takes exactly the size it was created with, triple DES takes two
// or three 8-byte keys, and the RC ciphers take a range starting at one byte.
TEST(SecretKeyInit, AcceptedKeyLengths)
{
    const struct
    {
        const char* name;
        long bits;
        std::vector<long> good;
        std::vector<long> bad;
    } rows[] = {
        {"aes", 128, {16}, {0, 15, 17, 24, 32}},
        {"aes", 192, {24}, {16, 32}},
        {"aes", 256, {32}, {16, 24, 33}},
        {"des", 64, {8}, {0, 7, 9, 16}},
        {"des", 192, {16, 24}, {8, 15, 17, 23, 25, 32}},
        {"rc2", 64, {1, 5, 128}, {0, 129}},
        {"rc4", 0, {1, 256}, {0, 257}},
        {"rc5", 0, {1, 16, 256}, {0, 257}},
        {"rc6", 0, {1, 32, 256}, {0, 257}},
    };
    // 300 bytes exceed the largest length tried, 257, so even a rejected length lies within the
    // buffer.
    Bytes key = pattern(300, 1);
    for (const auto& r : rows)
    {
        for (long n : r.good)
            EXPECT_TRUE(make(r.name, r.bits)->init(key.data(), n)) << r.name << r.bits << " len " << n;
        for (long n : r.bad)
        {
            // A new cipher for each bad length, so that the check for "not initialized" cannot be
            // upset by an earlier key.
            KeyPtr c = make(r.name, r.bits);
            EXPECT_FALSE(c->init(key.data(), n)) << r.name << r.bits << " len " << n;
            EXPECT_FALSE(c->isInitialized());
        }
    }
}

// A refused key must leave the old one working. AES-128 rejects 24 bytes and still encrypts as
// before; the first 16 of the same bytes are then accepted and change the output.
TEST(SecretKeyInit, FailedInitKeepsTheEarlierKey)
{
    Bytes key1 = pattern(16, 1);
    Bytes block = pattern(16, 2);
    KeyPtr a = keyed("aes", 128, key1);
    Bytes before = enc(*a, block);
    Bytes other = pattern(24, 3);
    EXPECT_FALSE(a->init(other.data(), 24));
    EXPECT_EQ(enc(*a, block), before);
    EXPECT_TRUE(a->init(other.data(), 16));
    EXPECT_NE(enc(*a, block), before);
}

// Fixes the order of the checks in the pointer overloads: length 0 first, then the missing key,
// then the block size.
TEST(SecretKeyPointerLevel, ChecksInOrder)
{
    KeyPtr des = make("des", 64);
    unsigned char buf[16] = {};
    // Zero bytes return at once, key or not.
    EXPECT_EQ(des->encrypt(buf, 0, buf), 0);
    EXPECT_EQ(des->decrypt(buf, 0, buf), 0);
    EXPECT_THROW(des->encrypt(buf, 8, buf), Algos::Key::CKeyNotInitialized);
    // Three bytes are also a wrong size, but the missing key has to be reported first.
    EXPECT_THROW(des->decrypt(buf, 3, buf), Algos::Key::CKeyNotInitialized);
    Bytes key = pattern(8, 1);
    ASSERT_TRUE(des->init(key.data(), 8));
    for (long n = 1; n < 8; ++n)
        EXPECT_THROW(des->encrypt(buf, n, buf), Algos::Key::CInvalidDataSize) << n;
    EXPECT_THROW(des->decrypt(buf, 12, buf), Algos::Key::CInvalidDataSize);
    EXPECT_EQ(des->encrypt(buf, 16, buf), 16);
}

// CFB and OFB can be selected but not used: the exception comes when data is processed, not from
// setMode. A value outside the known modes is refused and the old mode stays.
TEST(SecretKeyModes, UnsupportedModesThrowAfterTheSizeCheck)
{
    KeyPtr aes = keyed("aes", 128, pattern(16, 1));
    EXPECT_FALSE(aes->setMode(static_cast<Algos::SecretKey::ChainingMode>(4)));
    EXPECT_EQ(aes->getMode(), Algos::SecretKey::ECB);
    unsigned char buf[32] = {};
    for (auto mode : {Algos::SecretKey::CFB, Algos::SecretKey::OFB})
    {
        ASSERT_TRUE(aes->setMode(mode));
        EXPECT_EQ(aes->getMode(), mode);
        EXPECT_THROW(aes->encrypt(buf, 32, buf), Algos::CInvalidChainingMode);
        EXPECT_THROW(aes->decrypt(buf, 16, buf), Algos::CInvalidChainingMode);
        // 17 bytes break the block rule and the mode is unsupported; the size error must win.
        EXPECT_THROW(aes->encrypt(buf, 17, buf), Algos::Key::CInvalidDataSize);
    }
    // Only a length of 0 passes before the mode is looked at.
    EXPECT_EQ(aes->encrypt(buf, 0, buf), 0);
}

// In CBC each block depends on the ciphertext before it. The cipher keeps the last block between
// calls, so a message encrypted in two calls must equal the same message encrypted in one.
TEST(SecretKeyModes, CbcChainsAcrossCallsUntilSetIcv)
{
    const struct
    {
        const char* name;
        long bits;
        size_t keyLen;
    } rows[] = {{"aes", 128, 16}, {"aes", 256, 32}, {"rc6", 0, 16},
                {"des", 192, 24}, {"rc2", 64, 8},   {"rc5", 0, 16}};
    for (const auto& r : rows)
    {
        KeyPtr c = keyed(r.name, r.bits, pattern(r.keyLen, 9));
        // Block sizes are reported in bits: 128 gives 16 bytes and 64 gives 8.
        size_t b = static_cast<size_t>(c->getBlockSize() / 8);
        Bytes iv = pattern(b, 4);
        Bytes msg = pattern(9 * b, 5);
        ASSERT_TRUE(c->setMode(Algos::SecretKey::CBC));

        c->setICV(iv.data());
        Bytes whole = enc(*c, msg);
        c->setICV(iv.data());
        // Splits the nine blocks into two and seven. There is no setICV before the second call, so
        // it must continue from the last block of the first.
        Bytes first = enc(*c, Bytes(msg.begin(), msg.begin() + 2 * b));
        Bytes second = enc(*c, Bytes(msg.begin() + 2 * b, msg.end()));
        first.insert(first.end(), second.begin(), second.end());
        EXPECT_EQ(toHex(first), toHex(whole)) << r.name;

        // setICV restarts the chain: the second half now encrypts as a first half.
        c->setICV(iv.data());
        Bytes restarted = enc(*c, Bytes(msg.begin(), msg.begin() + 2 * b));
        // Two blocks are 2 * b bytes and hence 4 * b hex digits, so 64 digits for a 16-byte block.
        EXPECT_EQ(toHex(restarted), toHex(whole).substr(0, 4 * b));
        c->setICV(iv.data());
        EXPECT_EQ(toHex(enc(*c, Bytes(msg.begin(), msg.begin() + 2 * b))), toHex(restarted));

        // Decrypting in place, in two pieces, gives the message back.
        c->setICV(iv.data());
        Bytes inPlace = whole;
        // In-place CBC decryption overwrites the ciphertext that the next block needs, so the
        // cipher has to save it first. Cutting after one block also makes that saved value cross
        // from one call to the next.
        c->decrypt(inPlace.data(), static_cast<long>(b), inPlace.data());
        c->decrypt(inPlace.data() + b, static_cast<long>(8 * b), inPlace.data() + b);
        EXPECT_EQ(toHex(inPlace), toHex(msg)) << r.name;
        // ECB differs from CBC with a non-zero chaining value.
        c->setMode(Algos::SecretKey::ECB);
        EXPECT_NE(toHex(enc(*c, msg)), toHex(whole)) << r.name;
    }
}

// The array overload of setICV can check the length, which the pointer overload cannot. It must
// refuse a short value and ignore bytes beyond one block.
TEST(SecretKeyModes, SetIcvFromArrayNeedsAWholeBlock)
{
    KeyPtr des = keyed("des", 64, pattern(8, 1));
    des->setMode(Algos::SecretKey::CBC);
    Bytes iv = pattern(8, 2);
    des->setICV(iv.data());
    Bytes msg = pattern(8, 3);
    Bytes expected = enc(*des, msg);

    des->setICV(iv.data());
    Algos::ByteArray shortIcv(pattern(7, 8).data(), 7);
    // The 7-byte value is refused and the chaining value set just before stays in force, so the
    // result equals the first one.
    EXPECT_FALSE(des->setICV(shortIcv));
    EXPECT_EQ(enc(*des, msg), expected);

    Algos::ByteArray longIcv(iv.data(), 8);
    longIcv << static_cast<unsigned char>(0xEE);
    // The array now has 9 bytes; the ninth, 0xEE, must have no influence.
    EXPECT_TRUE(des->setICV(longIcv));
    EXPECT_EQ(enc(*des, msg), expected);
}

// The array overloads look at the size before the key, the reverse of the pointer overloads. An
// empty array is an error here, while the pointer form returns 0 for it.
TEST(SecretKeyArrayLevel, SizeCheckComesFirst)
{
    KeyPtr aes = make("aes", 128);
    Algos::ByteArray empty(64, 32);
    Algos::ByteArray fifteen(pattern(15, 1).data(), 15);
    Algos::ByteArray sixteen(pattern(16, 1).data(), 16);
    Algos::ByteArray out(64, 32);
    EXPECT_THROW(aes->encrypt(empty), Algos::Key::CInvalidDataSize);
    EXPECT_THROW(aes->encrypt(fifteen, out), Algos::Key::CInvalidDataSize);
    EXPECT_THROW(aes->decrypt(fifteen), Algos::Key::CInvalidDataSize);
    EXPECT_THROW(aes->encrypt(sixteen), Algos::Key::CKeyNotInitialized);
    EXPECT_THROW(aes->decrypt(sixteen, out), Algos::Key::CKeyNotInitialized);

    Bytes key = pattern(16, 2);
    aes->init(key.data(), 16);
    // Takes 192 of the 200 bytes, which is twelve whole AES blocks.
    Algos::ByteArray big(pattern(200, 3).data(), 192);
    Algos::ByteArray small(8, 32);
    // The output array must end up with all 192 bytes, although it was created with a much smaller
    // value.
    EXPECT_EQ(aes->encrypt(big, small), 192);
    EXPECT_EQ(small.getLength(), 192);
    Algos::ByteArray back = aes->decrypt(small);
    EXPECT_TRUE(back == big);

    // A stream cipher has no block rule, so 5 bytes are accepted, but an empty array is still
    // refused.
    KeyPtr rc4 = keyed("rc4", 0, pattern(5, 1));
    Algos::ByteArray five(pattern(5, 4).data(), 5);
    EXPECT_EQ(rc4->encrypt(five).getLength(), 5);
    EXPECT_THROW(rc4->encrypt(empty), Algos::Key::CInvalidDataSize);
}

// DES uses 7 bits of each key byte; the lowest is parity. Flipping it, such as 0x13 to 0x12, must
// not change the ciphertext.
TEST(Des, ParityBitsAreIgnored)
{
    Bytes key = fromHex("133457799bbcdff1");
    Bytes flipped = key;
    for (auto& b : flipped)
        b ^= 1;
    Bytes block = fromHex("0123456789abcdef");
    EXPECT_EQ(enc(*keyed("des", 64, key), block), enc(*keyed("des", 64, flipped), block));
}

// Triple DES encrypts with the first key, decrypts with the second and encrypts with the third. A
// 16-byte key uses its first half again as the third key. With three equal keys the first two
// steps cancel out, which leaves single DES.
TEST(Des3, KeyingOptions)
{
    Bytes k1 = pattern(8, 1), k2 = pattern(8, 2);
    Bytes twoKey = k1;
    twoKey.insert(twoKey.end(), k2.begin(), k2.end());
    Bytes threeKey = twoKey;
    threeKey.insert(threeKey.end(), k1.begin(), k1.end());
    Bytes msg = pattern(24, 3);
    EXPECT_EQ(enc(*keyed("des", 128, twoKey), msg), enc(*keyed("des", 192, threeKey), msg));

    Bytes same = k1;
    same.insert(same.end(), k1.begin(), k1.end());
    same.insert(same.end(), k1.begin(), k1.end());
    EXPECT_EQ(enc(*keyed("des", 192, same), msg), enc(*keyed("des", 64, k1), msg));
    EXPECT_EQ(dec(*keyed("des", 192, threeKey), enc(*keyed("des", 192, threeKey), msg)), msg);
}

// Sizes above 1024 effective bits act like 1024, and sizes of zero or less make init fail.
TEST(Rc2, EffectiveLengthLimits)
{
    Bytes key = pattern(16, 1);
    Bytes msg = pattern(16, 2);
    EXPECT_EQ(enc(*keyed("rc2", 2000, key), msg), enc(*keyed("rc2", 1024, key), msg));
    // No effective bits: the key is refused, the cipher stays without one.
    for (long bits : {0L, -1L, -64L})
    {
        Algos::RC2 rc2(bits);
        EXPECT_FALSE(rc2.init(key.data(), 16)) << bits;
        unsigned char buf[8] = {};
        EXPECT_THROW(rc2.encrypt(buf, 8, buf), Algos::Key::CKeyNotInitialized) << bits;
    }
}

// RC4 XORs the data with a key stream that moves on with each byte, so 4 bytes followed by 6 must
// equal 10 at once. reset goes back to the start of the stream under the same key.
TEST(Rc4, StreamPositionResetAndErrors)
{
    Bytes key = pattern(16, 1);
    Bytes msg = pattern(10, 2);
    KeyPtr one = keyed("rc4", 0, key);
    Bytes whole = enc(*one, msg);
    KeyPtr two = keyed("rc4", 0, key);
    Bytes a = enc(*two, Bytes(msg.begin(), msg.begin() + 4));
    Bytes b = enc(*two, Bytes(msg.begin() + 4, msg.end()));
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, whole);

    static_cast<Algos::RC4*>(one.get())->reset();
    EXPECT_EQ(enc(*one, msg), whole);
    // Decryption is the same key stream.
    static_cast<Algos::RC4*>(one.get())->reset();
    EXPECT_EQ(dec(*one, whole), msg);

    unsigned char buf[4] = {};
    // Unlike the block ciphers, RC4 treats zero bytes as an error even when it has a key.
    EXPECT_THROW(one->encrypt(buf, 0, buf), Algos::Key::CInvalidDataSize);
    Algos::RC4 bare;
    // Without a key, the missing key is reported ahead of the empty length.
    EXPECT_THROW(bare.encrypt(buf, 0, buf), Algos::Key::CKeyNotInitialized);
    EXPECT_THROW(bare.decrypt(buf, 4, buf), Algos::Key::CKeyNotInitialized);
    EXPECT_FALSE(bare.init(key.data(), 0));
    EXPECT_THROW(bare.encrypt(buf, 4, buf), Algos::Key::CKeyNotInitialized);
    bare.reset(); // harmless without a key
}

// RC5 keeps the rounds between 12 and 31, RC6 between 20 and 31. Asking for 12 thus gives 12 and
// 20, and 40 gives 31 in both. -1 ends at the upper limit, not the lower one.
TEST(Rc5Rc6, RoundCountIsClamped)
{
    const struct
    {
        char asked;
        int rc5;
        int rc6;
    } rows[] = {{5, 12, 20},  {12, 12, 20}, {20, 20, 20}, {25, 25, 25},
                {31, 31, 31}, {40, 31, 31}, {-1, 31, 31}};
    for (const auto& r : rows)
    {
        // The cast to int makes a failure message print the number instead of a character.
        EXPECT_EQ(Algos::RC5(r.asked).getRounds(), r.rc5) << int(r.asked);
        EXPECT_EQ(Algos::RC6(r.asked).getRounds(), r.rc6) << int(r.asked);
    }
    // Clamped objects run the clamped number of rounds.
    Bytes key = pattern(16, 3);
    Bytes msg = pattern(16, 4);
    // Matching ciphertexts show that the limit applies to the actual encryption, not just to the
    // value that getRounds reports.
    Algos::RC5 five(5), twelve(12);
    five.init(key.data(), 16);
    twelve.init(key.data(), 16);
    EXPECT_EQ(enc(five, msg), enc(twelve, msg));
    Algos::RC6 forty(40), thirtyOne(31);
    forty.init(key.data(), 16);
    thirtyOne.init(key.data(), 16);
    EXPECT_EQ(enc(forty, msg), enc(thirtyOne, msg));
    EXPECT_EQ(dec(forty, enc(forty, msg)), msg);
}

// Classes with the same short name exist both inside Key and directly in the namespace. Just the
// namespace ones derive from CKeyException, so a handler for that type does not catch the errors
// the ciphers throw.
TEST(CipherExceptions, NestedAndNamespaceClassesAreDistinct)
{
    // Runs the callable and reports which handler caught its exception. The CKeyException handler
    // comes first so that it wins when both would match. An exception of some other type leaves
    // the lambda and fails the test.
    auto isKeyException = [](auto thrower)
    {
        try
        {
            thrower();
        }
        catch (const Algos::CKeyException&)
        {
            return true;
        }
        catch (const Algos::CCryptoException&)
        {
            return false;
        }
        // Reached when nothing was thrown, which counts as "not a key exception".
        return false;
    };
    EXPECT_FALSE(isKeyException([] { throw Algos::Key::CInvalidDataSize(); }));
    EXPECT_FALSE(isKeyException([] { throw Algos::Key::CKeyNotInitialized(); }));
    EXPECT_TRUE(isKeyException([] { throw Algos::CInvalidDataSize(); }));
    EXPECT_TRUE(isKeyException([] { throw Algos::CKeyNotInitialized(); }));
    EXPECT_FALSE(isKeyException([] { throw Algos::CInvalidChainingMode(); }));
}

} // namespace
