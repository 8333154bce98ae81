// Key containers, key pairs and public keys of the minidriver module: they
// live in the logical card view and send nothing to the card.
#include <gtest/gtest.h>

#include <memory>

#include "Cryptoki/CryptokiTypes.h"
#include "MSFTLibrary/MSFTECCPrivateKey.h"
#include "MSFTLibrary/MSFTECCPublicKey.h"
#include "MSFTLibrary/MSFTKeyContainer.h"
#include "MSFTLibrary/MSFTKeyPair.h"
#include "MSFTLibrary/MSFTRSAPrivateKey.h"
#include "MSFTLibrary/MSFTRSAPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "module/MsftTestReader.h"

namespace
{

using namespace msfttest;

// The tests build containers, key pairs and public keys directly on the module and check which
// objects are made, which slot of a container they land in and who owns them. Private keys come
// from rsaKey() and stay with the fixture, because a pair merely points at its two halves; halves
// a container makes itself are taken over by the test. The public key and pair tests also clear
// the reader's log before their calls and expect it to stay empty.
class MSFTKeyContainerTest : public MsftModuleFixture
{
protected:
    // The returned pointer stays valid when the vector grows, as the vector moves its unique_ptr
    // and not the key. The size is in bits.
    CRSAPrivateKey* rsaKey(unsigned int size)
    {
        keys.emplace_back(new CRSAPrivateKey(&module));
        keys.back()->setSize(size);
        return keys.back().get();
    }
    CBuffer record(const char* hex)
    {
        const Bytes bytes = fromHex(hex);
        return CBuffer(bytes.data(), static_cast<int>(bytes.size()));
    }

    // Holds the keys until the test is over, so they outlive the containers and pairs declared in
    // a test body. As members of the derived class they go before the base fixture's members.
    std::vector<std::unique_ptr<CRSAPrivateKey>> keys;
};

// The key specification picks both the slot and, when no keys are passed, whether a pair can be
// made at all.
TEST_F(MSFTKeyContainerTest, KeyPairsByKeySpecification)
{
    MSFTKeyContainer container(&module, 1, 2048);
    // With no halves given, specification 1 makes an empty RSA public and private key of the
    // requested size and puts the pair in the exchange slot.
    CKeyPair* exchange = container.createKeyPair(1, 1024);
    ASSERT_NE(dynamic_cast<MSFTKeyPair*>(exchange), nullptr);
    EXPECT_EQ(container.getExchangeKey(), exchange);
    EXPECT_NE(dynamic_cast<MSFTRSAPublicKey*>(exchange->getPublicKey()), nullptr);
    EXPECT_NE(dynamic_cast<MSFTRSAPrivateKey*>(exchange->getPrivateKey()), nullptr);
    EXPECT_EQ(exchange->getSize(), 1024u);
    // Neither halves belong to the pair.
    std::unique_ptr<CCardObject> exchangePublic(exchange->getPublicKey());
    std::unique_ptr<CCardObject> exchangePrivate(exchange->getPrivateKey());

    // Only RSA specifications are made without keys.
    EXPECT_EQ(container.createKeyPair(3, 256), nullptr);
    // The size is recorded before the specification is turned down, so the container reports 256
    // although no pair was made. The pair made earlier keeps its slot.
    EXPECT_EQ(container.getKeySize(), 256u);
    EXPECT_EQ(container.getExchangeKey(), exchange);
    EXPECT_EQ(container.getSignatureKey(), nullptr);

    const struct
    {
        unsigned int keySpec;
        // Specifications 1, 6, 7 and 8 go to the exchange slot; the others tried, 9 included, go
        // to the signature slot.
        bool exchangeSlot;
    } rows[] = {{6, true}, {7, true}, {8, true}, {1, true}, {2, false}, {3, false}, {5, false}, {9, false}};
    for (const auto& row : rows)
    {
        CRSAPrivateKey* key = rsaKey(256);
        CKeyPair* pair = container.createKeyPair(row.keySpec, 256, nullptr, key);
        ASSERT_NE(dynamic_cast<MSFTKeyPair*>(pair), nullptr) << row.keySpec;
        // Each round puts a new pair in a slot an earlier round may have filled, so the check also
        // covers replacement.
        EXPECT_EQ(row.exchangeSlot ? container.getExchangeKey() : container.getSignatureKey(), pair)
            << row.keySpec;
        // The pair refers to the very key passed in, not to a copy.
        EXPECT_EQ(pair->getPrivateKey(), key);
        EXPECT_EQ(pair->getSize(), 256u);
    }
}

TEST_F(MSFTKeyContainerTest, AssignKeysMakesOnlyTheGivenPairs)
{
    MSFTKeyContainer container(&module);
    CRSAPrivateKey* signature = rsaKey(2048);
    // Only the second key is given, so no exchange pair appears. The missing public half is made
    // from the private key, with its RSA type and its size of 2048.
    container.assignKeys(nullptr, signature, nullptr, nullptr);
    EXPECT_EQ(container.getExchangeKey(), nullptr);
    CKeyPair* pair = container.getSignatureKey();
    ASSERT_NE(dynamic_cast<MSFTKeyPair*>(pair), nullptr);
    EXPECT_EQ(pair->getPrivateKey(), signature);
    // The pair does not delete the public key made for it, so the test takes it over here and
    // keeps it until the end.
    std::unique_ptr<CCardObject> made(pair->getPublicKey());
    ASSERT_NE(dynamic_cast<MSFTRSAPublicKey*>(made.get()), nullptr);
    EXPECT_EQ(pair->getPublicKey()->getSize(), 2048u);
    EXPECT_EQ(pair->getSize(), 2048u);
    // The algorithm is the one computed for specification 2, the signature key.
    EXPECT_EQ(pair->getAlgID(), pair->computeAlgId(2));

    // An existing pair takes the new keys.
    CRSAPrivateKey* replacement = rsaKey(1024);
    // Assigning again keeps the pair object, so pointers to it stay good, but replaces both halves
    // with what was passed. The public half becomes null here: one is made only together with a
    // new pair.
    container.assignKeys(nullptr, replacement, nullptr, nullptr);
    EXPECT_EQ(container.getSignatureKey(), pair);
    EXPECT_EQ(pair->getPrivateKey(), replacement);
    EXPECT_EQ(pair->getPublicKey(), nullptr);
}

// The record is a 53 element whose length may be short, 81 or 82 form. Inside, 72 carries the name
// and 71 the compression flag, in either order. In the first record 09 is the 6 bytes of 72 04
// "key1" plus the 3 of 71 01 01. In the last, the second 72 states 8 bytes where two follow, so
// the name stays "ok" and the call still succeeds.
TEST_F(MSFTKeyContainerTest, InfoRecordNamesTheContainer)
{
    const struct
    {
        const char* record;
        const char* name;
        bool compressed;
    } rows[] = {
        {"", nullptr, false},
        {"53 09 72 04 6B 65 79 31 71 01 01", "key1", true},
        {"53 81 09 71 01 00 72 04 6B 65 79 32", "key2", false},
        {"53 82 00 09 71 02 01 03 72 03 61 62 63", "abc", true},
        // Other tags are skipped; an element running past the record ends the walk.
        {"53 0C 70 01 00 72 02 6F 6B 72 08 6C 6F", "ok", false},
    };
    for (const auto& row : rows)
    {
        // A new container per row keeps a name or flag from carrying over to the next.
        MSFTKeyContainer container(&module, 1, 2048);
        // The name given at construction is what an empty record must leave in place.
        const std::string before(container.getName());
        CBuffer bytes = record(row.record);
        EXPECT_EQ(container.setInfo(bytes), 0u) << row.record;
        // No record, no new name.
        EXPECT_EQ(std::string(container.getName()), row.name != nullptr ? row.name : before) << row.record;
        EXPECT_EQ(container.isCertificateCompressed(), row.compressed) << row.record;
    }
}

TEST_F(MSFTKeyContainerTest, PublicKeysStayOffTheCard)
{
    MSFTRSAPublicKey rsa(&module);
    MSFTECCPublicKey ec(&module);
    rsa.setSize(2048);
    ec.setSize(256);
    rsa.setEFID(0x05);
    ec.setEFID(0x05);
    // The identifier set is a slot number; reading it back adds the public key base 0x2000, so
    // 0x05 becomes 0x2005.
    EXPECT_EQ(rsa.getEFID(), 0x2005u);
    EXPECT_EQ(ec.getEFID(), 0x2005u);
    // An RSA value is as long as the modulus, 2048 / 8 = 256 bytes. An EC value is two
    // coordinates, so 256 bits give 2 * 32 = 64.
    EXPECT_EQ(rsa.getValueSize(), 256u);
    EXPECT_EQ(rsa.getObjectDefaultSize(), 256u);
    EXPECT_EQ(ec.getValueSize(), 64u);
    reader.sent.clear();
    // The casts give both pointers one type, which the braced list needs. Every operation on a
    // stored object has to report success, so callers can treat these keys like ones on a card.
    for (CCardObject* key : {static_cast<CCardObject*>(&rsa), static_cast<CCardObject*>(&ec)})
    {
        EXPECT_EQ(key->createObjectValue(), 0u);
        EXPECT_EQ(key->createFileAttrib(), 0u);
        EXPECT_EQ(key->readFileAttrib(), 0u);
        EXPECT_EQ(key->updateAttrib(), 0u);
        EXPECT_EQ(key->updateValue(), 0u);
        EXPECT_EQ(key->removeObject(), 0u);
    }
    EXPECT_EQ(rsa.readObjectValue(), 0u);
    EXPECT_EQ(rsa.readPublicComponent(true), 0u);
    EXPECT_TRUE(reader.sent.empty());

    // Public EC keys are not token objects; clones keep class and values.
    CK_BBOOL token = CK_TRUE;
    unsigned int length = sizeof(token);
    ASSERT_EQ(ec.getAttributeValue(CKA_TOKEN, &token, &length), 0u);
    EXPECT_EQ(token, CK_FALSE);
    const Bytes mac{0x01, 0x02, 0x03};
    ec.setMacKey(CBuffer(mac.data(), 3));
    unsigned char stored[8] = {0};
    length = sizeof(stored);
    // The attribute type lies in the vendor range of PKCS #11 and returns the key given to
    // setMacKey(). The length goes in as the capacity, 8, and comes back as the 3 bytes stored.
    ASSERT_EQ(ec.getAttributeValue(0x80000005, stored, &length), 0u);
    EXPECT_EQ(Bytes(stored, stored + length), mac);
    EXPECT_EQ(ec.isPublicSignatureKey(), 0);
    // A clone belongs to the caller, and its dynamic type must survive the copy through the base
    // class.
    std::unique_ptr<CCardObject> rsaCopy(rsa.clone());
    std::unique_ptr<CCardObject> ecCopy(ec.clone());
    ASSERT_NE(dynamic_cast<MSFTRSAPublicKey*>(rsaCopy.get()), nullptr);
    ASSERT_NE(dynamic_cast<MSFTECCPublicKey*>(ecCopy.get()), nullptr);
    EXPECT_EQ(rsaCopy->getSize(), 2048u);
    EXPECT_EQ(ecCopy->getSize(), 256u);
}

TEST_F(MSFTKeyContainerTest, PairsReadNothing)
{
    CRSAPrivateKey* key = rsaKey(2048);
    MSFTKeyPair pair(&module, key, nullptr);
    reader.sent.clear();
    // Reading a pair just marks it as read; the halves are read on their own.
    EXPECT_EQ(pair.readObject(), 0u);
    EXPECT_TRUE(pair.isRead());
    EXPECT_TRUE(reader.sent.empty());
    // The pair passes the question on to its private key, and answers false when it has none.
    EXPECT_EQ(pair.isSpecificAc(), key->isSpecificAc());
    MSFTKeyPair empty(&module);
    EXPECT_FALSE(empty.isSpecificAc());
    MSFTKeyContainer made(&module);
    std::unique_ptr<CCardObject> ecKey(made.createECCPrivateKey());
    EXPECT_NE(dynamic_cast<MSFTECCPrivateKey*>(ecKey.get()), nullptr);
    // Without a profile able to make certificates nothing is stored.
    const Bytes certificate{0x30, 0x03, 0x02, 0x01, 0x00};
    MSFTKeyContainer container(&module, 1, 2048);
    container.createKeyPair(2, 2048, nullptr, key);
    // The call must fail even though the container has a signature pair for the same key, and the
    // container must not be left holding a half-made certificate.
    EXPECT_NE(pair.setCertificate(certificate.data(), &container), 0u);
    EXPECT_EQ(container.getSignatureCertificate(), nullptr);
}

} // namespace
