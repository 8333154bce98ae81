/*
 * Follows a hash from hashData through signHash to the block a private key signs, and back through
 * verifySignature, using fake card, reader and key objects that record what is called. For a card
 * with a reader, the work has to run inside one transaction, with re-authentication first when the
 * card was reset. Signatures leave signHash with the least significant byte first and
 * verifySignature expects them that way. Further tests cover hashing done by the key itself, a
 * module without a reader, and the fake module's predictable random bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Objects/CHash.h"
#include "objects/CCallRecorder.h"
#include "objects/CFakeCardModule.h"
#include "objects/CFakePrivateKey.h"
#include "objects/CFakePublicKey.h"
#include "objects/CFakeReader.h"

namespace
{

std::vector<unsigned char> hex(const char* text)
{
    return CBuffer(CString(text)).GetVector();
}

unsigned char kAbc[] = {'a', 'b', 'c'};

// 19 bytes of header followed by the 32-byte digest, 51 bytes in all.
const char* kSha256DigestInfoOfAbc = "3031300d060960864801650304020105000420"
                                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A 1024-bit key on a card module whose reader reports a card reset.
class StagedSignTest : public ::testing::Test
{
protected:
    StagedSignTest() : reader(&recorder), module(&reader, nullptr, &recorder), key(&module, &recorder)
    {
        // 1024 bits give blocks and signatures of 128 bytes, the buffer size used in the tests
        // below.
        key.setSize(1024);
    }

    // The declaration order matters: members are constructed from top to bottom, and each later
    // one receives pointers to earlier ones. Destruction runs the other way, so the key goes
    // before the module, reader and recorder it points to.
    CCallRecorder recorder;
    CFakeReader reader;
    CFakeCardModule module;
    CFakePrivateKey key;
};

TEST_F(StagedSignTest, SignHashUsesOneTransactionAndOneBlock)
{
    // The reset has to be scripted before signHash, because it is what the module must be told
    // about when it re-authenticates.
    reader.scriptCardReset();
    std::unique_ptr<CHash> hash(CHash::createHash(0x800C));
    ASSERT_EQ(0u, hash->hashData(kAbc, 3, nullptr, 0u));

    unsigned char signature[128];
    unsigned int length = sizeof(signature);
    ASSERT_EQ(0u, hash->signHash(&key, signature, &length, 0));

    EXPECT_EQ(1, reader.beginCalls());
    EXPECT_EQ(1, reader.cardTransactions());
    EXPECT_EQ(1, reader.endCalls());
    EXPECT_EQ(0, reader.depth());
    EXPECT_EQ(1, module.reAuthenticateCalls());
    EXPECT_TRUE(module.lastReAuthenticateReset());

    ASSERT_EQ(1u, key.signBlocks().size());
    EXPECT_EQ(hex(kSha256DigestInfoOfAbc), key.signBlocks()[0].GetVector());
    // The hash object has already built the DigestInfo, so the key is started with plain
    // CKM_RSA_PKCS; a hash-and-sign mechanism would hash the input a second time.
    EXPECT_EQ(std::vector<unsigned int>({CKM_RSA_PKCS}), key.signInitMechanisms());
    EXPECT_EQ(1, key.signBlockFinalCalls());

    // The card's signature, right-aligned in the block, least significant byte first.
    EXPECT_EQ(128u, length);
    std::vector<unsigned char> expected(128, 0);
    std::vector<unsigned char> block = hex(kSha256DigestInfoOfAbc);
    // The fake key's signature is the block itself with zeros in front: 128 - 51 = 77 zeros, then
    // the block. After the reversal the zeros are at the end.
    std::copy(block.begin(), block.end(), expected.end() - block.size());
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(expected, std::vector<unsigned char>(signature, signature + length));

    // Re-authentication happens inside the transaction, before the key works.
    std::vector<std::string> order = recorder.calls();
    // Gives the position of the first matching call. A call that was not recorded gets the
    // position past the end, so it fails when it is expected to come before another.
    auto at = [&](const char* call) { return std::find(order.begin(), order.end(), call) - order.begin(); };
    EXPECT_LT(at("reader.beginTransaction"), at("module._reAuthenticate"));
    EXPECT_LT(at("module._reAuthenticate"), at("key.signInit"));
    EXPECT_LT(at("key._signBlock"), at("reader.endTransaction"));
}

TEST_F(StagedSignTest, SignHashReportsTheBlockLengthAndRefusesAKeyThatCannotSign)
{
    std::unique_ptr<CHash> hash(CHash::createHash(0x8004));
    unsigned int length = 0;
    // A null output asks for the length alone, and no data has to be hashed before.
    EXPECT_EQ(0u, hash->signHash(&key, nullptr, &length, 0));
    EXPECT_EQ(128u, length);
    unsigned char small[64];
    length = sizeof(small);
    EXPECT_EQ(234u, hash->signHash(&key, small, &length, 0));
    EXPECT_EQ(128u, length);
    // Neither the length query nor the short buffer may reach the reader; both are answered from
    // the key size.
    EXPECT_EQ(0, reader.beginCalls());

    key.setSign(0);
    unsigned char signature[128];
    length = sizeof(signature);
    // With signing switched off the refusal comes after the transaction was opened, which is why
    // the matching end has to be checked too.
    EXPECT_EQ(0x80090010u, hash->signHash(&key, signature, &length, 0));
    EXPECT_TRUE(key.signBlocks().empty());
    // The transaction is closed again all the same.
    EXPECT_EQ(1, reader.endCalls());
    EXPECT_EQ(0, reader.depth());
}

TEST_F(StagedSignTest, HashAndSignMechanismHashesInSoftware)
{
    _MECHANISM_PARAM mechanism = {CKM_SHA256_RSA_PKCS, 0, nullptr};
    ASSERT_EQ(0u, key.signInit(mechanism));
    ASSERT_EQ(0u, key.signUpdate(kAbc, 1));
    ASSERT_EQ(0u, key.signUpdate(kAbc + 1, 2));
    unsigned char signature[128];
    unsigned int length = sizeof(signature);
    // Here the key hashes by itself: the pieces from signUpdate are collected, and the block is
    // built at signFinal. The mechanism recorded by the fake is again CKM_RSA_PKCS, not the one
    // passed to signInit.
    ASSERT_EQ(0u, key.signFinal(nullptr, 0, signature, &length, 0));
    ASSERT_EQ(1u, key.signBlocks().size());
    EXPECT_EQ(hex(kSha256DigestInfoOfAbc), key.signBlocks()[0].GetVector());
    EXPECT_EQ(std::vector<unsigned int>({CKM_RSA_PKCS}), key.signInitMechanisms());
}

TEST_F(StagedSignTest, VerifySignatureTakesTheSignatureReversed)
{
    std::unique_ptr<CHash> hash(CHash::createHash(0x8004));
    hash->hashData(kAbc, 3, nullptr, 0u);
    unsigned char signature[128];
    unsigned int length = sizeof(signature);
    ASSERT_EQ(0u, hash->signHash(&key, signature, &length, 0));

    CFakePublicKey publicKey(&module);
    publicKey.setSize(1024);
    std::unique_ptr<CHash> check(CHash::createHash(0x8004));
    check->hashData(kAbc, 3, nullptr, 0u);
    // The signature is passed on exactly as signHash returned it; putting the bytes back in order
    // is the job of verifySignature.
    EXPECT_EQ(0u, check->verifySignature(&publicKey, signature, length, 0));
    EXPECT_EQ(std::vector<unsigned int>({CKM_RSA_PKCS}), publicKey.verifyMechanisms());

    std::unique_ptr<CHash> other(CHash::createHash(0x8004));
    // Only "ab" is hashed, so the same signature must be rejected as wrong, with a different
    // status from the one for a key that may not verify.
    other->hashData(kAbc, 2, nullptr, 0u);
    EXPECT_EQ(0x80090006u, other->verifySignature(&publicKey, signature, length, 0));

    publicKey.setVerify(0);
    EXPECT_EQ(0x80090010u, check->verifySignature(&publicKey, signature, length, 0));
}

TEST_F(StagedSignTest, KeyWithoutReaderSignsWithoutTransaction)
{
    CFakeCardModule noReader;
    CFakePrivateKey offline(&noReader);
    // 512 bits give the 64-byte signature buffer below.
    offline.setSize(512);
    std::unique_ptr<CHash> hash(CHash::createHash(0x8003));
    hash->hashData(kAbc, 3, nullptr, 1u);
    unsigned char signature[64];
    unsigned int length = sizeof(signature);
    ASSERT_EQ(0u, hash->signHash(&offline, signature, &length, 1));
    // Flags 1: the bare digest, no DigestInfo.
    ASSERT_EQ(1u, offline.signBlocks().size());
    EXPECT_EQ(hex("900150983cd24fb0d6963f7d28e17f72"), offline.signBlocks()[0].GetVector());
    EXPECT_EQ(0, noReader.reAuthenticateCalls());
}

TEST(FakeCardModuleTest, DeterministicRandomWithInjectedFailure)
{
    CFakeCardModule module;
    unsigned char first[4], second[4];
    EXPECT_EQ(0u, module._generateRandom(first, 4));
    // Only the next call fails. It counts as a call, hence 3 in total, but uses up no random
    // bytes, so the following call continues at position 4.
    module.failNextRandom(0x80100016);
    EXPECT_EQ(0x80100016u, module._generateRandom(second, 4));
    EXPECT_EQ(0u, module._generateRandom(second, 4));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(CFakeCardModule::randomByteAt(i), first[i]);
        EXPECT_EQ(CFakeCardModule::randomByteAt(4 + i), second[i]);
    }
    EXPECT_EQ(3, module.randomCalls());
    EXPECT_EQ(nullptr, module.getReader());
    EXPECT_NE(nullptr, module.getApduBuilder());
}

} // namespace
