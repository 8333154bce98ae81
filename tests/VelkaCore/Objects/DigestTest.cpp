/*
 * Checks the hash object against published digests of "abc" along two paths: the digestInit,
 * digestUpdate and digestFinal calls a session makes, and the hashData, getHashValue and
 * SetHashValue calls that also track whether hashing is in progress or finished. One table drives
 * the first two tests, so a further algorithm needs only a further row. The remaining tests each
 * set up their own objects for the special cases: short buffers, unknown algorithms, a hash
 * without a hasher, cloning and byte reversal.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CHash.h"
#include "Toolbox/Win32Status.h"

namespace
{

std::vector<unsigned char> hex(const char* text)
{
    // A CBuffer made from a CString reads the text as hex, so the 32 characters of an MD5 digest
    // become 16 bytes.
    return CBuffer(CString(text)).GetVector();
}

std::vector<unsigned char> bytes(const unsigned char* p, unsigned int n)
{
    // Copying into a vector lets one EXPECT_EQ compare length and content together.
    return std::vector<unsigned char>(p, p + n);
}

// Exactly three bytes without a terminating zero, so the array can be fed whole or split as 1 + 2.
unsigned char kAbc[] = {'a', 'b', 'c'};

struct Algorithm
{
    const char* name;
    unsigned int algId;
    unsigned int signMechanism; // hash-and-sign mechanism the digest object picks
    const char* digestOfAbc;
    const char* digestInfoHeader; // empty: no DigestInfo prefix
};

// The ids come from two number ranges: most rows use the 0x80xx form, the RIPEMD rows use the CKM
// constant itself. createHash has to take both, and getAlgID has to return the number that was
// passed in.
const Algorithm kAlgorithms[] = {
    {"MD2", 0x8001, CKM_MD2_RSA_PKCS, "da853b0d3f88d99b30283a69e6ded6bb",
     "3020300c06082a864886f70d020205000410"},
    {"MD5", 0x8003, CKM_MD5_RSA_PKCS, "900150983cd24fb0d6963f7d28e17f72",
     "3020300c06082a864886f70d020505000410"},
    {"SHA-1", 0x8004, CKM_SHA1_RSA_PKCS, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "3021300906052b0e03021a05000414"},
    {"SHA-256", 0x800C, CKM_SHA256_RSA_PKCS,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "3031300d060960864801650304020105000420"},
    {"SHA-384", 0x800D, CKM_SHA384_RSA_PKCS,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "3041300d060960864801650304020205000430"},
    {"SHA-512", 0x800E, CKM_SHA512_RSA_PKCS,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "3051300d060960864801650304020305000440"},
    {"RIPEMD-128", CKM_RIPEMD128, CKM_RIPEMD128_RSA_PKCS, "c14a12199c66e4ba84636b0f69144c77",
     "301d300906052b2403020205000410"},
    {"RIPEMD-160", CKM_RIPEMD160, CKM_RIPEMD160_RSA_PKCS, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc",
     "3021300906052b2403020105000414"},
};

TEST(DigestTest, SessionDigestOfEverySupportedHash)
{
    for (const Algorithm& a : kAlgorithms)
    {
        SCOPED_TRACE(a.name);
        std::unique_ptr<CHash> hash(CHash::createHash(a.algId));
        // ASSERT because the pointer is used right below; a failure ends the whole test, so the
        // rows after it are not run.
        ASSERT_NE(nullptr, hash);
        std::vector<unsigned char> expected = hex(a.digestOfAbc);
        EXPECT_EQ(expected.size(), hash->getDataLength());
        // With 0 the object picks the hash-and-sign mechanism of the table; with 1 it would pick
        // plain CKM_RSA_PKCS.
        EXPECT_EQ(0u, hash->digestInit(0));
        EXPECT_EQ(a.signMechanism, hash->getSignMechanism());
        EXPECT_EQ(expected.size(), hash->getHashLength());

        // Length query first, as the session does for C_Digest.
        unsigned int length = 0;
        EXPECT_EQ(0u, hash->digestFinal(nullptr, 0, nullptr, &length));
        EXPECT_EQ(expected.size(), length);

        // The length query above must neither end the digest nor feed it, otherwise the bytes
        // given from here on would not produce the digest of "abc".
        hash->digestUpdate(kAbc, 1);
        // 64 bytes hold the longest digest in the table, SHA-512.
        unsigned char out[64];
        length = sizeof(out);
        // digestFinal takes a last piece of input before it finishes: one byte came through
        // digestUpdate, the other two arrive here.
        EXPECT_EQ(0u, hash->digestFinal(kAbc + 1, 2, out, &length));
        EXPECT_EQ(expected, bytes(out, length));
        // The result is also kept in the object, not just written to the caller's buffer.
        EXPECT_EQ(expected, bytes(hash->getData(), hash->getDataLength()));
        EXPECT_EQ(a.algId, hash->getAlgID());
    }
}

// The block a hash-and-sign mechanism signs: DigestInfo header, then digest.
TEST(DigestTest, HashAndSignInputCarriesTheDigestInfo)
{
    for (const Algorithm& a : kAlgorithms)
    {
        SCOPED_TRACE(a.name);
        std::unique_ptr<CHash> hash(CHash::createHash(a.algId));
        hash->digestInit(0);
        hash->digestUpdate(kAbc, 3);

        CBuffer block(0);
        hash->getOIDHeader(block);
        EXPECT_EQ(hex(a.digestInfoHeader), block.GetVector());
        int prefixLength = block.GetLength();
        unsigned int hashLength = hash->getHashLength();
        // The block is enlarged before its address is taken, so the digest lands directly behind
        // the header in the resized buffer. For SHA-1 that is 15 header bytes plus 20 digest
        // bytes, 35 in all; the final comparison also shows that resizing kept the header.
        block.SetLength(prefixLength + static_cast<int>(hashLength));
        ASSERT_EQ(0u, hash->digestFinal(nullptr, 0, block.GetLPBYTE() + prefixLength, &hashLength));

        std::vector<unsigned char> expected = hex(a.digestInfoHeader);
        std::vector<unsigned char> digest = hex(a.digestOfAbc);
        expected.insert(expected.end(), digest.begin(), digest.end());
        EXPECT_EQ(expected, block.GetVector());
    }
}

TEST(DigestTest, FlagOneSignsThePreparedInputWithPlainPkcs1)
{
    std::unique_ptr<CHash> hash(CHash::createHash(0x800C));
    hash->digestInit(1);
    EXPECT_EQ(CKM_RSA_PKCS, hash->getSignMechanism());
    EXPECT_TRUE(hash->isWithHashOID());
}

TEST(DigestTest, OutputTooSmallAndUnsupportedAlgorithms)
{
    std::unique_ptr<CHash> sha1(CHash::createHash(0x8004));
    sha1->digestInit(0);
    // One byte less than SHA-1 needs. The call fails but still sets the length to 20, so a caller
    // can retry with a larger buffer.
    unsigned char out[19];
    unsigned int length = sizeof(out);
    EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, sha1->digestFinal(kAbc, 3, out, &length));
    EXPECT_EQ(20u, length);

    // Unsupported ids give a null pointer rather than an exception, so callers have to test the
    // result.
    EXPECT_EQ(nullptr, CHash::createHash(0x8002));
    EXPECT_EQ(nullptr, CHash::createHash(0x255));

    CBuffer header(4);
    // An object built on null has no algorithm to describe, so the header must end up with length
    // 0 even in a buffer created with 4.
    CHash bare(nullptr);
    bare.getOIDHeader(header);
    EXPECT_EQ(0, header.GetLength());
}

TEST(DigestTest, Ssl3HashIsSetNotComputed)
{
    std::unique_ptr<CHash> hash(CHash::createHash(0x8008));
    hash->digestInit(0);
    EXPECT_FALSE(hash->hasHasher());
    EXPECT_EQ(36u, hash->getHashLength());

    std::vector<unsigned char> value(36);
    // The values 1 to 36 all differ, so shifted or swapped bytes would show.
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<unsigned char>(i + 1);
    // SetHashValue takes no length; the caller must supply as many bytes as getHashLength reports,
    // here 36.
    EXPECT_EQ(0u, hash->SetHashValue(value.data()));
    unsigned char out[36];
    unsigned int length = sizeof(out);
    EXPECT_EQ(0u, hash->getHashValue(out, &length));
    EXPECT_EQ(value, bytes(out, length));
    EXPECT_TRUE(hash->getFinished());

    // Without a hasher the stored value is the digest and stays intact.
    unsigned char final[36];
    // The fill value makes bytes that digestFinal failed to write stand out from the expected 1 to
    // 36.
    std::memset(final, 0xEE, sizeof(final));
    length = sizeof(final);
    EXPECT_EQ(0u, hash->digestFinal(final, &length));
    EXPECT_EQ(value, bytes(final, length));
    EXPECT_EQ(value, bytes(hash->getData(), hash->getDataLength()));
}

TEST(DigestTest, SignedDataPutsThePrefixInFront)
{
    const unsigned char md5[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                   0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    std::unique_ptr<CHash> withPrefix(CHash::createHash(0x8003));
    withPrefix->SetHashValue(md5);
    withPrefix->computeSignedData(0);
    // 18 header bytes plus the 16 bytes of the MD5 value make 34; with flag 1 below, the value
    // stays at its bare 16.
    ASSERT_EQ(34u, withPrefix->getDataLength());
    EXPECT_EQ(hex("3020300c06082a864886f70d020505000410"), bytes(withPrefix->getData(), 18));
    EXPECT_EQ(bytes(md5, 16), bytes(withPrefix->getData() + 18, 16));

    std::unique_ptr<CHash> bare(CHash::createHash(0x8003));
    bare->SetHashValue(md5);
    bare->computeSignedData(1);
    EXPECT_EQ(16u, bare->getDataLength());
}

TEST(DigestTest, CryptoApiHashStates)
{
    std::unique_ptr<CHash> hash(CHash::createHash(0x8004));
    EXPECT_EQ(0u, hash->hashData(kAbc, 1, nullptr, 0u));
    EXPECT_TRUE(hash->getProgress());
    // A value cannot be set while hashing is in progress. kAbc has just 3 bytes, so the refusal
    // must come before a 20-byte value is read, and it must not disturb the running hash that is
    // completed below.
    EXPECT_EQ(NTE_BAD_HASH_STATE, hash->SetHashValue(kAbc));
    EXPECT_EQ(0u, hash->hashData(kAbc + 1, 2, nullptr, 0u));

    unsigned char out[20];
    unsigned int length = sizeof(out);
    EXPECT_EQ(0u, hash->getHashValue(out, &length));
    EXPECT_EQ(hex("a9993e364706816aba3e25717850c26c9cd0d89d"), bytes(out, length));
    EXPECT_FALSE(hash->getProgress());
    EXPECT_TRUE(hash->getFinished());

    // A value is stored now: both forms refuse.
    EXPECT_EQ(NTE_BAD_HASH_STATE, hash->hashData(kAbc, 3, nullptr, 0u));
    EXPECT_EQ(NTE_BAD_HASH_STATE, hash->hashData(kAbc, 3, 0u));

    length = 19;
    // A short buffer gives 234 here, while digestFinal reports ERROR_NOT_ENOUGH_MEMORY; both
    // return the needed length.
    EXPECT_EQ(234u, hash->getHashValue(out, &length));
    EXPECT_EQ(20u, length);

    EXPECT_EQ(NTE_BAD_TYPE, hash->SetHashParam(1, kAbc, 0));
    EXPECT_EQ(0u, hash->SetHashParam(2, out, 0));
}

TEST(DigestTest, ThreeArgumentFormIgnoresTheFinishedMark)
{
    std::unique_ptr<CHash> hash(CHash::createHash(0x800C));
    unsigned char out[32];
    unsigned int length = sizeof(out);
    hash->getHashValue(out, &length); // no value, nothing in progress: zeros
    EXPECT_TRUE(hash->getFinished());
    EXPECT_EQ(NTE_BAD_HASH_STATE, hash->hashData(kAbc, 3, nullptr, 0u));
    // Finished is set but no value has been stored. The four-argument form stops at the mark,
    // whereas this form refuses only once a value is stored, so it still computes the real digest.
    EXPECT_EQ(0u, hash->hashData(kAbc, 3, 0u));
    length = sizeof(out);
    EXPECT_EQ(0u, hash->getHashValue(out, &length));
    EXPECT_EQ(hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"), bytes(out, length));
}

TEST(DigestTest, ConvertHashMechanism)
{
    EXPECT_EQ(0x800Cu, CHash::convertHashMechanism(2));
    EXPECT_EQ(0x800Cu, CHash::convertHashMechanism(CKM_SHA256));
    EXPECT_EQ(0x8004u, CHash::convertHashMechanism(CKG_MGF1_SHA1));
    EXPECT_EQ(0x800Eu, CHash::convertHashMechanism(4));
    EXPECT_EQ(0x8003u, CHash::convertHashMechanism(CKM_MD5));
    // An unknown number comes back unchanged instead of failing; the refusal follows in
    // createHash, which returns null for 0x255.
    EXPECT_EQ(0x255u, CHash::convertHashMechanism(0x255));
}

TEST(DigestTest, CloneKeepsItsOwnValue)
{
    std::unique_ptr<CHash> hash(CHash::createHash(0x8004));
    // After this five-argument form the stored data is the three input bytes themselves, not a
    // digest, as the comparison with the clone shows.
    hash->hashData(kAbc, 3, nullptr, nullptr, 0);
    std::unique_ptr<CCardObject> copy(hash->clone());
    CHash* clone = dynamic_cast<CHash*>(copy.get());
    ASSERT_NE(nullptr, clone);
    // Different addresses with equal content show that the clone has its own copy of the data.
    EXPECT_NE(hash->getData(), clone->getData());
    EXPECT_EQ(bytes(kAbc, 3), bytes(clone->getData(), clone->getDataLength()));
    EXPECT_EQ(0x8004u, clone->getAlgID());
    // The clone takes over value and algorithm but no hasher, so it cannot carry on a running
    // hash.
    EXPECT_FALSE(clone->hasHasher());
    EXPECT_FALSE(clone->getProgress());
}

TEST(DigestTest, ReverseBuffer)
{
    CHash hash(nullptr);
    unsigned char data[] = {1, 2, 3, 4, 5};
    hash.ReverseBuffer(data, 5);
    EXPECT_EQ(std::vector<unsigned char>({5, 4, 3, 2, 1}), bytes(data, 5));
    unsigned char copy[5];
    // The destination comes first. The source was already reversed in place, so reversing it again
    // restores 1 to 5.
    hash.ReverseBuffer(copy, data, 5);
    EXPECT_EQ(std::vector<unsigned char>({1, 2, 3, 4, 5}), bytes(copy, 5));
}

} // namespace
