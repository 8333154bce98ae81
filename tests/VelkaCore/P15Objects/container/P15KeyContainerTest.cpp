/*
 * Exercises a key container with an exchange and a signature slot: how it gets its name, how its
 * record is written and read, how a key specification selects a slot, and how a missing public key
 * is made from a certificate. Data goes in through assigned keys, setID or setValue and comes back
 * through getValue and the getters. Tests that need a card view use the fixture, whose module and
 * profile point to each other; the others pass a null module.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CP15KeyContainer.h"
#include "P15Objects/CP15SessionRSAPublicKey.h"
#include "TestHex.h"
#include "Toolbox/CAPDUResponse.h"
#include "objects/CFakeCardModule.h"
#include "objects/CFakePersoDesc.h"
#include "objects/CSelfSignedCertificate.h"
#include "objects/ViewTestObjects.h"

namespace
{

using velkatest::Bytes;

// Reads as SEQUENCE { list { entry { OCTET STRING 45, INTEGER 1 } }, [0] 00, [1] 03 }: key id, key
// specification, index and flags. kOldRecord is the list alone, without the outer wrapper, index
// and flags.
const Bytes kExtendedRecord = {0x30, 0x10, 0x30, 0x08, 0x30, 0x06, 0x04, 0x01, 0x45,
                               0x02, 0x01, 0x01, 0x80, 0x01, 0x00, 0x81, 0x01, 0x03};
const Bytes kOldRecord = {0x30, 0x08, 0x30, 0x06, 0x04, 0x01, 0x45, 0x02, 0x01, 0x01};

const CSelfSignedCertificate& rsaCertificate()
{
    static CSelfSignedCertificate certificate(CSelfSignedCertificate::RSA_KEY);
    return certificate;
}

const CSelfSignedCertificate& ecCertificate()
{
    static CSelfSignedCertificate certificate(CSelfSignedCertificate::EC_KEY);
    return certificate;
}

Bytes recordOf(CP15KeyContainer& container)
{
    CBuffer record(0);
    container.getValue(record);
    return bytesOf(record);
}

// A card module with its profile and view; the view owns what the
// container adds to it.
class P15ContainerTest : public ::testing::Test
{
protected:
    // The profile takes the address of the module, and the module is then given the profile. As
    // members they are destroyed in reverse order, the profile first.
    P15ContainerTest() : module(nullptr, nullptr, nullptr), profile(&module)
    {
        module.setPersoDesc(&profile);
    }
    CLogicalCardView* view() { return profile.getLogicalCardView(); }

    CCertificate* readCertificate(const Bytes& der)
    {
        CCertificate* certificate = new CCertificate(&module);
        certificate->setValue(bytes(der));
        certificate->setEFID(0x3405);
        certificate->setRead(1);
        view()->addObject(certificate);
        return certificate;
    }

    CFakeCardModule module;
    CFakePersoDesc profile;
};

// With a key id, the name is the SHA-1 digest of the id in upper-case hex: 20 octets, so 40
// characters. Without one it is a GUID in braces, 36 characters plus 2, and differs between
// containers.
TEST(P15KeyContainer, NameFromTheFirstKeyIdOrAFreshGuid)
{
    CP15KeyContainer container(nullptr);
    TestPrivateKey privateKey(0x3201);
    privateKey.setID(bytes({0x01, 0x02, 0x03}));
    container.assignExchangePrivateKey(&privateKey);
    container.setUniqueContainerName();
    unsigned char digest[SHA_DIGEST_LENGTH];
    const unsigned char id[] = {0x01, 0x02, 0x03};
    SHA1(id, sizeof(id), digest);
    EXPECT_EQ(CBuffer(digest, sizeof(digest)).GetString(0), container.getName());
    EXPECT_EQ(40, container.getName().GetLength());
    for (int i = 0; i < 40; ++i)
        EXPECT_FALSE(std::islower(static_cast<unsigned char>(container.getName().GetAt(i))));

    // Seeds twice with 99 to learn which number rand() gives first. If naming the two containers
    // drew from rand(), the call after them would give a later number of the sequence.
    std::srand(99);
    int expected = std::rand();
    std::srand(99);
    CP15KeyContainer nameless(nullptr);
    CP15KeyContainer other(nullptr);
    nameless.setUniqueContainerName();
    other.setUniqueContainerName();
    EXPECT_EQ(expected, std::rand());
    CString name = nameless.getName();
    ASSERT_GE(name.GetLength(), 38);
    EXPECT_EQ('{', name.GetAt(0));
    EXPECT_EQ('}', name.GetAt(name.GetLength() - 1));
    EXPECT_NE(name, other.getName());
}

// A pair adds an entry to the list only if it has a private key, so the signature public key alone
// leaves the list as 30 00. The exchange entry comes first although the signature pair was
// assigned before it.
TEST(P15KeyContainer, RecordListsTheExchangeThenTheSignatureKey)
{
    CP15KeyContainer container(nullptr);
    EXPECT_TRUE(recordOf(container).empty());

    // Pairs without private keys: an empty list, the index and the flags.
    TestPublicKey signaturePublic(0x3301);
    container.assignSignaturePublicKey(&signaturePublic);
    container.setIndex(2);
    container.setFlags(1);
    EXPECT_EQ(Bytes({0x30, 0x08, 0x30, 0x00, 0x80, 0x01, 0x02, 0x81, 0x01, 0x01}), recordOf(container));

    TestPrivateKey exchangePrivate(0x3201);
    exchangePrivate.setID(bytes({0x45}));
    exchangePrivate.setKeySpec(1);
    container.assignExchangePrivateKey(&exchangePrivate);
    container.setIndex(0);
    container.setFlags(3);
    EXPECT_EQ(kExtendedRecord, recordOf(container));

    TestPrivateKey signaturePrivate(0x3202);
    signaturePrivate.setID(bytes({0x46}));
    signaturePrivate.setKeySpec(2);
    container.assignSignaturePrivateKey(&signaturePrivate);
    Bytes record = recordOf(container);
    // The second entry adds 8 octets to the 18 of kExtendedRecord. After the two headers of 2
    // octets each, offsets 4 to 19 hold both entries.
    ASSERT_EQ(26u, record.size());
    EXPECT_EQ(Bytes({0x30, 0x06, 0x04, 0x01, 0x45, 0x02, 0x01, 0x01, 0x30, 0x06, 0x04, 0x01, 0x46, 0x02, 0x01,
                     0x02}),
              Bytes(record.begin() + 4, record.begin() + 20));
}

// Reading an old record turns the index 4 into 255 and gives flags 1. A value that is not a
// SEQUENCE returns an error and changes nothing, and an extended record without [0] and [1] keeps
// the index and flags the container had.
TEST(P15KeyContainer, RecordsOfBothFormsRead)
{
    CP15KeyContainer extended(nullptr);
    EXPECT_EQ(0u, extended.setValue(bytes(kExtendedRecord)));
    EXPECT_EQ(Bytes({0x45}), bytesOf(extended.getExchangeKeyId()));
    EXPECT_EQ(1u, extended.getExchangeKeySpec());
    EXPECT_EQ(0u, extended.getIndex());
    EXPECT_EQ(0u, extended.getContainerListIndex());
    EXPECT_EQ(3u, extended.getFlags());
    EXPECT_TRUE(extended.getSignatureKeyId().GetLength() == 0);

    CP15KeyContainer old(nullptr, 4, 2048);
    old.setValue(bytes(kOldRecord));
    EXPECT_EQ(Bytes({0x45}), bytesOf(old.getExchangeKeyId()));
    EXPECT_EQ(1u, old.getExchangeKeySpec());
    EXPECT_EQ(255u, old.getIndex());
    EXPECT_EQ(1u, old.getFlags());

    CP15KeyContainer untouched(nullptr, 4, 2048);
    untouched.setFlags(3);
    EXPECT_NE(0u, untouched.setValue(bytes({0x04, 0x00})));
    EXPECT_EQ(4u, untouched.getIndex());
    EXPECT_EQ(3u, untouched.getFlags());
    EXPECT_TRUE(untouched.isEmpty());

    // Only the list: index and flags stay.
    untouched.setValue(bytes({0x30, 0x0A, 0x30, 0x08, 0x30, 0x06, 0x04, 0x01, 0x45, 0x02, 0x01, 0x02}));
    EXPECT_EQ(4u, untouched.getIndex());
    EXPECT_EQ(3u, untouched.getFlags());
    EXPECT_EQ(2u, untouched.getSignatureKeySpec());
}

// Specification 7 fills the exchange slot, 2 and 5 the signature slot, and 0 and 9 fill neither.
// The content 00 02 counts as 2, so a leading zero octet does not matter.
TEST(P15KeyContainer, EntriesOutsideTheSpecificationsAreSkipped)
{
    struct Case
    {
        Bytes keySpec; // content octets
        unsigned int exchangeSpec;
        unsigned int signatureSpec;
    } cases[] = {{{0x09}, 0, 0}, {{0x00}, 0, 0}, {{0x00, 0x02}, 0, 2}, {{0x07}, 7, 0}, {{0x05}, 0, 5}};
    for (const Case& c : cases)
    {
        // An extended record holding the list only.
        Bytes record = {0x30,
                        0x00,
                        0x30,
                        0x00,
                        0x30,
                        0x00,
                        0x04,
                        0x01,
                        0x45,
                        0x02,
                        static_cast<unsigned char>(c.keySpec.size())};
        record.insert(record.end(), c.keySpec.begin(), c.keySpec.end());
        // Lengths are filled in once the size is known. With one content octet the record has 12
        // octets, which gives 6, 8 and 10 from the innermost header outwards.
        record[5] = static_cast<unsigned char>(record.size() - 6);
        record[3] = static_cast<unsigned char>(record.size() - 4);
        record[1] = static_cast<unsigned char>(record.size() - 2);
        CP15KeyContainer container(nullptr);
        container.setValue(bytes(record));
        EXPECT_EQ(c.exchangeSpec, container.getExchangeKeySpec()) << int(c.keySpec.back());
        EXPECT_EQ(c.signatureSpec, container.getSignatureKeySpec()) << int(c.keySpec.back());
    }
}

// The extra member 82 01 06 makes the record 3 octets longer than kExtendedRecord. Reading accepts
// it and writing leaves it out. Index 0 and flags 3 are not set again here, so they must survive
// from the read.
TEST(P15KeyContainer, EcdhMemberIsDroppedWhenTheRecordIsWrittenAgain)
{
    CP15KeyContainer container(nullptr);
    container.setValue(bytes({0x30, 0x13, 0x30, 0x08, 0x30, 0x06, 0x04, 0x01, 0x45, 0x02, 0x01,
                              0x01, 0x80, 0x01, 0x00, 0x81, 0x01, 0x03, 0x82, 0x01, 0x06}));
    TestPrivateKey privateKey(0x3201);
    privateKey.setID(bytes({0x45}));
    privateKey.setKeySpec(1);
    container.assignExchangePrivateKey(&privateKey);
    EXPECT_EQ(kExtendedRecord, recordOf(container));
}

// setID picks the slot from the specification: 6 goes to exchange, while 9 and 0 are ignored and
// leave the stored id alone.
TEST(P15KeyContainer, IdsByKeySpecification)
{
    CP15KeyContainer container(nullptr);
    container.setID(6, bytes({0x06}));
    EXPECT_EQ(6u, container.getExchangeKeySpec());
    container.setID(9, bytes({0x09}));
    container.setID(0, bytes({0x00}));
    EXPECT_EQ(0u, container.getSignatureKeySpec());
    EXPECT_EQ(Bytes({0x06}), bytesOf(container.getExchangeKeyId()));
    EXPECT_FALSE(container.isEmpty());
}

// The result is a key specification, and 0 means that no id matches.
TEST(P15KeyContainer, MatchingIdNamesTheSlotSpecification)
{
    CP15KeyContainer container(nullptr);
    CBuffer id = bytes({0x45});
    CBuffer other = bytes({0x46});
    EXPECT_EQ(0u, container.isMachingWithOneOfKeyIds(id));

    // No pairs: the stored specifications, 2 turned into 1 for exchange.
    container.setID(6, id);
    EXPECT_EQ(6u, container.isMachingWithOneOfKeyIds(id));
    container.setID(3, other);
    EXPECT_EQ(3u, container.isMachingWithOneOfKeyIds(other));

    // Both slots match: the signature slot answers; an empty pair gives 1, read as 2.
    container.setID(2, id);
    // Assigning a public key and taking it away again leaves a pair without keys in the signature
    // slot. The exchange slot still holds the same id with 6, so the answer 2 shows which slot was
    // used.
    TestPublicKey publicKey(0x3301);
    container.assignSignaturePublicKey(&publicKey);
    container.getSignatureKey()->setPublicKey(nullptr);
    EXPECT_EQ(2u, container.isMachingWithOneOfKeyIds(id));
}

// clone hands over a new object, which the unique_ptr frees. The specifications 1 and 2 are 0 in
// the copy, so code that works on a clone cannot rely on them.
TEST(P15KeyContainer, CloneKeepsTheIdsButNotTheSpecifications)
{
    CP15KeyContainer container(nullptr, 3, 2048);
    container.setID(1, bytes({0x45}));
    container.setID(2, bytes({0x46}));
    std::unique_ptr<CKeyContainer> copy(container.clone());
    CP15KeyContainer* p15 = dynamic_cast<CP15KeyContainer*>(copy.get());
    ASSERT_NE(nullptr, p15);
    EXPECT_EQ(Bytes({0x45}), bytesOf(p15->getExchangeKeyId()));
    EXPECT_EQ(Bytes({0x46}), bytesOf(p15->getSignatureKeyId()));
    EXPECT_EQ(0u, p15->getExchangeKeySpec());
    EXPECT_EQ(0u, p15->getSignatureKeySpec());
    EXPECT_EQ(3u, p15->getContainerListIndex());
}

// The signature key answers its removal with SW_6982. removeObject must return that status and
// stop, so that the exchange key gets no removal call.
TEST(P15KeyContainer, FailedSignatureRemovalLeavesTheExchangePair)
{
    CP15KeyContainer container(nullptr);
    TestPrivateKey signatureKey(0x3201, nullptr, SW_6982);
    TestPrivateKey exchangeKey(0x3202);
    container.assignSignaturePrivateKey(&signatureKey);
    container.assignExchangePrivateKey(&exchangeKey);
    EXPECT_EQ(SW_6982, container.removeObject());
    EXPECT_EQ(0, exchangeKey.removals);
}

// The new public key has the private key's file id plus 0x100, here 0x3205 and 0x3305, and the
// same key id. The certificate supplies the modulus for both keys. The session key is not a token
// object, but it is added to the view and points back to its container.
TEST_F(P15ContainerTest, RsaPairWithoutPublicKeyGetsASessionKeyFromItsCertificate)
{
    CP15KeyContainer container(&module);
    CRSAPrivateKey* privateKey = new CRSAPrivateKey(&module);
    privateKey->setEFID(0x3205);
    privateKey->setID(bytes({0x05}));
    privateKey->setSize(2048);
    view()->addObject(privateKey);
    container.assignSignaturePrivateKey(privateKey);
    container.getSignatureKey()->setKeyType(2);
    CCertificate* certificate = readCertificate(rsaCertificate().der());
    container.assignSignatureCertificate(certificate);

    EXPECT_EQ(0u, container.updateKeyValues());
    CP15SessionRSAPublicKey* sessionKey =
        dynamic_cast<CP15SessionRSAPublicKey*>(container.getSignaturePublicKey());
    ASSERT_NE(nullptr, sessionKey);
    EXPECT_EQ(0x3305u, sessionKey->getEFID());
    EXPECT_EQ(sessionKey, view()->getObject(sessionKey->getObjectIndex()));
    EXPECT_FALSE(sessionKey->isToken());
    EXPECT_EQ(&container, sessionKey->getAssociatedContainer());
    EXPECT_EQ(2048u, sessionKey->getSize());
    CBuffer value(0);
    sessionKey->getModulus(value);
    EXPECT_EQ(rsaCertificate().modulus(), bytesOf(value));
    sessionKey->getID(value);
    EXPECT_EQ(Bytes({0x05}), bytesOf(value));
    privateKey->getModulus(value);
    EXPECT_EQ(rsaCertificate().modulus(), bytesOf(value));
    privateKey->getPublicExponent(value);
    EXPECT_EQ(rsaCertificate().exponent(), bytesOf(value));

    // Run again: the key is found and kept; nothing new enters the view.
    unsigned int next = sessionKey->getObjectIndex();
    EXPECT_EQ(0u, container.updateKeyPair(container.getSignatureKey(), certificate));
    EXPECT_EQ(sessionKey, container.getSignaturePublicKey());
    // Looks up the session key and then asks for the object after it; null shows that the second
    // run added nothing behind it.
    view()->getObject(next);
    EXPECT_EQ(nullptr, view()->getNextObject());
}

// The key type set on the pair decides the slot: 3 goes to signature, 6 to exchange, and the other
// slot stays empty. The file id again grows by 0x100, from 0x3602 to 0x3702.
TEST_F(P15ContainerTest, EcPublicKeyFromTheCertificateLandsInTheSlotOfItsSpecification)
{
    for (unsigned int keySpec : {3u, 6u})
    {
        CP15KeyContainer container(&module);
        CECCPrivateKey* privateKey = new CECCPrivateKey(&module);
        privateKey->setEFID(0x3602);
        privateKey->setID(bytes({0x02}));
        view()->addObject(privateKey);
        CKeyPair* pair = new CKeyPair(&module, privateKey, nullptr);
        pair->setKeyType(keySpec);
        container.assignKey(pair);
        CCertificate* certificate = readCertificate(ecCertificate().der());

        EXPECT_EQ(0u, container.updateKeyPairFromCertificate(pair, certificate));
        CPublicKey* made =
            keySpec == 3 ? container.getSignaturePublicKey() : container.getExchangePublicKey();
        CECCPublicKey* publicKey = dynamic_cast<CECCPublicKey*>(made);
        ASSERT_NE(nullptr, publicKey) << keySpec;
        EXPECT_EQ(0x3702u, publicKey->getEFID());
        EXPECT_EQ(publicKey, view()->getObject(publicKey->getObjectIndex()));
        CBuffer point(0);
        publicKey->getECPointRawEncoding(point);
        EXPECT_EQ(ecCertificate().point(), bytesOf(point));
        EXPECT_EQ(nullptr, keySpec == 3 ? container.getExchangeKey() : container.getSignatureKey());
    }
}

// The session key reaches the certificate through its associated container, so that link has to be
// set before the read. A missing certificate is no error: the call returns 0 and leaves the key
// unread, so check isRead as well as the result. A successful read also marks the pair as read and
// fills in the private key.
TEST_F(P15ContainerTest, SessionKeyReadsItselfFromTheSlotCertificate)
{
    CP15KeyContainer container(&module);
    CRSAPrivateKey privateKey(&module);
    privateKey.setSize(2048);
    CP15SessionRSAPublicKey sessionKey(&module);
    sessionKey.setAssociatedContainer(&container);
    container.assignExchangePrivateKey(&privateKey);
    container.assignExchangePublicKey(&sessionKey);

    // No certificate for it: nothing read, no failure.
    EXPECT_EQ(0u, sessionKey.readObjectValue());
    EXPECT_FALSE(sessionKey.isRead());

    CCertificate certificate(&module);
    certificate.setValue(bytes(rsaCertificate().der()));
    container.assignExchangeCertificate(&certificate);
    EXPECT_EQ(0u, sessionKey.readObjectValue());
    EXPECT_TRUE(sessionKey.isRead());
    EXPECT_TRUE(container.getExchangeKey()->isRead());
    CBuffer value(0);
    sessionKey.getModulus(value);
    EXPECT_EQ(rsaCertificate().modulus(), bytesOf(value));
    privateKey.getPublicExponent(value);
    EXPECT_EQ(rsaCertificate().exponent(), bytesOf(value));
}

// A public key whose components cannot be read from the card.
class UnreadablePublicKey : public CRSAPublicKey
{
public:
    UnreadablePublicKey() : CRSAPublicKey(nullptr) {}
    unsigned int readPublicComponent(bool) override { return SW_6A82; }
};

// With no certificate in the slot, updateKeyValues copies the modulus from the public key to the
// private key. If the public key cannot be read, its status word is returned unchanged.
TEST(P15KeyContainer, PairWithoutCertificateTakesItsPublicKeyComponents)
{
    CP15KeyContainer container(nullptr);
    CRSAPrivateKey privateKey(nullptr);
    CRSAPublicKey publicKey(nullptr);
    CBuffer modulus = bytes({0xC3, 0x01});
    CBuffer exponent = bytes({0x03});
    publicKey.setModulus(modulus);
    publicKey.setPublicExponent(exponent);
    container.assignSignaturePrivateKey(&privateKey);
    container.assignSignaturePublicKey(&publicKey);
    EXPECT_EQ(0u, container.updateKeyValues());
    CBuffer copied(0);
    privateKey.getModulus(copied);
    EXPECT_EQ(Bytes({0xC3, 0x01}), bytesOf(copied));

    UnreadablePublicKey unreadable;
    container.assignSignaturePublicKey(&unreadable);
    EXPECT_EQ(SW_6A82, container.updateKeyValues());
}

} // namespace
