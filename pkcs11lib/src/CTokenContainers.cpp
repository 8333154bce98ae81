/*
 * Keeps a token's key containers in step with the objects that are added to and destroyed on the
 * card. Work goes through the logical card view of the card module, reached with getView, and
 * walks over containers or objects run on copied lists. addInContainer offers an object to the
 * existing containers and opens a new one only for a private key. destroyObject goes the other
 * way: it notes the slots that hold the object, removes it from the card, then empties those
 * slots. Objects and slots are matched by EFID, while the containers judge membership by CKA_ID.
 */
#include <set>
#include <vector>

#include "CToken.h"
#include "ICardModuleBase.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Objects/ECCurveTable.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned int kSpecExchange = 1;
const unsigned int kSpecSignature = 2;
const unsigned int kFlagsValid = 1;
const unsigned int kFlagsValidDefault = 3;
const unsigned int kMaxEfidIndex = 255;
const unsigned int kNoModule = SCARD_E_READER_UNAVAILABLE;

// The walks below call into containers and keys that may look things up in
// the view, which moves its cursors: take a copy of the list first.
std::vector<CKeyContainer*> containersOf(CLogicalCardView* view)
{
    std::vector<CKeyContainer*> list;
    // A null view gives an empty list, so callers can pass getView() straight in and loop without
    // a check of their own.
    if (view == nullptr)
        return list;
    for (CKeyContainer* container = view->getAllContainer(); container != nullptr;
         container = view->getNextContainer())
        list.push_back(container);
    return list;
}

std::vector<CCryptoObject*> objectsOf(CLogicalCardView* view)
{
    std::vector<CCryptoObject*> list;
    if (view == nullptr)
        return list;
    for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
        list.push_back(object);
    return list;
}

bool hasClass(CCryptoObject* object)
{
    // Callers test this before they rely on getObjectClass; an object without CKA_CLASS takes no
    // part in container handling.
    return object->getAttribute(CKA_CLASS) != nullptr;
}

// The result tells whether the attribute exists, and value is written only then.
// getKeySpecification needs the difference, because a missing attribute and a false one lead to
// different key specifications.
bool boolAttribute(CCryptoObject* object, unsigned int type, bool& value)
{
    CAttribute* attribute = object->getAttribute(type);
    if (attribute == nullptr)
        return false;
    value = attribute->asBool();
    return true;
}

// A null key never matches. This lets callers chain privateOf or publicOf on a slot that may be
// empty.
bool hasEfid(CCryptoObject* key, unsigned int efid)
{
    return key != nullptr && key->getEFID() == efid;
}

CPrivateKey* privateOf(CKeyPair* pair)
{
    return pair != nullptr ? pair->getPrivateKey() : nullptr;
}

CPublicKey* publicOf(CKeyPair* pair)
{
    return pair != nullptr ? pair->getPublicKey() : nullptr;
}

// A container slot found before the object leaves the card: after the
// removal the object may be gone, so nothing of it is read any more.
struct SlotRef
{
    CKeyContainer* container;
    // True for the container's exchange slot, false for its signature slot.
    bool exchange;
};

// Keys a container took as copies belong to no one once the container lets
// them go; the view's own objects and the destroyed one are left alone.
void releaseCopy(CCryptoObject* key, CCryptoObject* destroyed, const std::set<CCryptoObject*>& held)
{
    // Ownership is decided by address alone. A key still listed in the view, or the object being
    // destroyed, is not deleted here; only a clone known to no one else is.
    if (key != nullptr && key != destroyed && held.count(key) == 0)
        delete key;
}

// Callers take this set after the card removal, so that it reflects what the view still lists.
// Only addresses are stored, and nothing is read through them.
std::set<CCryptoObject*> heldBy(CLogicalCardView* view)
{
    const std::vector<CCryptoObject*> list = objectsOf(view);
    return std::set<CCryptoObject*>(list.begin(), list.end());
}

} // namespace

CLogicalCardView* CToken::getView()
{
    return m_pModule != nullptr ? m_pModule->getLogicalCardView() : nullptr;
}

CKeyContainer* CToken::getContainer(char* name)
{
    CLogicalCardView* view = getView();
    return view != nullptr && name != nullptr ? view->getContainer(CString(name)) : nullptr;
}

CKeyContainer* CToken::getAllContainer()
{
    CLogicalCardView* view = getView();
    return view != nullptr ? view->getAllContainer() : nullptr;
}

// Steps the cursor that getAllContainer starts. The cursor belongs to the view, so calling a
// method that uses containersOf in the middle of such a walk, findContainer for example, moves it
// under the caller.
CKeyContainer* CToken::getNextContainer()
{
    CLogicalCardView* view = getView();
    return view != nullptr ? view->getNextContainer() : nullptr;
}

CKeyContainer* CToken::createContainer(char* name)
{
    CLogicalCardView* view = getView();
    if (view == nullptr || name == nullptr)
        return nullptr;
    // One free index serves both the container object and its entry in the view, so the two agree.
    const unsigned int index = view->getFreeIndex();
    CKeyContainer* container = new CKeyContainer(m_pModule, index, 0);
    return view->createNewContainer(container, CString(name), index, 0, 0, 0, 0);
}

void CToken::deleteContainer(char* name)
{
    CLogicalCardView* view = getView();
    if (view != nullptr && name != nullptr)
        view->removeContainer(CString(name));
}

unsigned int CToken::CountContainers()
{
    CLogicalCardView* view = getView();
    return view != nullptr ? static_cast<unsigned int>(view->countContainer()) : 0;
}

unsigned int CToken::getFreeIndex()
{
    CLogicalCardView* view = getView();
    return view != nullptr ? view->getFreeIndex() : 0;
}

unsigned int CToken::createEmptyContainer(unsigned char)
{
    return 0;
}

void CToken::addKeyContainer(CKeyContainer* container)
{
    CLogicalCardView* view = getView();
    if (view != nullptr)
        view->addKeyContainer(container);
}

CKeyContainer* CToken::getDefaultContainer()
{
    CLogicalCardView* view = getView();
    return view != nullptr ? view->getDefaultContainer() : nullptr;
}

// Elliptic-curve keys get their value from the curve parameters and the derive flag. Other keys
// count as signature keys only when CKA_SIGN is true and both CKA_UNWRAP and CKA_DECRYPT are
// present and false. For example, sign true, unwrap false and decrypt false gives 2, but the same
// key without a CKA_DECRYPT attribute gives 1.
unsigned int CToken::getKeySpecification(CCryptoObject* privateKey)
{
    if (privateKey == nullptr)
        return 0;
    CAttribute* keyType = privateKey->getAttribute(CKA_KEY_TYPE);
    if (keyType != nullptr && keyType->asInteger() == CKK_EC)
    {
        CAttribute* params = privateKey->getAttribute(CKA_EC_PARAMS);
        // Without parameters the curve is unknown, so the key is reported as unsupported.
        if (params == nullptr)
            return 0;
        CBuffer der(0);
        params->asBuffer(der);
        bool derive = false;
        // A missing CKA_DERIVE counts as false.
        return eccKeySpecification(der, boolAttribute(privateKey, CKA_DERIVE, derive) && derive);
    }
    bool sign = false;
    bool unwrap = true;
    bool decrypt = true;
    if (boolAttribute(privateKey, CKA_SIGN, sign) && sign && boolAttribute(privateKey, CKA_UNWRAP, unwrap) &&
        !unwrap && boolAttribute(privateKey, CKA_DECRYPT, decrypt) && !decrypt)
        return kSpecSignature;
    return kSpecExchange;
}

// Compares the object's EFID with the private and public keys of both slots and returns the first
// container that matches. The object's class is not looked at, and certificates held by the
// containers are not compared.
CKeyContainer* CToken::findContainer(CCryptoObject* object)
{
    if (object == nullptr)
        return nullptr;
    const unsigned int efid = object->getEFID();
    for (CKeyContainer* container : containersOf(getView()))
    {
        CKeyPair* exchange = container->getExchangeKey();
        CKeyPair* signature = container->getSignatureKey();
        if (hasEfid(privateOf(exchange), efid) || hasEfid(privateOf(signature), efid) ||
            hasEfid(publicOf(exchange), efid) || hasEfid(publicOf(signature), efid))
            return container;
    }
    return nullptr;
}

// Placement is tried in three steps: a container that accepts the CKA_ID, then one whose private
// key has the same EFID, then a new container. A return of 0 does not prove that the object was
// placed, since objects without a class, without an ID or of another class also end with 0.
unsigned int CToken::addInContainer(CCryptoObject* object)
{
    if (object == nullptr || !hasClass(object))
        return 0;
    CBuffer id(0);
    object->getID(id);
    if (id.GetLength() == 0)
        return 0;
    const unsigned long objectClass = object->getObjectClass();
    if (objectClass != CKO_CERTIFICATE && objectClass != CKO_PUBLIC_KEY && objectClass != CKO_PRIVATE_KEY)
        return 0;
    const bool isPrivate = objectClass == CKO_PRIVATE_KEY;
    // For public keys and certificates this value is only a filler: the later uses of spec are
    // reached by private keys alone.
    const unsigned int spec = isPrivate ? getKeySpecification(object) : kSpecExchange;

    CLogicalCardView* view = getView();
    const std::vector<CKeyContainer*> containers = containersOf(view);
    CKeyContainer* target = nullptr;
    for (CKeyContainer* container : containers)
    {
        // A container is asked only after its readObject succeeded. The first one to accept ends
        // the search, so the object is added to at most one.
        if (container->readObject() == 0 && container->addInContainer(id, object, 1) != 0)
        {
            target = container;
            break;
        }
    }

    // This fallback covers specifications 1 and 2 only. An elliptic-curve private key, with 3 to
    // 8, goes straight on to a new container if no container accepted it.
    if (target == nullptr && isPrivate && (spec == kSpecExchange || spec == kSpecSignature))
    {
        const unsigned int efid = object->getEFID();
        for (CKeyContainer* container : containers)
        {
            CKeyPair* pair =
                spec == kSpecExchange ? container->getExchangeKey() : container->getSignatureKey();
            if (hasEfid(privateOf(pair), efid))
            {
                target = container;
                break;
            }
        }
    }

    if (target == nullptr)
    {
        // Only a private key may open a container. A public key or certificate that arrives first
        // stays outside, and the loop over the view's objects below picks it up once its private
        // key comes.
        if (!isPrivate || m_pModule == nullptr)
            return 0;
        target = m_pModule->createContainer(static_cast<unsigned char>(getFreeIndex()));
        // A module without containers of its own keeps the key outside any.
        if (target == nullptr)
            return 0;
        // The container gets a clone, so the view's object and the container's key have separate
        // lifetimes. destroyObject later releases such clones through releaseCopy.
        CPrivateKey* copy = dynamic_cast<CPrivateKey*>(object->clone());
        target->createKeyPair(spec, object->getSize(), nullptr, copy);
        // The list was copied before the new container was made, so an empty list means this is
        // the first one. It then gets flags 3, and later ones get 1.
        target->setFlags(containers.empty() ? kFlagsValidDefault : kFlagsValid);
        for (CCryptoObject* other : objectsOf(view))
        {
            if (other == object || !hasClass(other))
                continue;
            CBuffer otherId(0);
            other->getID(otherId);
            if (otherId.Compare(id) == 0)
                continue;
            const unsigned long otherClass = other->getObjectClass();
            if (otherClass == CKO_PUBLIC_KEY)
            {
                // Specification 2 uses the signature pair if there is one. Other specifications,
                // the elliptic-curve ones included, use the exchange pair.
                CKeyPair* pair = spec == kSpecSignature && target->getSignatureKey() != nullptr
                                     ? target->getSignatureKey()
                                     : target->getExchangeKey();
                if (pair != nullptr)
                    pair->setPublicKey(dynamic_cast<CPublicKey*>(other->clone()));
            }
            else if (otherClass == CKO_CERTIFICATE)
            {
                CAttribute* type = other->getAttribute(CKA_CERTIFICATE_TYPE);
                CCertificate* certificate = dynamic_cast<CCertificate*>(other);
                // Only X.509 certificates are attached. Unlike the keys, the certificate is passed
                // as it is and not as a clone, and destroyObject accordingly clears certificate
                // slots without releasing a copy.
                if (type != nullptr && type->asInteger() == CKC_X_509 && certificate != nullptr)
                    target->assignCertificate(spec, certificate);
            }
        }
    }
    // Reached both for an existing container that took the object and for a new one, so the
    // module's container list follows either change.
    return m_pModule != nullptr ? m_pModule->updateObjectContainerList(target, 1, 0) : 0;
}

// Offers the view's objects that pass the ID comparison to each container in turn and stops at the
// first acceptance. The object itself is not left out of the walk if the view already lists it.
// With no containers the answer is false, which makes both callers report that one is required.
bool CToken::isAcceptedByContainer(CCryptoObject* object, bool checkOnly)
{
    CBuffer id(0);
    object->getID(id);
    CLogicalCardView* view = getView();
    const std::vector<CKeyContainer*> containers = containersOf(view);
    for (CCryptoObject* other : objectsOf(view))
    {
        CBuffer otherId(0);
        other->getID(otherId);
        if (otherId.Compare(id) == 0)
            continue;
        for (CKeyContainer* container : containers)
        {
            const short accepted = checkOnly ? container->checkInContainer(id, other, 0)
                                             : container->addInContainer(id, other, 0);
            if (accepted != 0)
                return true;
        }
    }
    return false;
}

bool CToken::isNewContainerRequired(CCryptoObject* object)
{
    if (object == nullptr || !hasClass(object))
        return false;
    const unsigned long objectClass = object->getObjectClass();
    if (objectClass != CKO_PRIVATE_KEY && objectClass != CKO_PUBLIC_KEY)
        return false;
    CBuffer id(0);
    object->getID(id);
    // An object without an ID cannot be tied to a container, so none is asked for.
    if (id.GetLength() == 0)
        return false;
    return !isAcceptedByContainer(object, false);
}

// Applies the same tests as isNewContainerRequired but goes through checkInContainer instead of
// addInContainer.
bool CToken::checkContainerRequired(CCryptoObject* object)
{
    if (object == nullptr || !hasClass(object))
        return false;
    const unsigned long objectClass = object->getObjectClass();
    if (objectClass != CKO_PRIVATE_KEY && objectClass != CKO_PUBLIC_KEY)
        return false;
    CBuffer id(0);
    object->getID(id);
    if (id.GetLength() == 0)
        return false;
    return !isAcceptedByContainer(object, true);
}

// Finds the lowest free low byte within the object's block of EFIDs. With an EFID of 0x3F05 the
// base is 0x3F00; if 0x3F01 and 0x3F02 are taken, index becomes 3. The caller gets the low byte
// only, not the full EFID. When 1 to 255 are all in use, index ends at 256 and the result is
// false.
bool CToken::getNewEFID(CCryptoObject* object, unsigned int& index)
{
    if (object == nullptr)
        return false;
    const unsigned int base = object->getEFID() & ~0xFFu;
    std::set<unsigned int> used;
    for (CCryptoObject* other : objectsOf(getView()))
        used.insert(other->getEFID());
    index = 1;
    // The bound is tested first, so base + index never runs into the next block of 256.
    while (index <= kMaxEfidIndex && used.count(base + index) != 0)
        ++index;
    return index <= kMaxEfidIndex;
}

short CToken::useSpecificCreationCondition(CCryptoObject* object)
{
    return m_pModule != nullptr ? m_pModule->useSpecificCreationCondition(object) : 0;
}

unsigned int CToken::destroyObject(CCryptoObject* object)
{
    if (object == nullptr)
        return 0;
    // In mode 2, token objects are refused before the card is touched; other objects go on.
    if (m_mode == 2 && object->isToken())
        return CKR_TOKEN_WRITE_PROTECTED;
    if (m_pModule == nullptr)
        return kNoModule;

    // Class and EFID are read now because removeObject may free the object. After that call its
    // pointer serves only for comparison by address.
    const bool classified = hasClass(object);
    const unsigned long objectClass = classified ? object->getObjectClass() : 0;
    const unsigned int efid = object->getEFID();

    // Where the object sits, found while it still exists.
    std::vector<SlotRef> slots;
    if (classified)
    {
        for (CKeyContainer* container : containersOf(getView()))
        {
            // Round 0 looks at the exchange slot and round 1 at the signature slot. Public keys
            // and certificates may be recorded in several containers, and each of those slots is
            // emptied later.
            for (int i = 0; i < 2; ++i)
            {
                const bool exchange = i == 0;
                CKeyPair* pair = exchange ? container->getExchangeKey() : container->getSignatureKey();
                bool held = false;
                if (objectClass == CKO_PRIVATE_KEY)
                    held = hasEfid(privateOf(pair), efid);
                else if (objectClass == CKO_PUBLIC_KEY)
                    held = hasEfid(publicOf(pair), efid);
                else if (objectClass == CKO_CERTIFICATE)
                    held = hasEfid(exchange ? container->getExchangeCertificate()
                                            : container->getSignatureCertificate(),
                                   efid);
                if (held)
                    slots.push_back({container, exchange});
            }
            // A private key lives in one container: the first one found.
            if (objectClass == CKO_PRIVATE_KEY && !slots.empty())
                break;
        }
    }

    unsigned int status = m_pModule->removeObject(object);
    // A key the card kept stays in its container: detaching it would lose
    // the link between the key and its certificate.
    if (status != 0 || !classified)
        return status;

    if (objectClass == CKO_PRIVATE_KEY)
    {
        if (slots.empty())
            return status;
        // If both slots of the container matched, the exchange slot was recorded first and is the
        // one used.
        const SlotRef& slot = slots.front();
        CKeyContainer* container = slot.container;
        // With only one pair present, losing its private key leaves nothing worth keeping, so the
        // whole container goes. With two pairs, only the private key is taken out and the other
        // pair stays as it was.
        const bool onePair =
            container->getExchangeKey() == nullptr || container->getSignatureKey() == nullptr;
        if (onePair)
        {
            const std::set<CCryptoObject*> held = heldBy(getView());
            // Detaching takes the pairs out of the container before their keys are released, so
            // the container does not point at deleted keys when it is cleared.
            CKeyPair* pairs[2] = {container->detachExchangeKey(), container->detachSignatureKey()};
            for (CKeyPair* pair : pairs)
            {
                if (pair == nullptr)
                    continue;
                CCryptoObject* privateKey = pair->getPrivateKey();
                CCryptoObject* publicKey = pair->getPublicKey();
                releaseCopy(privateKey, object, held);
                // Both halves may be the same object, which must not be deleted twice.
                if (publicKey != privateKey)
                    releaseCopy(publicKey, object, held);
                delete pair;
            }
            container->clear();
            // On this path the caller gets the result of the container deletion, not that of the
            // object removal.
            return m_pModule->deleteContainer(static_cast<unsigned char>(container->getIndex()), 0);
        }
        CKeyPair* pair = slot.exchange ? container->getExchangeKey() : container->getSignatureKey();
        // The old key is remembered first, because assignKey replaces it. Deleting it only after
        // the assignment means the pair never refers to a freed key. The public key stays in the
        // pair.
        CCryptoObject* dropped = pair->getPrivateKey();
        pair->assignKey(pair->getPublicKey(), nullptr, 1);
        releaseCopy(dropped, object, heldBy(getView()));
        m_pModule->updateObjectContainerList(container, 1, 0);
        return status;
    }

    // Only public keys and certificates have slots to handle here. The pair cannot be null, since
    // a slot was recorded only when a key in it matched.
    for (const SlotRef& slot : slots)
    {
        CKeyContainer* container = slot.container;
        if (objectClass == CKO_PUBLIC_KEY)
        {
            CKeyPair* pair = slot.exchange ? container->getExchangeKey() : container->getSignatureKey();
            CCryptoObject* dropped = pair->getPublicKey();
            pair->assignKey(nullptr, pair->getPrivateKey(), 1);
            releaseCopy(dropped, object, heldBy(getView()));
        }
        else if (slot.exchange)
            container->assignExchangeCertificate(nullptr);
        else
            container->assignSignatureCertificate(nullptr);
        m_pModule->updateObjectContainerList(container, 1, 0);
    }
    return status;
}
