/*
 * Checks the hash classes against published digests, against OpenSSL and against themselves when
 * the input is cut into pieces. The parameterised suite runs each of its tests twice, with
 * hardware acceleration switched on and off, so both settings have to produce the same digests.
 * Tests mostly obtain a hash by identifier and hold it as the base class, then reset, insert and
 * compute. The remaining tests cover the factory's identifiers and behaviour such as null input,
 * mode changes, output length and state snapshots.
 */
#include "CryptoTestUtil.h"

#include "Toolbox/crypto/CCpuFeatures.h"
#include "Toolbox/crypto/hash/HashBase.h"
#include "Toolbox/crypto/hash/HashOids.h"
#include "Toolbox/crypto/hash/MD2.h"
#include "Toolbox/crypto/hash/MD4.h"
#include "Toolbox/crypto/hash/MD5.h"
#include "Toolbox/crypto/hash/RIPEMD128.h"
#include "Toolbox/crypto/hash/RIPEMD160.h"
#include "Toolbox/crypto/hash/SHA1.h"
#include "Toolbox/crypto/hash/SHA256.h"
#include "Toolbox/crypto/hash/SHA512.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

using namespace cryptotest;

namespace
{

// 62 bytes. With a 64-byte block, the padding byte and the 8-byte length no longer fit, so the
// hash must add a second block.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 56 bytes, or 448 bits: the shortest message whose padding spills over a 64-byte block, since 56
// + 1 + 8 = 65.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, or 896 bits: the same edge for 128-byte blocks with a 16-byte length field, since 112
// + 1 + 16 = 129.
const std::string k896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklm"
                         "nopqrlmnopqrsmnopqrstnopqrstu";

// Takes ownership of the object from the factory. The result is null for an identifier the factory
// does not know, so check it where that is possible.
std::unique_ptr<Algos::CHash> make(const char* oid)
{
    return std::unique_ptr<Algos::CHash>(Algos::CHash::getInstance(oid));
}

// Hashes one whole message. The reset at the start discards any earlier input, so one object can
// serve many messages in a row.
std::string digestOf(Algos::CHash& h, const Bytes& msg)
{
    unsigned char out[64];
    h.reset();
    h.insert(msg.data(), static_cast<long>(msg.size()));
    long n = h.compute(reinterpret_cast<char*>(out));
    return toHex(out, static_cast<size_t>(n));
}

// Runs every digest test with and without the processor's SHA instructions.
class HashVectors : public ::testing::TestWithParam<bool>
{
protected:
    // The switch is global to the process, not part of a hash object. It is set before the test
    // body runs, and so before the body creates its hashes.
    void SetUp() override { Algos::CCpuFeatures::setAccelerationEnabled(GetParam()); }
    // Turns acceleration back on, so that the portable run does not affect tests that come later
    // in the same process.
    void TearDown() override { Algos::CCpuFeatures::setAccelerationEnabled(true); }
};

// One known answer: the identifier, the message as text and the digest in lowercase hex.
struct Vector
{
    const char* oid;
    std::string message;
    const char* digest;
};

// The messages run from empty to 112 bytes, so they cover a lone padding block, a short single
// block and padding that needs an extra block.
TEST_P(HashVectors, PublishedVectors)
{
    const Vector vectors[] = {
        // RFC 1319
        {Algos::pkiMD2, "", "8350e5a3e24c153df2275c9f80692773"},
        {Algos::pkiMD2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {Algos::pkiMD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {Algos::pkiMD2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {Algos::pkiMD2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {Algos::pkiMD2, kAlnum, "da33def2a42df13975352846c30338cd"},
        {Algos::pkiMD2, kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
        // RFC 1320
        {Algos::pkiMD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {Algos::pkiMD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {Algos::pkiMD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
        {Algos::pkiMD4, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
        {Algos::pkiMD4, kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        // RFC 1321
        {Algos::pkiMD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {Algos::pkiMD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {Algos::pkiMD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {Algos::pkiMD5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {Algos::pkiMD5, kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
        // RIPEMD authors' vectors
        {Algos::RIPEMD_128, "", "cdf26213a150dc3ecb610f18f6b38b46"},
        {Algos::RIPEMD_128, "a", "86be7afa339d0fc7cfc785e72f578d33"},
        {Algos::RIPEMD_128, "abc", "c14a12199c66e4ba84636b0f69144c77"},
        {Algos::RIPEMD_128, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
        {Algos::RIPEMD_128, "abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e"},
        {Algos::RIPEMD_128, k448, "a1aa0689d0fafa2ddc22e88b49133a06"},
        {Algos::RIPEMD_128, kAlnum, "d1e959eb179c911faea4624c60c5c702"},
        {Algos::RIPEMD_128, kDigits80, "3f45ef194732c2dbb2c4a2c769795fa3"},
        {Algos::RIPEMD_160, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        {Algos::RIPEMD_160, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {Algos::RIPEMD_160, k448, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        {Algos::RIPEMD_160, kAlnum, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
        {Algos::RIPEMD_160, kDigits80, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
        // FIPS 180 examples
        {Algos::oiwsec_sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Algos::oiwsec_sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Algos::oiwsec_sha1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {Algos::SHA_256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Algos::SHA_256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Algos::SHA_256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Algos::SHA_384, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {Algos::SHA_384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {Algos::SHA_384, k896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {Algos::SHA_512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {Algos::SHA_512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {Algos::SHA_512, k896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    };
    for (const Vector& v : vectors)
    {
        auto h = make(v.oid);
        // Ends the test on a null hash, as the next line dereferences it.
        ASSERT_TRUE(h) << v.oid;
        EXPECT_EQ(digestOf(*h, text(v.message)), v.digest) << v.oid << " of \"" << v.message << "\"";
    }
}

// Hashes one million letters in many inserts, which tests the buffering between calls and a bit
// count far beyond 16 bits.
TEST_P(HashVectors, MillionA)
{
    const struct
    {
        const char* oid;
        const char* digest;
    } cases[] = {
        {Algos::RIPEMD_128, "4a7f5723f954eba1216c9d8f6320431f"},
        {Algos::RIPEMD_160, "52783243c1697bdbe16d37f97f68f08325dc1528"},
        {Algos::oiwsec_sha1, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {Algos::SHA_256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    Bytes a(1000000, 'a');
    for (const auto& c : cases)
    {
        auto h = make(c.oid);
        // Odd piece sizes keep the buffer partly filled across calls.
        h->reset();
        // 997 is no multiple of 64 (it leaves 37), so the fill level of the buffer shifts from
        // call to call. After 1003 full pieces, 999,991 bytes are done, and min cuts the last
        // piece to the 9 that remain.
        for (size_t off = 0; off < a.size(); off += 997)
            h->insert(a.data() + off, static_cast<long>(std::min<size_t>(997, a.size() - off)));
        unsigned char out[64];
        long n = h->compute(reinterpret_cast<char*>(out));
        EXPECT_EQ(toHex(out, static_cast<size_t>(n)), c.digest) << c.oid;
    }
}

// OpenSSL as the reference around the 64- and 128-byte block and length-field boundaries.
TEST_P(HashVectors, AgreesWithOpenSslAtBlockBoundaries)
{
    // OpenSSL needs the legacy provider to fetch MD4. Loading a provider explicitly stops the
    // automatic fallback to the default one, which is why the helper loads both. It does so once,
    // although this test runs twice.
    loadLegacyProvider();
    const struct
    {
        const char* oid;
        const char* name;
    } algos[] = {
        {Algos::pkiMD4, "MD4"},       {Algos::pkiMD5, "MD5"},     {Algos::RIPEMD_160, "RIPEMD160"},
        {Algos::oiwsec_sha1, "SHA1"}, {Algos::SHA_256, "SHA256"}, {Algos::SHA_384, "SHA384"},
        {Algos::SHA_512, "SHA512"},
    };
    // 55 is the last length whose padding fits one 64-byte block (55 + 1 + 8 = 64) and 111 the
    // last for a 128-byte block (111 + 1 + 16 = 128). 119 and 120 are the same edge one 64-byte
    // block later, and 191 and 192 surround three such blocks.
    const size_t lengths[] = {0,   1,   55,  56,  57,  63,  64,  65,  111, 112,
                              113, 119, 120, 127, 128, 129, 191, 192, 1000};
    for (const auto& a : algos)
    {
        EVP_MD* md = EVP_MD_fetch(nullptr, a.name, nullptr);
        ASSERT_NE(md, nullptr) << a.name;
        // One object serves all the lengths, so a reset that left something behind would show up
        // as a wrong digest at the next length.
        auto h = make(a.oid);
        for (size_t len : lengths)
        {
            // Seeding with the length gives messages that are not prefixes of one another.
            Bytes msg = pattern(len, static_cast<unsigned>(len));
            unsigned char ref[EVP_MAX_MD_SIZE];
            unsigned int refLen = 0;
            ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), ref, &refLen, md, nullptr), 1);
            EXPECT_EQ(digestOf(*h, msg), toHex(ref, refLen)) << a.name << " length " << len;
        }
        // The fetched digest is reference counted and belongs to the caller, so each fetch needs
        // its own free.
        EVP_MD_free(md);
    }
}

// Cutting a message into inserts must not change its digest. The digest of the uncut message is
// the reference, so this also covers the hashes that the OpenSSL comparison leaves out.
TEST_P(HashVectors, PiecewiseEqualsWhole)
{
    const char* oids[] = {Algos::pkiMD2,     Algos::pkiMD4,     Algos::pkiMD5,
                          Algos::RIPEMD_128, Algos::RIPEMD_160, Algos::oiwsec_sha1,
                          Algos::SHA_256,    Algos::SHA_384,    Algos::SHA_512};
    // Each row adds up to 328. The pieces fill a block exactly (1 + 63, or 127 + 1), stop one byte
    // before the padding edge (55), begin with an empty insert, or pass several blocks at once
    // (280).
    const std::vector<std::vector<size_t>> splits = {
        {1, 63, 64, 200}, {55, 1, 72, 200}, {127, 1, 128, 72}, {0, 16, 15, 17, 280}, {328}};
    // 328 bytes are five 64-byte blocks plus 8, or two 128-byte blocks plus 72, so a partly filled
    // block is left for compute.
    Bytes msg = pattern(328, 7);
    for (const char* oid : oids)
    {
        auto h = make(oid);
        std::string whole = digestOf(*h, msg);
        for (const auto& split : splits)
        {
            h->reset();
            size_t off = 0;
            for (size_t piece : split)
            {
                h->insert(msg.data() + off, static_cast<long>(piece));
                off += piece;
            }
            // Guards the table: a new row with a wrong total would otherwise look like a fault in
            // the hash.
            ASSERT_EQ(off, msg.size());
            unsigned char out[64];
            long n = h->compute(reinterpret_cast<char*>(out));
            EXPECT_EQ(toHex(out, static_cast<size_t>(n)), whole) << oid;
        }
    }
}

// Gives the two runs readable names: true becomes Native and false Portable.
INSTANTIATE_TEST_SUITE_P(Acceleration, HashVectors, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("Native") : std::string("Portable"); });

// The identifiers are written out rather than taken from the constants, so a changed constant
// cannot alter both sides of the check.
TEST(HashFactory, IdentifiersGiveTheirDigests)
{
    const struct
    {
        const char* oid;
        long size;
        long block;
        unsigned int tag;
    } rows[] = {
        {"1.2.840.113549.2.2", 16, 16, 0x4D443220u},
        {"1.2.840.113549.2.4", 16, 64, 0x4D443420u},
        {"1.2.840.113549.2.5", 16, 64, 0x4D443520u},
        {"1.3.14.3.2.26", 20, 64, 0x53484131u},
        {"1.3.36.3.2.1", 20, 64, 0x524D3136u},
        {"1.3.36.3.2.2", 16, 64, 0x524D3132u},
        {"2.16.840.1.101.3.4.2.1", 32, 64, 0x53484132u},
        {"2.16.840.1.101.3.4.2.2", 48, 128, 0x53484133u},
        {"2.16.840.1.101.3.4.2.3", 64, 128, 0x53484135u},
    };
    for (const auto& r : rows)
    {
        auto h = make(r.oid);
        ASSERT_TRUE(h) << r.oid;
        EXPECT_EQ(h->size(), r.size) << r.oid;
        EXPECT_EQ(h->blockSize(), r.block) << r.oid;
        EXPECT_EQ(h->getType(), r.tag) << r.oid;
        EXPECT_STREQ(h->getOID(), r.oid);
    }
}

// The factory must match the entire text. The near misses are a trailing space, one digit too few,
// one digit too many, and an identifier just past the SHA-512 one.
TEST(HashFactory, OtherTextsGiveNull)
{
    const char* texts[] = {
        nullptr, "", "sha1", "1.3.14.3.2.26 ", "1.3.14.3.2.2", "1.3.14.3.2.266", "2.16.840.1.101.3.4.2.4"};
    for (const char* t : texts)
        EXPECT_EQ(make(t), nullptr) << (t ? t : "(null)");
}

TEST(HashDriver, NullOrEmptyInsertChangesNothing)
{
    Algos::SHA256 a;
    Algos::SHA256 b;
    a.insert("abc");
    b.insert("abc");
    // A null pointer must win over the length of 10; reading those bytes would crash.
    b.insert(static_cast<const unsigned char*>(nullptr), 10);
    b.insert(reinterpret_cast<const unsigned char*>("zzz"), 0);
    // The cast selects the overload for zero-terminated text, which has to cope with null as well.
    b.insert(static_cast<const char*>(nullptr));
    unsigned char da[32], db[32];
    a.compute(reinterpret_cast<char*>(da));
    b.compute(reinterpret_cast<char*>(db));
    EXPECT_EQ(toHex(da, 32), toHex(db, 32));
}

// Covers the overloads that work on byte arrays. The output array must end up with exactly the
// digest length, whatever it was created with.
TEST(HashDriver, ComputeIntoByteArrayAndProcess)
{
    Algos::SHA512 h(Algos::SHA512::MODE_SHA512);
    Algos::ByteArray out(64, 32);
    Algos::ByteArray in(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(h.process(in, out), 64);
    EXPECT_EQ(out.getLength(), 64);
    EXPECT_EQ(toHex(out.getData(), 64), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                        "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // process() resets first, so a second run gives the same digest.
    Algos::ByteArray again(8, 32);
    EXPECT_EQ(h.process(in.getData(), 3, again), 64);
    EXPECT_TRUE(again == out);
}

// Changing the mode has to switch the size and the identifier as well as the computation, since
// SHA-384 and SHA-512 start from different initial values.
TEST(HashDriver, Sha512ModeSwitch)
{
    Algos::SHA512 h(Algos::SHA512::MODE_SHA384);
    EXPECT_EQ(h.size(), 48);
    EXPECT_EQ(h.getType(), 0x53484133u);
    EXPECT_STREQ(h.getOID(), "2.16.840.1.101.3.4.2.2");
    h.insert("abc");
    h.setMode(Algos::SHA512::MODE_SHA512);
    EXPECT_EQ(h.size(), 64);
    EXPECT_STREQ(h.getOID(), Algos::SHA_512);
    // digestOf resets first, so the "abc" inserted under the old mode must leave no trace, and the
    // result is the SHA-512 digest of an empty message.
    EXPECT_EQ(digestOf(h, Bytes()), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                                    "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

// The buffer is 8 bytes longer than the digest and filled with a marker. Those last 8 bytes must
// keep it, which shows that nothing is written past the 16 bytes reported.
TEST(HashDriver, Ripemd128WritesSixteenBytes)
{
    Algos::RIPEMD128 h;
    unsigned char out[24];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(h.process(reinterpret_cast<const unsigned char*>("abc"), 3, out), 16);
    for (int i = 16; i < 24; ++i)
        EXPECT_EQ(out[i], 0xEE);
}

// Pins the layout of the exported state: a 4-byte tag first, then the input that is still waiting
// for a full block.
TEST(HashDriver, StateSnapshots)
{
    Algos::MD5 md5;
    md5.insert("abc");
    Algos::ByteArray s = md5.getState();
    // Ends the test on a wrong length, because the reads below rely on these bytes being there.
    ASSERT_EQ(s.getLength(), 96);
    unsigned int tag;
    // Copying avoids an unaligned read and takes the bytes in the machine's own order. The value
    // must be the type tag that the factory table lists for MD5.
    std::memcpy(&tag, s.getData(), 4);
    EXPECT_EQ(tag, 0x4D443520u);
    EXPECT_EQ(std::memcmp(s.getData() + 4, "abc", 3), 0);

    Algos::MD2 md2;
    EXPECT_EQ(md2.getState().getLength(), 148);
}

} // namespace
