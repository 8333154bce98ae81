/*
 * Checks how CLogicalCardView keeps key containers by index and, beside them, one flat list of the
 * keys and certificates the containers refer to. The two are filled in steps: registering a
 * container brings in its keys, while its certificates arrive only with addContainerObject.
 * Registered objects belong to the view, so they are made on the heap, and anything on the stack
 * must stay out of both stores.
 */
#include <gtest/gtest.h>

#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CKeyPair.h"
#include "objects/ViewTestObjects.h"

namespace
{

// Restarts the view's own object cursor and leaves it at the end, so a caller must not use this in
// the middle of another walk.
int countObjects(CLogicalCardView& view)
{
    int n = 0;
    for (CCryptoObject* object = view.getAllObject(); object != nullptr; object = view.getNextObject())
        ++n;
    return n;
}

// A container of the view with both pairs; keys and certificates belong to
// the view once registered.
CKeyContainer* fullContainer(unsigned int index, unsigned int efidBase)
{
    // With efidBase 0x3201 the exchange pair (specification 1) gets private key 0x3201 and public
    // key 0x3301, the signature pair (2) gets 0x3202 and 0x3302.
    CKeyContainer* container = new CKeyContainer(nullptr, index, 2048);
    container->createKeyPair(1, 2048, new TestPublicKey(efidBase + 0x0100), new TestPrivateKey(efidBase));
    container->createKeyPair(2, 2048, new TestPublicKey(efidBase + 0x0101), new TestPrivateKey(efidBase + 1));
    return container;
}

// A container whose index is taken is not stored, but its keys are still offered one by one, and
// only an EFID already held is turned away.
TEST(ContainerView, TakenIndexKeepsTheMapButRegistersNewKeys)
{
    CLogicalCardView view;
    CKeyContainer* stored = new CKeyContainer(nullptr, 0, 2048);
    view.addKeyContainer(stored);
    bool privateDeleted = false;
    TestPrivateKey* known = new TestPrivateKey(0x3201, &privateDeleted);
    view.addObject(known);

    CKeyContainer* refused = fullContainer(0, 0x3201); // exchange private key EFID already held
    view.addKeyContainer(refused);
    EXPECT_EQ(1, view.countContainer());
    EXPECT_EQ(stored, view.getContainer(0u));
    // Three of its four keys were new.
    EXPECT_EQ(4, countObjects(view));
    EXPECT_EQ(known, view.getObjectByEFID(0x3201));
    // Must run before the container is deleted, because its pair is the only route left to this
    // key.
    delete refused->getExchangePrivateKey(); // not in the view, the caller's
    delete refused;
}

TEST(ContainerView, ContainerObjectsAreRegisteredOnce)
{
    CLogicalCardView view;
    CKeyContainer* container = fullContainer(0, 0x3201);
    CCertificate* certificate = new CCertificate(nullptr);
    certificate->setEFID(0x3401);
    container->assignSignatureCertificate(certificate);
    container->assignExchangeCertificate(certificate); // the same object twice
    view.addKeyContainer(container);
    EXPECT_EQ(4, countObjects(view));

    // Registering the container brought in its four keys but no certificate, so this pass adds the
    // one object still missing: 4 + 1 = 5.
    view.addContainerObject(container);
    EXPECT_EQ(5, countObjects(view)); // the certificate, once
    view.addContainerObject(container);
    EXPECT_EQ(5, countObjects(view));
}

TEST(ContainerView, CleanedContainerTakesNewKeysAndKeepsItsCertificatesInTheView)
{
    CLogicalCardView view;
    CKeyContainer* container = fullContainer(0, 0x3201);
    container->setName("kc");
    container->setFlags(3);
    CCertificate* signature = new CCertificate(nullptr);
    CCertificate* exchange = new CCertificate(nullptr);
    signature->setEFID(0x3401);
    exchange->setEFID(0x3402);
    container->assignSignatureCertificate(signature);
    container->assignExchangeCertificate(exchange);
    view.addKeyContainer(container);
    view.addContainerObject(container);
    ASSERT_EQ(6, countObjects(view));

    // Deletes the four keys and empties both slots, 6 - 4 = 2; the certificates lose their link to
    // the container but stay in the list.
    view.cleanContainerObject(container);
    EXPECT_EQ(2, countObjects(view));
    EXPECT_EQ(signature, view.getObjectByEFID(0x3401));
    EXPECT_EQ(nullptr, container->getSignatureKey());
    EXPECT_EQ(nullptr, container->getExchangeKey());
    EXPECT_EQ(nullptr, container->getSignatureCertificate());
    EXPECT_EQ(container, view.getContainer(CString("kc")));
    EXPECT_EQ(3u, container->getFlags());

    // The new keys are known to the container alone until addContainerObject runs. The old
    // certificates are already in the list, so the count is 2 + 2 = 4.
    CKeyPair* pair = container->createKeyPair(2, 2048, new TestPublicKey(0x3310), new TestPrivateKey(0x3210));
    ASSERT_NE(nullptr, pair);
    view.addContainerObject(container);
    EXPECT_EQ(4, countObjects(view));
}

TEST(ContainerView, CleaningTheLastObjectsLeavesNoPairOverDeletedKeys)
{
    CLogicalCardView view;
    // This container is on the stack and is never passed to addKeyContainer, so only its two heap
    // keys become the view's.
    CKeyContainer container(nullptr);
    bool privateDeleted = false;
    bool publicDeleted = false;
    TestPrivateKey* privateKey = new TestPrivateKey(0x3201, &privateDeleted);
    TestPublicKey* publicKey = new TestPublicKey(0x3301, &publicDeleted);
    container.createKeyPair(2, 2048, publicKey, privateKey);
    view.addContainerObject(&container);

    // The pair record has to go together with the keys, otherwise the container would hand out
    // pointers to deleted objects.
    view.cleanContainerObject(&container);
    EXPECT_TRUE(privateDeleted);
    EXPECT_TRUE(publicDeleted);
    EXPECT_EQ(nullptr, container.getSignatureKey());
    EXPECT_EQ(nullptr, view.getAllObject());
}

TEST(ContainerView, CleaningWithAnEmptyStoreLeavesThePairs)
{
    CLogicalCardView view;
    CKeyContainer container(nullptr);
    TestPrivateKey privateKey(0x3201);
    container.createKeyPair(2, 2048, nullptr, &privateKey);
    CCertificate certificate(nullptr);
    container.assignSignatureCertificate(&certificate);
    // With nothing in the list the pair is left alone and only the certificate link is cleared.
    view.cleanContainerObject(&container);
    EXPECT_EQ(nullptr, container.getSignatureCertificate());
    ASSERT_NE(nullptr, container.getSignatureKey());
    EXPECT_EQ(&privateKey, container.getSignaturePrivateKey());
}

TEST(ContainerView, DefaultContainerAndFreeIndex)
{
    CLogicalCardView view;
    EXPECT_EQ(nullptr, view.getDefaultContainer());
    EXPECT_EQ(0u, view.getFreeIndex());

    CKeyContainer* zero = new CKeyContainer(nullptr, 0, 0);
    CKeyContainer* one = new CKeyContainer(nullptr, 1, 0);
    CKeyContainer* three = new CKeyContainer(nullptr, 3, 0);
    zero->setFlags(1);
    one->setFlags(1);
    three->setFlags(1);
    view.addKeyContainer(three);
    view.addKeyContainer(zero);
    view.addKeyContainer(one);
    // All three have flags 1, and index 0 is chosen although index 3 was registered first. Raising
    // index 3 to flags 3 below puts it ahead of both others.
    EXPECT_EQ(zero, view.getDefaultContainer());
    EXPECT_EQ(2u, view.getFreeIndex());
    three->setFlags(3);
    EXPECT_EQ(three, view.getDefaultContainer());
    EXPECT_EQ(3u, view.getContainerIndex(three));
    CKeyContainer outside(nullptr, 9, 0);
    // A container the view does not hold gives 0 rather than its own index 9, so 0 alone does not
    // prove that it is registered.
    EXPECT_EQ(0u, view.getContainerIndex(&outside));
}

TEST(ContainerView, ContainersAreFoundByExactName)
{
    CLogicalCardView view;
    CKeyContainer* named = new CKeyContainer(nullptr, 1, 0);
    named->setName("Signing");
    CKeyContainer* nameless = new CKeyContainer(nullptr, 0, 0);
    nameless->setName("");
    view.addKeyContainer(named);
    view.addKeyContainer(nameless);
    EXPECT_EQ(named, view.getContainer(CString("Signing")));
    EXPECT_EQ(nullptr, view.getContainer(CString("signing")));
    // An empty name finds nothing, even though a container with an empty name is registered; the
    // index still reaches it, as the last removal shows.
    EXPECT_EQ(nullptr, view.getContainer(CString("")));
    view.removeContainer(CString("Signing"));
    EXPECT_EQ(1, view.countContainer());
    view.removeContainer(0u);
    EXPECT_EQ(0, view.countContainer());
}

TEST(ContainerView, SwappedIndexesRekeyTheMap)
{
    CLogicalCardView view;
    CKeyContainer* containers[3];
    for (unsigned int i = 0; i < 3; ++i)
    {
        containers[i] = new CKeyContainer(nullptr, i, 0);
        view.addKeyContainer(containers[i]);
    }
    // Index 5 is not held, so the swap does nothing.
    view.swapContaineIndex(0, 5);
    EXPECT_EQ(containers[0], view.getContainer(0u));

    view.swapContaineIndex(0, 2);
    EXPECT_EQ(3, view.countContainer());
    EXPECT_EQ(containers[0], view.getContainer(2u));
    EXPECT_EQ(containers[2], view.getContainer(0u));
    // The walk follows the index, not the order of registration: it now runs containers[2],
    // containers[1], containers[0].
    EXPECT_EQ(containers[2], view.getFirstContainer());
    view.getNextContainer();
    EXPECT_EQ(containers[0], view.getNextContainer());
    EXPECT_EQ(nullptr, view.getNextContainer());
}

TEST(ContainerView, NewContainerGivesItsKeysTheirFiles)
{
    CLogicalCardView view;
    CKeyContainer* plain = view.createNewContainer(nullptr, "made", 4, 0, 0, 0, 0);
    EXPECT_EQ(4u, plain->getIndex());
    EXPECT_EQ(0xFFFFFFFFu, plain->getKeySize());
    EXPECT_EQ(plain, view.getContainer(CString("made")));

    // Built with base 0, the keys start out with EFIDs 0, 0x0100, 1 and 0x0101. The call below
    // gives them new ones, the exchange private key first and the signature public key last.
    CKeyContainer* filled = fullContainer(1, 0);
    view.createNewContainer(filled, "filled", 1, 0x3201, 0x3301, 0x3202, 0x3302);
    EXPECT_EQ(0x3201u, filled->getExchangePrivateKey()->getEFID());
    EXPECT_EQ(0x3302u, filled->getSignaturePublicKey()->getEFID());
    EXPECT_EQ(filled->getSignaturePublicKey(), view.getObjectByEFID(0x3302));
}

TEST(ContainerView, AssociatedKeysComeFromTheStoreByEfid)
{
    CLogicalCardView view;
    TestPrivateKey* signaturePrivate = new TestPrivateKey(0x3202);
    signaturePrivate->setKeySpec(2);
    TestPublicKey* signaturePublic = new TestPublicKey(0x3302);
    CCertificate* certificate = new CCertificate(nullptr);
    certificate->setEFID(0x3402);
    view.addObject(signaturePrivate);
    view.addObject(signaturePublic);
    view.addObject(certificate);
    CKeyContainer container(nullptr);
    // The signature certificate comes before the exchange one here, although the keys run the
    // other way round: 0x3402 ends up in the signature slot. The list has nothing under 0x3201,
    // 0x3301 and 0x3401, so the exchange side stays empty.
    view.associateContainerKeys(&container, 0x3201, 0x3301, 0x3202, 0x3302, 0x3402, 0x3401);
    ASSERT_NE(nullptr, container.getSignatureKey());
    EXPECT_EQ(signaturePrivate, container.getSignaturePrivateKey());
    EXPECT_EQ(signaturePublic, container.getSignaturePublicKey());
    EXPECT_EQ(nullptr, container.getExchangeKey());
    EXPECT_EQ(certificate, container.getSignatureCertificate());
    EXPECT_EQ(nullptr, container.getExchangeCertificate());
}

} // namespace
