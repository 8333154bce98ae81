// The token keeps the logical card view's key containers in step with the
// keys and certificates that come and go.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CToken.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCertificate.h"
#include "Objects/CKeyPair.h"
#include "Objects/ECCurveTable.h"
#include "objects/CFakeCardModule.h"
#include "objects/CFakePrivateKey.h"
#include "objects/CFakePublicKey.h"

namespace
{

// A module with a view of its own whose container calls are logged.
class ContainerModule : public CFakeCardModule
{
public:
    // The containers can hold keys that the view does not list, because addInContainer files a
    // copy of a private key. This body runs before m_view is destroyed, so both the objects and
    // the containers can still be walked here.
    ~ContainerModule() override
    {
        // Copies the containers took belong to nobody else.
        std::set<CCryptoObject*> held;
        for (CCryptoObject* o = m_view.getAllObject(); o != nullptr; o = m_view.getNextObject())
            held.insert(o);
        // A set, so that a copy reachable through more than one key slot is deleted once.
        std::set<CCryptoObject*> copies;
        for (CKeyContainer* c = m_view.getAllContainer(); c != nullptr; c = m_view.getNextContainer())
        {
            CKeyPair* pairs[2] = {c->getExchangeKey(), c->getSignatureKey()};
            for (CKeyPair* pair : pairs)
            {
                if (pair == nullptr)
                    continue;
                CCryptoObject* keys[2] = {pair->getPrivateKey(), pair->getPublicKey()};
                // A key the view also lists is skipped. Tests that attach view objects straight to
                // a container, for example through createKeyPair, rely on this: such a key is not
                // one of the copies to free here.
                for (CCryptoObject* key : keys)
                    if (key != nullptr && held.count(key) == 0)
                        copies.insert(key);
            }
        }
        for (CCryptoObject* copy : copies)
            delete copy;
    }

    CLogicalCardView* getLogicalCardView() override { return &m_view; }
    unsigned int AddRef() override { return ++m_refs; }
    // Hands back the new count and deletes nothing itself. The count starts at 0, so the AddRef in
    // SetUp brings it to 1.
    unsigned int Release() override { return --m_refs; }

    CKeyContainer* createContainer(unsigned char index) override
    {
        // The unsigned char is promoted to int, so index 0 is logged as the text "create:0" and
        // not as a raw character. The entry is written whether or not the container already
        // exists.
        calls.push_back("create:" + std::to_string(index));
        CKeyContainer* container = m_view.getContainer(static_cast<unsigned int>(index));
        if (container == nullptr)
        {
            // Built only when the index is vacant, so asking twice for one index gives the same
            // container back and does not replace its keys.
            container = new CKeyContainer(this, index, 0);
            m_view.addKeyContainer(container);
        }
        return container;
    }
    unsigned int updateObjectContainerList(CKeyContainer* container, short update, short) override
    {
        // Logs the container index and then the update argument, so "update:0:1" is container 0
        // with update 1. The last parameter is not recorded.
        calls.push_back("update:" + std::to_string(container->getIndex()) + ":" + std::to_string(update));
        return updateStatus;
    }
    unsigned int deleteContainer(unsigned char index, short) override
    {
        calls.push_back("delete:" + std::to_string(index));
        m_view.removeContainer(static_cast<unsigned int>(index));
        return 0;
    }
    unsigned int removeObject(CCardObject* object) override
    {
        // Logged before the status is looked at, so a refused removal still shows up in calls.
        // With a nonzero removeStatus the view keeps the object, as it would after a card error.
        calls.push_back("remove");
        if (removeStatus == 0)
            m_view.removeObject(dynamic_cast<CCryptoObject*>(object));
        return removeStatus;
    }

    CLogicalCardView m_view;
    std::vector<std::string> calls;
    unsigned int removeStatus = 0;
    unsigned int updateStatus = 0;

private:
    unsigned int m_refs = 0;
};

// Makes a heap object that counts as a token object and carries a one-byte CKA_ID. The tests give
// a private key, a public key and a certificate the same id to make them partners, while the EFID
// tells the single objects apart.
template <class Object> Object* keyObject(unsigned int efid, unsigned char id)
{
    Object* object = new Object();
    object->setEFID(efid);
    object->setToken(1);
    object->setRead(1);
    object->setAttribute(CAttribute(CKA_ID, &id, 1));
    return object;
}

CCertificate* certificate(unsigned int efid, unsigned char id)
{
    CCertificate* object = new CCertificate(nullptr);
    object->setEFID(efid);
    object->setToken(1);
    object->setRead(1);
    object->setAttribute(CAttribute(CKA_ID, &id, 1));
    // The attribute value is an unsigned long, so its full size is passed, unlike the one-byte id
    // above.
    unsigned long x509 = CKC_X_509;
    object->setAttribute(CAttribute(CKA_CERTIFICATE_TYPE, &x509, sizeof(x509)));
    return object;
}

void setBool(CCryptoObject* object, unsigned int type, bool value)
{
    CK_BBOOL flag = value ? CK_TRUE : CK_FALSE;
    object->setAttribute(CAttribute(type, &flag, 1));
}

class TokenContainerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_module = new ContainerModule();
        m_module->AddRef();
        m_token = new CToken(nullptr, m_module);
    }
    void TearDown() override { m_token->Release(); }

    CLogicalCardView& view() { return m_module->m_view; }

    // A private key in the view and filed in its container.
    CFakePrivateKey* filedPrivateKey(unsigned int efid, unsigned char id)
    {
        // The key gets no usage attributes, so its specification is 1 and it lands in the exchange
        // slot. The returned pointer is the view's object; the container works with its own copy.
        CFakePrivateKey* key = keyObject<CFakePrivateKey>(efid, id);
        view().addObject(key);
        EXPECT_EQ(m_token->addInContainer(key), 0u);
        return key;
    }

    ContainerModule* m_module = nullptr;
    CToken* m_token = nullptr;
};

TEST(TokenKeySpecification, FromTheKeyAttributes)
{
    struct Case
    {
        const char* name;
        // Absent is not the same as false. With sign 1, unwrap 0 and decrypt 0 the result is 2,
        // but leaving unwrap off the key turns the same row into 1.
        int sign, unwrap, decrypt; // -1 absent
        const unsigned char* curve;
        size_t curveLength;
        bool derive;
        // 1 is an exchange key and 2 a signature key. For elliptic curves the derive flag chooses
        // between the ECDSA and ECDH values: P-256 gives 3 without it and 6 with it. A curve
        // outside the mapping gives 0, whatever the derive flag says.
        unsigned int expected;
    } cases[] = {
        {"signature only", 1, 0, 0, nullptr, 0, false, 2},
        {"no unwrap attribute", 1, -1, 0, nullptr, 0, false, 1},
        {"decrypt", 1, 0, 1, nullptr, 0, false, 1},
        {"nothing", -1, -1, -1, nullptr, 0, false, 1},
        {"P-256 ECDSA", -1, -1, -1, prime256, sizeof(prime256), false, 3},
        {"P-256 ECDH", -1, -1, -1, prime256, sizeof(prime256), true, 6},
        {"P-384 ECDH", -1, -1, -1, secp384, sizeof(secp384), true, 7},
        {"P-521 ECDSA", -1, -1, -1, secp521, sizeof(secp521), false, 5},
        {"P-224", -1, -1, -1, secp224, sizeof(secp224), false, 0},
        {"brainpoolP256r1", -1, -1, -1, brainpoolP256r1, sizeof(brainpoolP256r1), true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new key for each row, so attributes set for one case cannot leak into the next and
        // "absent" really means absent.
        CFakePrivateKey key;
        if (c.curve != nullptr)
        {
            unsigned long ec = CKK_EC;
            key.setAttribute(CAttribute(CKA_KEY_TYPE, &ec, sizeof(ec)));
            key.setAttribute(CAttribute(CKA_EC_PARAMS, c.curve, static_cast<int>(c.curveLength)));
            setBool(&key, CKA_DERIVE, c.derive);
        }
        if (c.sign >= 0)
            setBool(&key, CKA_SIGN, c.sign != 0);
        if (c.unwrap >= 0)
            setBool(&key, CKA_UNWRAP, c.unwrap != 0);
        if (c.decrypt >= 0)
            setBool(&key, CKA_DECRYPT, c.decrypt != 0);
        EXPECT_EQ(CToken::getKeySpecification(&key), c.expected);
    }
    // An EC key without curve parameters must give 0. It may not fall back to 1, which is what a
    // key with no attributes at all gets in the table.
    CFakePrivateKey ecWithoutCurve;
    unsigned long ec = CKK_EC;
    ecWithoutCurve.setAttribute(CAttribute(CKA_KEY_TYPE, &ec, sizeof(ec)));
    EXPECT_EQ(CToken::getKeySpecification(&ecWithoutCurve), 0u);
}

TEST_F(TokenContainerTest, APrivateKeyOpensAContainerThatGathersItsPartners)
{
    // The public key and certificate enter the view before the private key is filed, so that
    // addInContainer can find them there by their shared id 7.
    CFakePublicKey* publicKey = keyObject<CFakePublicKey>(0x3301, 7);
    CCertificate* cert = certificate(0x3401, 7);
    view().addObject(publicKey);
    view().addObject(cert);
    CFakePrivateKey* key = keyObject<CFakePrivateKey>(0x3201, 7);
    // Sign alone, with unwrap and decrypt explicitly false, gives specification 2, so the key must
    // go to the signature slot and leave the exchange slot null.
    setBool(key, CKA_SIGN, true);
    setBool(key, CKA_UNWRAP, false);
    setBool(key, CKA_DECRYPT, false);
    view().addObject(key);

    EXPECT_EQ(m_token->addInContainer(key), 0u);
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"create:0", "update:0:1"}));
    ASSERT_EQ(m_token->CountContainers(), 1u);
    CKeyContainer* container = view().getContainer(0u);
    ASSERT_NE(container, nullptr);
    // 3 is 1 plus 2. The second container further down has flags 1, so the 2 is what marks the
    // first container as the default one.
    EXPECT_EQ(container->getFlags(), 3u);
    ASSERT_NE(container->getSignatureKey(), nullptr);
    EXPECT_EQ(container->getExchangeKey(), nullptr);
    ASSERT_NE(container->getSignaturePrivateKey(), nullptr);
    // The private key in the container is a different object with the same EFID, which is why the
    // module's destructor has to look for copies. The certificate, in contrast, is the very object
    // from the view.
    EXPECT_NE(static_cast<CCryptoObject*>(container->getSignaturePrivateKey()), key);
    EXPECT_EQ(container->getSignaturePrivateKey()->getEFID(), 0x3201u);
    ASSERT_NE(container->getSignaturePublicKey(), nullptr);
    EXPECT_EQ(container->getSignaturePublicKey()->getEFID(), 0x3301u);
    EXPECT_EQ(container->getSignatureCertificate(), cert);
    EXPECT_EQ(m_token->findContainer(publicKey), container);

    // A second key of another identifier: a second, non-default container.
    m_module->calls.clear();
    // Id 8 matches nothing in container 0, so index 1 is opened. Without usage attributes the key
    // goes to the exchange slot this time.
    filedPrivateKey(0x3202, 8);
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"create:1", "update:1:1"}));
    ASSERT_NE(view().getContainer(1u), nullptr);
    EXPECT_EQ(view().getContainer(1u)->getFlags(), 1u);
    EXPECT_NE(view().getContainer(1u)->getExchangeKey(), nullptr);

    // The same key offered again lands in its container, no new one.
    m_module->calls.clear();
    EXPECT_EQ(m_token->addInContainer(key), 0u);
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"update:0:1"}));
}

TEST_F(TokenContainerTest, ObjectsThatOpenNoContainer)
{
    CCertificate* cert = certificate(0x3401, 9);
    view().addObject(cert);
    CFakePublicKey* publicKey = keyObject<CFakePublicKey>(0x3301, 9);
    view().addObject(publicKey);
    // Made without keyObject so that it has no CKA_ID. A private key that cannot be matched to
    // partners by id opens no container.
    CFakePrivateKey* noId = new CFakePrivateKey();
    noId->setEFID(0x3205);
    view().addObject(noId);

    // The result 0 here means there was nothing to do, not that the object was filed. The empty
    // call log and the container count below prove the difference.
    EXPECT_EQ(m_token->addInContainer(cert), 0u);
    EXPECT_EQ(m_token->addInContainer(publicKey), 0u);
    EXPECT_EQ(m_token->addInContainer(noId), 0u);
    EXPECT_EQ(m_token->addInContainer(nullptr), 0u);
    EXPECT_TRUE(m_module->calls.empty());
    EXPECT_EQ(m_token->CountContainers(), 0u);
    EXPECT_FALSE(m_token->isNewContainerRequired(cert));
    EXPECT_FALSE(m_token->checkContainerRequired(cert));
}

TEST_F(TokenContainerTest, ANewContainerIsRequiredOnlyForAKeyNoContainerTakes)
{
    filedPrivateKey(0x3201, 1);
    CFakePublicKey* partner = keyObject<CFakePublicKey>(0x3301, 1);
    view().addObject(partner);
    // Never added to the view and only asked about, so the test has to delete it itself.
    CFakePrivateKey* stranger = keyObject<CFakePrivateKey>(0x3202, 2);
    EXPECT_FALSE(m_token->checkContainerRequired(partner));
    EXPECT_FALSE(m_token->isNewContainerRequired(partner));
    EXPECT_TRUE(m_token->checkContainerRequired(stranger));
    EXPECT_TRUE(m_token->isNewContainerRequired(stranger));
    delete stranger;
}

TEST_F(TokenContainerTest, DestroyingTheOnlyPrivateKeyDeletesItsContainer)
{
    CFakePrivateKey* key = filedPrivateKey(0x3201, 1);
    m_module->calls.clear();
    EXPECT_EQ(m_token->destroyObject(key), 0u);
    // The card object goes first and the container second, so a failed removal leaves the
    // container untouched. It is deleted and not updated because its last private key is gone.
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"remove", "delete:0"}));
    EXPECT_EQ(m_token->CountContainers(), 0u);
}

TEST_F(TokenContainerTest, DestroyingOnePrivateKeyOfTwoPairsKeepsThatPairsPublicKey)
{
    CFakePrivateKey* exchange = filedPrivateKey(0x3201, 1);
    CKeyContainer* container = view().getContainer(0u);
    ASSERT_NE(container, nullptr);
    CFakePublicKey* signaturePublic = keyObject<CFakePublicKey>(0x3302, 2);
    CFakePrivateKey* signaturePrivate = keyObject<CFakePrivateKey>(0x3202, 2);
    view().addObject(signaturePublic);
    view().addObject(signaturePrivate);
    // Fills the signature slot (specification 2) of the container that already has an exchange
    // pair. The objects are attached directly, so the public key found there later is the same
    // pointer the view holds.
    container->createKeyPair(2, 2048, signaturePublic, signaturePrivate);
    (void)exchange;

    m_module->calls.clear();
    EXPECT_EQ(m_token->destroyObject(signaturePrivate), 0u);
    // An update in place of a delete, because the exchange private key still needs the container.
    // Just the private half of the signature pair is emptied.
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"remove", "update:0:1"}));
    ASSERT_EQ(view().getContainer(0u), container);
    ASSERT_NE(container->getSignatureKey(), nullptr);
    EXPECT_EQ(container->getSignaturePrivateKey(), nullptr);
    EXPECT_EQ(container->getSignaturePublicKey(), signaturePublic);
    EXPECT_NE(container->getExchangePrivateKey(), nullptr);
}

TEST_F(TokenContainerTest, DestroyingACertificateOrPublicKeyEmptiesOnlyItsSlot)
{
    filedPrivateKey(0x3201, 1);
    CKeyContainer* container = view().getContainer(0u);
    CCertificate* cert = certificate(0x3401, 1);
    CFakePublicKey* publicKey = keyObject<CFakePublicKey>(0x3301, 1);
    view().addObject(cert);
    view().addObject(publicKey);
    // Attached by hand, because both objects reached the view after the private key was filed and
    // addInContainer is not called for them.
    container->assignExchangeCertificate(cert);
    container->getExchangeKey()->setPublicKey(publicKey);

    m_module->calls.clear();
    EXPECT_EQ(m_token->destroyObject(cert), 0u);
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"remove", "update:0:1"}));
    EXPECT_EQ(container->getExchangeCertificate(), nullptr);
    EXPECT_EQ(m_token->destroyObject(publicKey), 0u);
    EXPECT_EQ(container->getExchangePublicKey(), nullptr);
    EXPECT_NE(container->getExchangePrivateKey(), nullptr);
    // The container lives as long as a private key remains in it; losing its certificate and
    // public key does not remove it.
    EXPECT_EQ(m_token->CountContainers(), 1u);
}

TEST_F(TokenContainerTest, AKeyTheCardRefusesToRemoveStaysInItsContainer)
{
    CFakePrivateKey* key = filedPrivateKey(0x3201, 1);
    m_module->removeStatus = SCARD_W_SECURITY_VIOLATION;
    m_module->calls.clear();
    EXPECT_EQ(m_token->destroyObject(key), static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION));
    // No "update" or "delete" follows the refused removal, so the container still matches what is
    // on the card. The token passes the module's status on unchanged.
    EXPECT_EQ(m_module->calls, (std::vector<std::string>{"remove"}));
    ASSERT_EQ(m_token->CountContainers(), 1u);
    EXPECT_NE(view().getContainer(0u)->getExchangePrivateKey(), nullptr);
}

TEST_F(TokenContainerTest, TheSecondPinSlotRefusesToDestroyTokenObjects)
{
    CFakePrivateKey* key = filedPrivateKey(0x3201, 1);
    m_token->setVirtualSlotMode(2);
    m_module->calls.clear();
    EXPECT_EQ(m_token->destroyObject(key), static_cast<unsigned int>(CKR_TOKEN_WRITE_PROTECTED));
    // The refusal comes before the module is called, so the card never sees the request. A null
    // object still answers 0 in this mode.
    EXPECT_TRUE(m_module->calls.empty());
    EXPECT_EQ(m_token->destroyObject(nullptr), 0u);
}

TEST_F(TokenContainerTest, ANewFileIdentifierIsTheFirstFreeIndexNextToTheObject)
{
    view().addObject(keyObject<CFakePublicKey>(0x3F01, 1));
    view().addObject(keyObject<CFakePublicKey>(0x3F02, 2));
    CFakePrivateKey probe;
    // The high byte 0x3F selects the range and the low byte is the index. 0x3F01 and 0x3F02 are
    // taken, so the first free index is 3. Index 0 is not offered, although no object uses 0x3F00.
    probe.setEFID(0x3F10);
    unsigned int index = 0;
    EXPECT_TRUE(m_token->getNewEFID(&probe, index));
    EXPECT_EQ(index, 3u);

    // Fills 0x3F03 to 0x3FFF, so each index from 1 to 255 is taken and the search must report
    // failure.
    for (unsigned int i = 3; i <= 255; ++i)
        view().addObject(keyObject<CFakePublicKey>(0x3F00 + i, 3));
    EXPECT_FALSE(m_token->getNewEFID(&probe, index));
}

TEST_F(TokenContainerTest, NamedContainersOfTheView)
{
    char first[] = "first";
    char second[] = "second";
    CKeyContainer* a = m_token->createContainer(first);
    CKeyContainer* b = m_token->createContainer(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->getIndex(), 0u);
    EXPECT_EQ(b->getIndex(), 1u);
    EXPECT_EQ(m_token->getContainer(second), b);
    EXPECT_EQ(m_token->getFreeIndex(), 2u);
    EXPECT_EQ(m_token->createEmptyContainer(5), 0u);
    m_token->deleteContainer(first);
    EXPECT_EQ(m_token->getContainer(first), nullptr);
    // Two named containers less the deleted one leaves 1, so the createEmptyContainer call above
    // succeeded without adding a container.
    EXPECT_EQ(m_token->CountContainers(), 1u);
    // The free index is the lowest gap, not the number of containers: "second" still occupies
    // index 1, and deleting "first" freed index 0.
    EXPECT_EQ(m_token->getFreeIndex(), 0u);
    // Named containers are handled in the view alone; none of the module's logged operations takes
    // part.
    EXPECT_TRUE(m_module->calls.empty());
}

} // namespace
