/*
 * Checks the object list of CLogicalCardView: handles, lookup, deletion and the search for free
 * EFIDs. addObject hands out the handle and passes ownership to the view, so stored objects are
 * made with new. Objects used merely as a pattern, such as an update, a candidate or one awaiting
 * its EFID, stay outside the list and can live on the stack.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "objects/ViewTestObjects.h"

namespace
{

TEST(ObjectStore, HandlesStartAtOneAndAreNeverReused)
{
    CLogicalCardView view;
    TrackedObject* first = new TrackedObject(0x3401);
    TrackedObject* second = new TrackedObject(0x3402);
    TrackedObject* third = new TrackedObject(0x3403);
    view.addObject(first);
    view.addObject(second);
    view.addObject(third);
    EXPECT_EQ(1u, first->getObjectIndex());
    EXPECT_EQ(3u, third->getObjectIndex());

    // Handle 2 stays empty for good: the next object gets 4, and even after removeAllObject the
    // count goes on with 5.
    view.removeObject(second);
    EXPECT_EQ(nullptr, view.getObject(2));
    TrackedObject* fourth = new TrackedObject(0x3404);
    view.addObject(fourth);
    EXPECT_EQ(4u, fourth->getObjectIndex());

    view.removeAllObject();
    TrackedObject* fifth = new TrackedObject(0x3405);
    view.addObject(fifth);
    EXPECT_EQ(5u, fifth->getObjectIndex());
    EXPECT_EQ(fifth, view.getObject(5));
    view.addObject(nullptr);
    EXPECT_EQ(fifth, view.getAllObject());
    EXPECT_EQ(nullptr, view.getNextObject());
}

TEST(ObjectStore, RemovalDeletesObjectsOutsideTheStoreUnlessItIsEmpty)
{
    CLogicalCardView view;
    bool strayDeleted = false;
    TrackedObject* stray = new TrackedObject(0x3401, &strayDeleted);
    // An empty list leaves the object alone; once something is stored, the same call deletes the
    // object even though it was never added, and the caller must not use it afterwards.
    view.removeObject(stray);
    EXPECT_FALSE(strayDeleted);

    view.addObject(new TrackedObject(0x3402));
    view.removeObject(stray);
    EXPECT_TRUE(strayDeleted);
    EXPECT_NE(nullptr, view.getObject(1));
}

TEST(ObjectStore, SessionObjectsGoWithTheirSession)
{
    CLogicalCardView view;
    bool tokenDeleted = false;
    bool mineDeleted = false;
    bool otherDeleted = false;
    TrackedObject* token = new TrackedObject(0x3401, &tokenDeleted, true);
    TrackedObject* mine = new TrackedObject(0x3402, &mineDeleted, false);
    TrackedObject* other = new TrackedObject(0x3403, &otherDeleted, false);
    token->setSessionID(7);
    mine->setSessionID(7);
    other->setSessionID(8);
    view.addObject(token);
    view.addObject(mine);
    view.addObject(other);

    // Removal needs both a matching session id and an object that is not a token object. The token
    // with id 7 and the session object with id 8 each fail one condition.
    view.removeAllSessionObject(7);
    EXPECT_FALSE(tokenDeleted);
    EXPECT_TRUE(mineDeleted);
    EXPECT_FALSE(otherDeleted);
    EXPECT_EQ(nullptr, view.getObject(2));
}

TEST(ObjectStore, OnlyTokenObjectsCountAsAlreadyPresent)
{
    CLogicalCardView view;
    TrackedObject* session = new TrackedObject(0x3401, nullptr, false);
    session->setObjectClass(CKO_CERTIFICATE);
    session->getAttributes().setBuffer(CKA_ID, bytes({0x11}));
    view.addObject(session);

    // The match goes by class and CKA_ID, not by EFID, which is 0 here and 0x3401 on the stored
    // object.
    TrackedObject candidate(0);
    candidate.setObjectClass(CKO_CERTIFICATE);
    candidate.getAttributes().setBuffer(CKA_ID, bytes({0x11}));
    EXPECT_FALSE(view.isObjectAlreadyPresent(&candidate));
    session->setToken(1);
    EXPECT_TRUE(view.isObjectAlreadyPresent(&candidate));
    candidate.setObjectClass(CKO_DATA);
    EXPECT_FALSE(view.isObjectAlreadyPresent(&candidate));
    EXPECT_FALSE(view.isObjectAlreadyPresent(nullptr));
}

TEST(ObjectStore, StoredObjectTakesOverTheValuesOfItsUpdate)
{
    CLogicalCardView view;
    TrackedObject* stored = new TrackedObject(0x3401);
    view.addObject(stored);
    TrackedObject update(0x3401);
    // The update carries the handle and EFID of the stored object, which keeps its identity and
    // takes over only the values.
    update.setObjectIndex(stored->getObjectIndex());
    update.getAttributes().setString(CKA_LABEL, "renamed");
    view.updateObject(&update);
    CBuffer label(0);
    stored->getLabel(label);
    // The length is 7 for renamed, without a terminating zero; stopping here on a mismatch keeps
    // memcmp inside the buffer.
    ASSERT_EQ(7, label.GetLength());
    EXPECT_EQ(0, std::memcmp(label.GetLPBYTE(), "renamed", 7));
}

// An object whose class numbers its EFIDs from 0x3F00.
class FamilyObject : public TrackedObject
{
public:
    FamilyObject() : TrackedObject(0) {}
    void initializeEFID(unsigned int offset) override
    {
        lastOffset = offset;
        setEFID(0x3F00 + offset);
    }
    // Starts at a value that no expected offset has, so a missing call to initializeEFID shows up.
    unsigned int lastOffset = 0xFFFF;
};

TEST(ObjectStore, FreeEfidIsTheFirstUnusedOneOfTheFamily)
{
    CLogicalCardView view;
    FamilyObject fresh;
    EXPECT_EQ(0x3F01u, view.getNewFreeObjectEFID(&fresh));
    EXPECT_EQ(1u, fresh.lastOffset);

    view.addObject(new TrackedObject(0x3F01));
    view.addObject(new TrackedObject(0x3F02));
    FamilyObject next;
    // Offsets count from 1 and are applied to the object itself, which ends up with the free EFID:
    // 1 and 2 are taken, 3 gives 0x3F03.
    EXPECT_EQ(0x3F03u, view.getNewFreeObjectEFID(&next));
    EXPECT_EQ(3u, next.lastOffset);
    EXPECT_EQ(0x3F03u, next.getEFID());
    EXPECT_EQ(0u, view.getNewFreeObjectEFID(nullptr));
}

// Key classes of a card module: the key-pair index n lives in 0x32nn and 0x33nn.
class IndexedPrivateKey : public CRSAPrivateKey
{
public:
    IndexedPrivateKey() : CRSAPrivateKey(nullptr) {}
    void initializeEFID(unsigned int index) override { setEFID(0x3200 + index); }
};

class IndexedPublicKey : public CRSAPublicKey
{
public:
    IndexedPublicKey() : CRSAPublicKey(nullptr) {}
    void initializeEFID(unsigned int index) override { setEFID(0x3300 + index); }
};

// Supplies the key classes above, so that a key pair index can be turned into the EFIDs it stands
// for.
class IndexedContainer : public CKeyContainer
{
public:
    IndexedContainer() : CKeyContainer(nullptr) {}
    CRSAPrivateKey* createRSAPrivateKey() override { return new IndexedPrivateKey(); }
    CRSAPublicKey* createRSAPublicKey() override { return new IndexedPublicKey(); }
};

TEST(ObjectStore, FreeKeyPairIndexNeedsBothEfidsFree)
{
    CLogicalCardView view;
    IndexedContainer container;
    EXPECT_EQ(1u, view.getNewFreeRsaKeyPairIndex(&container, 1));
    view.addObject(new TrackedObject(0x3201)); // private key of pair 1
    view.addObject(new TrackedObject(0x3302)); // public key of pair 2
    // An index is free only if both EFIDs are: 1 fails on its private key, 2 on its public key, so
    // 3 is returned. The second argument is where the search starts, and 4 is free at once.
    EXPECT_EQ(3u, view.getNewFreeRsaKeyPairIndex(&container, 1));
    EXPECT_EQ(4u, view.getNewFreeRsaKeyPairIndex(&container, 4));
}

} // namespace
