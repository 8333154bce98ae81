/*
 * Checks CKeyContainer outside any view: which of its two slots, signature or exchange, a pair,
 * key or certificate lands in, and who deletes what. The container owns its pair records but
 * neither keys nor certificates, so the tests put those on the stack or delete them by hand.
 * Cloning, removal, reading and matching by CKA_ID are then run over filled slots, with fake keys
 * and a fake reader supplying the failures.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "LogicalCardView/CKeyContainer.h"
#include "Objects/CCertificate.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "objects/CCallRecorder.h"
#include "objects/CFakeCardModule.h"
#include "objects/CFakeReader.h"
#include "objects/ViewTestObjects.h"

namespace
{

// Deletes the keys a container made; the container deletes its pair records.
void deleteKeys(CKeyContainer& container)
{
    // Call this once, at the end of a test: the pair records stay in place and point at deleted
    // keys afterwards. The slots must hold different keys, or a key would be deleted twice.
    CKeyPair* pairs[2] = {container.getSignatureKey(), container.getExchangeKey()};
    for (CKeyPair* pair : pairs)
    {
        if (pair == nullptr)
            continue;
        delete pair->getPrivateKey();
        delete pair->getPublicKey();
    }
}

// Accepts 32 hexadecimal digits in groups of 8, 4, 4, 4 and 12 inside braces. Letters must be
// lower case in the third group and upper case elsewhere.
bool looksLikeGuid(const CString& name)
{
    // {XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}
    const char* text = name;
    if (name.GetLength() != 38 || text[0] != '{' || text[37] != '}')
        return false;
    for (int i = 1; i < 37; ++i)
    {
        // The opening brace shifts everything by one, so the first dash is at 1 + 8 = 9 and the
        // others follow at steps of five.
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash != (text[i] == '-'))
            return false;
        // The cast is needed because passing a negative char to the character functions is
        // undefined.
        if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
        // Positions 15 to 18 are the third group. An a at 16 passes, since both sides are true; an
        // a at 3 fails, since only the right side is true.
        if (!dash && std::isalpha(static_cast<unsigned char>(text[i])) &&
            (i >= 15 && i < 19) != (std::islower(static_cast<unsigned char>(text[i])) != 0))
            return false;
    }
    return true;
}

TEST(KeyContainer, CreateKeyPairChoosesSlotAndKeyFamilyBySpecification)
{
    // Specifications 1 and 6 fill the exchange slot, 0 and 2 the signature slot; 256 and 384 come
    // with elliptic curve keys, 1024 and 2048 with RSA keys.
    struct Case
    {
        unsigned int keySpec;
        unsigned int size;
        bool exchange;
        bool rsa;
    } cases[] = {
        {6, 256, true, false}, {2, 2048, false, true}, {0, 384, false, false}, {1, 1024, true, true}};
    for (const Case& c : cases)
    {
        CKeyContainer container(nullptr);
        CKeyPair* pair = container.createKeyPair(c.keySpec, c.size);
        SCOPED_TRACE(c.keySpec);
        ASSERT_NE(nullptr, pair);
        EXPECT_EQ(pair, c.exchange ? container.getExchangeKey() : container.getSignatureKey());
        EXPECT_EQ(nullptr, c.exchange ? container.getSignatureKey() : container.getExchangeKey());
        // References let typeid see the dynamic type of the object. It matches the exact class, so
        // a derived key class would not pass.
        const auto& privateKey = *pair->getPrivateKey();
        const auto& publicKey = *pair->getPublicKey();
        if (c.rsa)
        {
            EXPECT_TRUE(typeid(privateKey) == typeid(CRSAPrivateKey));
            EXPECT_TRUE(typeid(publicKey) == typeid(CRSAPublicKey));
        }
        else
        {
            EXPECT_TRUE(typeid(privateKey) == typeid(CECCPrivateKey));
            EXPECT_TRUE(typeid(publicKey) == typeid(CECCPublicKey));
        }
        EXPECT_EQ(c.keySpec, pair->getKeySpec());
        EXPECT_EQ(c.size, container.getKeySize());
        EXPECT_EQ(1u, container.getFlags());
        deleteKeys(container);
    }
}

TEST(KeyContainer, ReplacingOrDeletingAPairKeepsItsKeys)
{
    CKeyContainer container(nullptr);
    bool privateDeleted = false;
    bool publicDeleted = false;
    TestPrivateKey* privateKey = new TestPrivateKey(0x3201, &privateDeleted);
    TestPublicKey* publicKey = new TestPublicKey(0x3301, &publicDeleted);
    container.createKeyPair(2, 2048, publicKey, privateKey);
    container.setFlags(3);
    // Replaces the pair record in the signature slot; the old keys are merely let go and remain
    // the caller's.
    CKeyPair* replacement = container.createKeyPair(2, 1024);
    EXPECT_EQ(replacement, container.getSignatureKey());
    EXPECT_FALSE(privateDeleted || publicDeleted);
    // The container made these keys but will not delete them, so the test takes them over.
    std::unique_ptr<CPrivateKey> madePrivate(replacement->getPrivateKey());
    std::unique_ptr<CPublicKey> madePublic(replacement->getPublicKey());

    container.createKeyPair(1, 1024, publicKey, privateKey);
    container.setFlags(3);
    container.deleteKeyPair(2);
    EXPECT_EQ(nullptr, container.getSignatureKey());
    ASSERT_NE(nullptr, container.getExchangeKey());
    // Deleting one pair resets the flags from 3 to 0 although the exchange pair is still there.
    EXPECT_EQ(0u, container.getFlags());
    EXPECT_FALSE(privateDeleted || publicDeleted);
    delete privateKey;
    delete publicKey;
}

TEST(KeyContainer, KeyAccessFollowsTheSlots)
{
    CKeyContainer container(nullptr);
    TestPrivateKey exchangePrivate(0x3601);
    TestPrivateKey signaturePrivate(0x3201);
    TestPublicKey signaturePublic(0x3301);
    container.createKeyPair(6, 256, nullptr, &exchangePrivate);
    container.createKeyPair(2, 2048, &signaturePublic, &signaturePrivate);

    EXPECT_EQ(nullptr, container.getKey(6)); // only 1 and 2 name a slot
    EXPECT_EQ(container.getExchangeKey(), container.getKey(1));
    EXPECT_EQ(&signaturePublic, container.getPublicKey(2));
    // The exchange pair answers first, even without a public key.
    EXPECT_EQ(nullptr, container.getPublicKey());
    EXPECT_EQ(&exchangePrivate, container.getPrivateKey());

    CCertificate certificate(nullptr);
    // For certificates 6 selects the exchange slot and 3 falls to the signature slot, whereas
    // getKey above returns null for 6.
    container.assignCertificate(6, &certificate);
    EXPECT_EQ(&certificate, container.getExchangeCertificate());
    container.assignCertificate(3, &certificate);
    EXPECT_EQ(&certificate, container.getSignatureCertificate());
}

TEST(KeyContainer, AssignKeysNeedsAPrivateKeyPerSlot)
{
    CKeyContainer container(nullptr);
    TestPublicKey signaturePublic(0x3301);
    TestPrivateKey exchangePrivate(0x3202);
    exchangePrivate.setKeySpec(1);
    exchangePrivate.setSize(1024);
    // The signature public key comes first and the exchange private key last. A public key alone
    // makes no pair, and the pair takes its specification and size from the private key.
    container.assignKeys(&signaturePublic, nullptr, nullptr, &exchangePrivate);
    EXPECT_EQ(nullptr, container.getSignatureKey());
    ASSERT_NE(nullptr, container.getExchangeKey());
    EXPECT_EQ(1u, container.getExchangeKey()->getKeySpec());
    EXPECT_EQ(1024u, container.getExchangeKey()->getSize());
}

TEST(KeyContainer, CloneCopiesNameIndexPairsAndSharesCertificates)
{
    CKeyContainer container(nullptr, 4, 2048);
    container.setFlags(3);
    container.setName("container-4");
    TestPrivateKey privateKey(0x3201);
    TestPublicKey publicKey(0x3301);
    privateKey.setKeySpec(2);
    container.createKeyPair(2, 2048, &publicKey, &privateKey);
    CCertificate certificate(nullptr);
    container.assignSignatureCertificate(&certificate);

    // Copies name, index and keys, but shares the certificate. Key size and flags are 0 in the
    // copy. Its keys are new objects that its destructor leaves alone, hence deleteKeys at the
    // end.
    std::unique_ptr<CKeyContainer> copy(container.clone());
    EXPECT_EQ(CString("container-4"), copy->getName());
    EXPECT_EQ(4u, copy->getIndex());
    EXPECT_EQ(0u, copy->getKeySize());
    EXPECT_EQ(0u, copy->getFlags());
    EXPECT_EQ(&certificate, copy->getSignatureCertificate());
    ASSERT_NE(nullptr, copy->getSignatureKey());
    EXPECT_NE(container.getSignatureKey(), copy->getSignatureKey());
    EXPECT_NE(static_cast<CPrivateKey*>(&privateKey), copy->getSignaturePrivateKey());
    deleteKeys(*copy);
}

TEST(KeyContainer, NamesAreFreshGuidsAndLeaveTheApplicationGeneratorAlone)
{
    // Seeding twice with the same value makes the next number predictable; if naming a container
    // drew from rand, the check after the two constructors would get a later number.
    std::srand(4711);
    int expected = std::rand();
    std::srand(4711);
    CKeyContainer first(nullptr);
    CKeyContainer second(nullptr);
    EXPECT_EQ(expected, std::rand());

    EXPECT_TRUE(looksLikeGuid(first.getName())) << static_cast<const char*>(first.getName());
    EXPECT_TRUE(looksLikeGuid(second.getName())) << static_cast<const char*>(second.getName());
    EXPECT_NE(first.getName(), second.getName());
    // The name has 38 characters, so at 40 two are missing and four zeros are added, two for each.
    // A length below 38 does not cut the name.
    EXPECT_EQ(first.getName() + "0000", first.getNameFormated(40));
    EXPECT_EQ(first.getName(), first.getNameFormated(10));
}

TEST(KeyContainer, RemovalTriesBothPairsAndReportsTheFirstFailure)
{
    struct Case
    {
        unsigned int signatureStatus;
        unsigned int exchangeStatus;
        unsigned int expected;
    } cases[] = {{0, 0, 0}, {SW_6982, 0, SW_6982}, {0, SW_6A82, SW_6A82}, {SW_6982, SW_6A82, SW_6982}};
    // Both keys see one removal whatever the first one returned. When both fail, as in the last
    // case, the signature status SW_6982 wins over SW_6A82.
    for (const Case& c : cases)
    {
        CKeyContainer container(nullptr);
        TestPrivateKey signatureKey(0x3201, nullptr, c.signatureStatus);
        TestPrivateKey exchangeKey(0x3202, nullptr, c.exchangeStatus);
        container.createKeyPair(2, 2048, nullptr, &signatureKey);
        container.createKeyPair(1, 2048, nullptr, &exchangeKey);
        EXPECT_EQ(c.expected, container.removeObject());
        EXPECT_EQ(1, signatureKey.removals);
        EXPECT_EQ(1, exchangeKey.removals);
    }
}

TEST(KeyContainer, RemovalThatThrowsDropsThePairAndIsAFailure)
{
    CKeyContainer container(nullptr);
    TestPrivateKey signatureKey(0x3201);
    TestPrivateKey exchangeKey(0x3202);
    signatureKey.throwOnRemove = true;
    container.createKeyPair(2, 2048, nullptr, &signatureKey);
    // Must be fetched now: the throw makes the container drop the record without deleting it, and
    // the getter then returns null. The test deletes it at the end.
    CKeyPair* dropped = container.getSignatureKey();
    container.createKeyPair(1, 2048, nullptr, &exchangeKey);
    EXPECT_NE(0u, container.removeObject());
    EXPECT_EQ(nullptr, container.getSignatureKey());
    EXPECT_EQ(1, exchangeKey.removals);
    delete dropped;
}

// A certificate whose reading from the card fails.
class UnreadableCertificate : public CCertificate
{
public:
    UnreadableCertificate() : CCertificate(nullptr) {}
    unsigned int readObjectValue() override { return SW_6A82; }
};

TEST(KeyContainer, ReadRunsInOneTransactionAndClosesItOnFailure)
{
    CCallRecorder recorder;
    CFakeReader reader(&recorder);
    CFakeCardModule module(&reader, nullptr, &recorder);
    CKeyContainer container(&module);
    TestPrivateKey privateKey(0x3201);
    container.createKeyPair(2, 2048, nullptr, &privateKey);
    UnreadableCertificate certificate;
    container.assignSignatureCertificate(&certificate);
    // The scripted reset leads to one renewed authentication. The failing certificate then makes
    // the read fail, and the transaction must still be closed: one begin, one end, depth 0.
    reader.scriptCardReset();

    EXPECT_EQ(SW_6A82, container.readObject());
    EXPECT_EQ(1, reader.beginCalls());
    EXPECT_EQ(1, reader.endCalls());
    EXPECT_EQ(0, reader.depth());
    EXPECT_EQ(1, module.reAuthenticateCalls());

    // A transaction that was not opened must not be closed, so the end count stays at 1 from the
    // first read.
    reader.setBeginFailure(SCARD_W_REMOVED_CARD);
    EXPECT_EQ(SCARD_W_REMOVED_CARD, container.readObject());
    EXPECT_EQ(1, reader.endCalls());
}

TEST(KeyContainer, OfferedCertificateIsCopiedIntoAFreeSlotOnly)
{
    CKeyContainer container(nullptr);
    TestPrivateKey privateKey(0x3201);
    privateKey.setID(bytes({0xA1, 0xB2}));
    container.createKeyPair(2, 2048, nullptr, &privateKey);
    CBuffer id = bytes({0xA1, 0xB2});

    CCertificate offered(nullptr);
    offered.setEFID(0x3401);
    // Only reports that the certificate would fit and leaves the slot empty; addInContainer is the
    // one that fills it.
    EXPECT_EQ(1, container.checkInContainer(id, &offered, 1));
    EXPECT_EQ(nullptr, container.getSignatureCertificate());
    EXPECT_EQ(1, container.addInContainer(id, &offered, 1));
    CCertificate* copy = container.getSignatureCertificate();
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(&offered, copy);
    EXPECT_EQ(0x3401u, copy->getEFID());

    // Another certificate for the occupied slot is refused; the copy stays.
    CCertificate other(nullptr);
    other.setEFID(0x3402);
    EXPECT_EQ(0, container.addInContainer(id, &other, 1));
    EXPECT_EQ(copy, container.getSignatureCertificate());
    delete copy; // containers never delete certificates
}

TEST(KeyContainer, KeyMatchingTheSlotCertificateJoinsThePair)
{
    CKeyContainer container(nullptr);
    TestPrivateKey privateKey(0x3201);
    privateKey.setID(bytes({0x01}));
    container.createKeyPair(1, 2048, nullptr, &privateKey);
    CBuffer id = bytes({0x01});

    // A public key with the private key's CKA_ID is adopted through the pair.
    TestPublicKey publicKey(0x3301);
    EXPECT_EQ(1, container.checkInContainer(id, &publicKey, 0));
    EXPECT_EQ(nullptr, container.getExchangePublicKey());
    EXPECT_EQ(1, container.addInContainer(id, &publicKey, 1));
    // Unlike a certificate, the key is taken as it is and not copied, so it must outlive its use
    // in the container.
    EXPECT_EQ(&publicKey, container.getExchangePublicKey());

    // The private key itself is already in.
    EXPECT_EQ(1, container.addInContainer(id, &privateKey, 1));
    CBuffer otherId = bytes({0x02});
    TestPublicKey stranger(0x3302);
    EXPECT_EQ(0, container.addInContainer(otherId, &stranger, 1));
}

} // namespace
