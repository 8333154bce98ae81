/*
 * Keeps up to two key pairs, one in a signature slot and one in an exchange slot, and routes keys,
 * certificates, card reads and card removals to them. Where a key specification picks the slot,
 * placePair frees the record it replaces and stores the new one. New keys come from the virtual
 * create hooks, so a subclass can decide their concrete class. Membership questions go through
 * findKeySlot, signature slot first, and then through a second pass by certificate ID, exchange
 * slot first. Key and certificate pointers are only borrowed; the destructor frees nothing but the
 * two pair records.
 */
#include "LogicalCardView/CKeyContainer.h"

#include <openssl/rand.h>

#include "ICardModuleBase.h"
#include "IReader.h"
#include "Objects/CCertificate.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/Win32Status.h"
#include "Toolbox/crypto/random/StackRandom.h"

namespace
{

// ERROR_GEN_FAILURE: a removal that ended in an exception.
const unsigned int kRemovalFailed = ERROR_GEN_FAILURE;

// The object must not be null. CBuffer::Compare answers 1 for equal contents, unlike
// CString::Compare, where equality is 0, so the two tests must not be swapped.
bool sameId(CCryptoObject* object, CBuffer& id)
{
    CBuffer objectId(0);
    object->getID(objectId);
    return objectId.Compare(id) == 1;
}

// A pair around keys found on the card takes its spec and size from the private half; none without one.
CKeyPair* pairAround(ICardModuleBase* module, CPrivateKey* privateKey, CPublicKey* publicKey)
{
    // A public key alone makes no pair, so assignKeys leaves the slot empty in that case and the
    // container no longer refers to that public key.
    if (privateKey == nullptr)
        return nullptr;
    CKeyPair* pair = new CKeyPair(module, privateKey, publicKey);
    pair->setKeyType(privateKey->getKeySpec());
    pair->setSize(privateKey->getSize());
    return pair;
}

} // namespace

CKeyContainer::CKeyContainer() : CKeyContainer(nullptr) {}

CKeyContainer::CKeyContainer(ICardModuleBase* module) : CKeyContainer(module, 0, 0) {}

// The other constructors end up here. The index serves as list index too until
// setContainerListIndex separates them, and the random name stands until setName or copyObject
// replaces it.
CKeyContainer::CKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize)
    : m_name(randomName()), m_index(index), m_containerListIndex(index), m_keySize(keySize), m_flags(0),
      m_signatureKey(nullptr), m_exchangeKey(nullptr), m_exchangeCertificate(nullptr),
      m_signatureCertificate(nullptr), m_cardModule(module)
{
}

// Deleting null does nothing, so slots emptied before by clear or by a detach need no check.
CKeyContainer::~CKeyContainer()
{
    delete m_signatureKey;
    delete m_exchangeKey;
}

bool CKeyContainer::drawRandom(unsigned char* buffer, unsigned int length)
{
    // RAND_bytes reports success with 1 alone; it can fail with 0 or with -1, so a test for
    // non-zero would take -1 as success.
    if (RAND_bytes(buffer, static_cast<int>(length)) == 1)
        return true;
    // The second source delivers one byte at a time and may throw midway. The bytes already
    // written are then wiped, so a false result leaves zeros and not a half-filled buffer.
    try
    {
        Algos::StackRandom random;
        random.mix();
        for (unsigned int i = 0; i < length; ++i)
            buffer[i] = random.getByte();
        return true;
    }
    catch (...)
    {
        CUtils::SecureZeroMemory(buffer, length);
        return false;
    }
}

CString CKeyContainer::randomName()
{
    unsigned char r[16];
    drawRandom(r, sizeof(r));
    CString name;
    // Sixteen bytes give 32 digits, and with four hyphens and two braces the name has 38
    // characters. Bytes 0x12 and 0x34 join to 0x1234 and print as "1234". The fourth group is
    // printed in lower case, so 0xAB and 0xCD give "abcd" there; this matters where names are
    // compared with regard to case.
    name.Format("{%04X%04X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}", (r[0] << 8) | r[1],
                (r[2] << 8) | r[3], (r[4] << 8) | r[5], (r[6] << 8) | r[7], r[8], r[9], r[10], r[11], r[12],
                r[13], r[14], r[15]);
    return name;
}

bool CKeyContainer::isExchangeSpec(unsigned int keySpec)
{
    return keySpec == 1 || keySpec == 6 || keySpec == 7 || keySpec == 8;
}

void CKeyContainer::placePair(unsigned int keySpec, CKeyPair* pair)
{
    // The reference is to the member itself, so the assignment below changes the container and not
    // a local copy of the pointer.
    CKeyPair*& slot = isExchangeSpec(keySpec) ? m_exchangeKey : m_signatureKey;
    // Putting back the pair that is already in the slot must not free it. A null pair empties the
    // slot, which is how deleteKeyPair uses this.
    if (slot != pair)
        delete slot;
    slot = pair;
}

void CKeyContainer::setContainerListIndex(unsigned int index)
{
    m_containerListIndex = index;
}

void CKeyContainer::setIndex(unsigned int index)
{
    m_index = index;
}

void CKeyContainer::assignSignatureCertificate(CCertificate* certificate)
{
    m_signatureCertificate = certificate;
}

void CKeyContainer::assignExchangeCertificate(CCertificate* certificate)
{
    m_exchangeCertificate = certificate;
}

// The whole pair is replaced, and a public key set earlier is no longer linked. Assign the private
// key first and the public key second.
void CKeyContainer::assignExchangeRSAPrivateKey(CRSAPrivateKey* key)
{
    delete m_exchangeKey;
    m_exchangeKey = new CKeyPair(m_cardModule, key, nullptr);
    m_exchangeKey->setKeyType(1);
}

void CKeyContainer::assignExchangeRSAPublicKey(CRSAPublicKey* key)
{
    // Without a pair the key is not taken and nothing reports it; the caller still has to look
    // after the key.
    if (m_exchangeKey == nullptr)
        return;
    m_exchangeKey->setPublicKey(key);
    m_exchangeKey->setKeyType(1);
}

// Works like the exchange variant, with key type 2, and the same order holds: private key first,
// then public key.
void CKeyContainer::assignSignatureRSAPrivateKey(CRSAPrivateKey* key)
{
    delete m_signatureKey;
    m_signatureKey = new CKeyPair(m_cardModule, key, nullptr);
    m_signatureKey->setKeyType(2);
}

void CKeyContainer::assignSignatureRSAPublicKey(CRSAPublicKey* key)
{
    if (m_signatureKey == nullptr)
        return;
    m_signatureKey->setPublicKey(key);
    m_signatureKey->setKeyType(2);
}

// The new pair takes its keys from the create hooks, so a subclass that overrides them gets its
// own key classes here without overriding this method.
CKeyPair* CKeyContainer::createKeyPair(unsigned int keySpec, unsigned int size)
{
    m_keySize = size;
    // The old record goes before the hooks run. Should one of them throw, the slot is empty and
    // does not point at a freed record.
    placePair(keySpec, nullptr);
    CPrivateKey* privateKey;
    CPublicKey* publicKey;
    if (keySpec == 1 || keySpec == 2)
    {
        privateKey = createRSAPrivateKey();
        publicKey = createRSAPublicKey();
    }
    else
    {
        privateKey = createECCPrivateKey();
        publicKey = createECCPublicKey();
    }
    CKeyPair* pair = new CKeyPair(m_cardModule, privateKey, publicKey);
    placePair(keySpec, pair);
    pair->setKeyType(keySpec);
    pair->setSize(size);
    // The flags are overwritten, not combined: a container that was valid and default (3) comes
    // out as valid only (1).
    m_flags = 1;
    return pair;
}

// Takes finished keys in place of calling the hooks and, unlike the other overload, leaves the
// flags as they are.
CKeyPair* CKeyContainer::createKeyPair(unsigned int keySpec, unsigned int size, CPublicKey* publicKey,
                                       CPrivateKey* privateKey)
{
    m_keySize = size;
    CKeyPair* pair = new CKeyPair(m_cardModule, privateKey, publicKey);
    placePair(keySpec, pair);
    pair->setKeyType(keySpec);
    pair->setSize(size);
    return pair;
}

void CKeyContainer::deleteKeyPair(unsigned int keySpec)
{
    placePair(keySpec, nullptr);
    // The flags describe the container as a whole, so they drop to 0 even when the other slot
    // still holds a pair.
    m_flags = 0;
}

unsigned int CKeyContainer::removePair(CKeyPair*& slot)
{
    // An empty slot counts as success, so a container with a single pair reports the result of
    // that pair alone.
    if (slot == nullptr)
        return 0;
    try
    {
        return slot->removeObject();
    }
    catch (...)
    {
        // Whether the card still holds the key is unknown: report a failure.
        slot = nullptr;
        return kRemovalFailed;
    }
}

unsigned int CKeyContainer::removeObject()
{
    // Both pairs are attempted; a failure of either is never masked.
    unsigned int status = removePair(m_signatureKey);
    unsigned int exchangeStatus = removePair(m_exchangeKey);
    // The signature status has precedence: 5 and 7 give 5, while 0 and 7 give 7. Only when both
    // are 0 is the result 0.
    return status != 0 ? status : exchangeStatus;
}

unsigned int CKeyContainer::readObject()
{
    // With no module or no reader the reads below still run, only without a transaction around
    // them.
    IReader* reader = m_cardModule != nullptr ? m_cardModule->getReader() : nullptr;
    if (reader != nullptr)
    {
        bool reset = false;
        unsigned int status = reader->beginTransaction(reset);
        if (status != 0)
            return status;
        // The reader says through this flag that the card was reset. The authentication is then
        // renewed before the first read, as a reset card has lost it.
        if (reset)
            m_cardModule->_reAuthenticate(true, 0);
    }

    unsigned int status = 0;
    // From here on a failure is carried in status and makes the later reads drop out; there is no
    // early return, so control still reaches endTransaction.
    if (m_signatureKey != nullptr)
        status = m_signatureKey->readObject();
    if (status == 0 && m_exchangeKey != nullptr)
        status = m_exchangeKey->readObject();
    struct Slot
    {
        CCertificate* certificate;
        CKeyPair* pair;
    } slots[2] = {{m_signatureCertificate, m_signatureKey}, {m_exchangeCertificate, m_exchangeKey}};
    // The certificates follow the pairs, so the test on the public key sees what reading the pair
    // has produced.
    for (const Slot& slot : slots)
    {
        if (status != 0 || slot.certificate == nullptr)
            continue;
        status = slot.certificate->readObject();
        // A public key that is missing, or has EFID 0, is rebuilt from the certificate just read.
        // One with another EFID is left alone.
        if (status == 0 && slot.pair != nullptr &&
            (slot.pair->getPublicKey() == nullptr || slot.pair->getPublicKey()->getEFID() == 0))
            slot.pair->createPublicKeyFromCertificate(slot.certificate);
    }

    if (reader != nullptr)
        reader->endTransaction();
    return status;
}

short CKeyContainer::findKeySlot(
    CCryptoObject* object,
    const std::function<bool(bool signature, CKeyPair& pair, short& certificateFree)>& accepts)
{
    for (int i = 0; i < 2; ++i)
    {
        const bool signature = i == 0;
        CKeyPair* pair = signature ? m_signatureKey : m_exchangeKey;
        CCertificate* certificate = signature ? m_signatureCertificate : m_exchangeCertificate;
        if (pair == nullptr)
            continue;
        // An equal EFID on the private key settles the matter at once; accepts is not called, so
        // nothing is attached on this path.
        CPrivateKey* privateKey = pair->getPrivateKey();
        if (privateKey != nullptr && object != nullptr && privateKey->getEFID() == object->getEFID())
            return 1;
        // Free means that the slot has no certificate or that its certificate has the EFID of the
        // object. With a null object only an empty certificate slot is free.
        short certificateFree =
            (certificate == nullptr || (object != nullptr && certificate->getEFID() == object->getEFID()))
                ? 1
                : 0;
        // The flag goes in by reference, so accepts works on this variable. A false answer moves
        // on to the next slot.
        if (accepts(signature, *pair, certificateFree))
            return 1;
    }
    return 0;
}

// Two passes: first the pairs judge the object themselves, then a key may fill the missing half of
// a pair whose certificate carries the given ID. The result is 1 as soon as one pass succeeds.
short CKeyContainer::addInContainer(CBuffer& id, CCryptoObject* object, short attachCertificate)
{
    const short found =
        findKeySlot(object,
                    [&](bool signature, CKeyPair& pair, short& certificateFree)
                    {
                        if (!pair.checkID(id, object, certificateFree))
                            return false;
                        // Reached only after the pair has accepted the object, so an object with a
                        // foreign ID never replaces a certificate.
                        if (attachCertificate != 0 && certificateFree != 0 && object != nullptr)
                        {
                            // The offered object goes to the view; the slot keeps a copy.
                            CCertificate* copy = dynamic_cast<CCertificate*>(object->clone());
                            if (signature)
                                assignSignatureCertificate(copy);
                            else
                                assignExchangeCertificate(copy);
                        }
                        return true;
                    });
    if (found != 0)
        return found;
    if (object == nullptr)
        return 0;
    for (int i = 0; i < 2; ++i)
    {
        const bool exchange = i == 0;
        CKeyPair* pair = exchange ? m_exchangeKey : m_signatureKey;
        CCertificate* certificate = exchange ? m_exchangeCertificate : m_signatureCertificate;
        // A pair record must already exist, since this pass only completes pairs and does not
        // create them.
        if (certificate == nullptr || !sameId(certificate, id) || pair == nullptr)
            continue;
        if (object->getObjectClass() == CKO_PUBLIC_KEY && pair->getPublicKey() == nullptr)
        {
            CPublicKey* key = dynamic_cast<CPublicKey*>(object);
            if (key != nullptr)
            {
                // The pair stores the offered key itself, not a copy, unlike the certificate
                // above.
                pair->setPublicKey(key);
                return 1;
            }
        }
        if (object->getObjectClass() == CKO_PRIVATE_KEY && pair->getPrivateKey() == nullptr)
        {
            CPrivateKey* key = dynamic_cast<CPrivateKey*>(object);
            if (key != nullptr)
            {
                pair->setPrivateKey(key);
                return 1;
            }
        }
    }
    return 0;
}

// The asking counterpart of addInContainer: it assigns nothing to the slots. A result of 1 may
// also mean that the key would fit, not that it is already there.
short CKeyContainer::checkInContainer(CBuffer& id, CCryptoObject* object, short)
{
    if (findKeySlot(object, [&](bool, CKeyPair& pair, short& certificateFree)
                    { return pair.verifyObjectID(id, object, certificateFree); }) != 0)
        return 1;
    if (object == nullptr)
        return 0;
    for (int i = 0; i < 2; ++i)
    {
        const bool exchange = i == 0;
        CKeyPair* pair = exchange ? m_exchangeKey : m_signatureKey;
        CCertificate* certificate = exchange ? m_exchangeCertificate : m_signatureCertificate;
        if (certificate == nullptr || !sameId(certificate, id))
            continue;
        // Here a slot with a matching certificate but no pair at all also counts as having room
        // for the key, while addInContainer asks for an existing pair.
        if (object->getObjectClass() == CKO_PUBLIC_KEY &&
            (pair == nullptr || pair->getPublicKey() == nullptr))
            return 1;
        if (object->getObjectClass() == CKO_PRIVATE_KEY &&
            (pair == nullptr || pair->getPrivateKey() == nullptr))
            return 1;
    }
    return 0;
}

// The caller owns the copy. It is a plain CKeyContainer, so a subclass that needs its own type or
// hooks in the copy has to override this.
CKeyContainer* CKeyContainer::clone()
{
    CKeyContainer* copy = new CKeyContainer(m_cardModule);
    copy->copyObject(this);
    return copy;
}

// Only the pointers are reset. Whoever calls this must still hold the pair records elsewhere,
// whereas deleteKeyPair frees them.
void CKeyContainer::clear()
{
    m_signatureKey = nullptr;
    m_exchangeKey = nullptr;
    m_signatureCertificate = nullptr;
    m_exchangeCertificate = nullptr;
}

// Pairs are cloned, but certificates are shared as pointers, so they must outlive the copy's use
// of them. Key size and flags are not carried over.
void CKeyContainer::copyObject(CKeyContainer* source)
{
    if (source == nullptr || source == this)
        return;
    m_name = source->getName();
    setIndex(source->getIndex());
    setContainerListIndex(source->getContainerListIndex());
    // An empty certificate or key slot in the source leaves the target's slot as it was; copying
    // does not clear.
    if (source->getSignatureCertificate() != nullptr)
        assignSignatureCertificate(source->getSignatureCertificate());
    if (source->getExchangeCertificate() != nullptr)
        assignExchangeCertificate(source->getExchangeCertificate());
    CKeyPair* pairs[2] = {source->getSignatureKey(), source->getExchangeKey()};
    for (CKeyPair* pair : pairs)
    {
        if (pair == nullptr)
            continue;
        CKeyPair* copy = dynamic_cast<CKeyPair*>(pair->clone());
        // The slot follows from the clone's own specification, not from the slot it came from.
        if (copy != nullptr)
            placePair(copy->getKeySpec(), copy);
    }
}

// Gives a new key that the caller owns. CLogicalCardView also uses these hooks for throwaway keys
// that only show which EFIDs an index leads to.
CRSAPublicKey* CKeyContainer::createRSAPublicKey()
{
    return new CRSAPublicKey(m_cardModule);
}

CRSAPrivateKey* CKeyContainer::createRSAPrivateKey()
{
    return new CRSAPrivateKey(m_cardModule);
}

CECCPublicKey* CKeyContainer::createECCPublicKey()
{
    return new CECCPublicKey(m_cardModule);
}

CECCPrivateKey* CKeyContainer::createECCPrivateKey()
{
    return new CECCPrivateKey(m_cardModule);
}

// This is narrower than isExchangeSpec: a pair created with specification 6 sits in the exchange
// slot, yet asking for 6 here gives null. Use getExchangeKey for such pairs.
CKeyPair* CKeyContainer::getKey(unsigned int keySpec) const
{
    if (keySpec == 1)
        return m_exchangeKey;
    if (keySpec == 2)
        return m_signatureKey;
    return nullptr;
}

CPublicKey* CKeyContainer::getPublicKey(unsigned int keySpec) const
{
    CKeyPair* pair = getKey(keySpec);
    return pair != nullptr ? pair->getPublicKey() : nullptr;
}

CPrivateKey* CKeyContainer::getPrivateKey(unsigned int keySpec) const
{
    CKeyPair* pair = getKey(keySpec);
    return pair != nullptr ? pair->getPrivateKey() : nullptr;
}

CPublicKey* CKeyContainer::getPublicKey() const
{
    // The choice depends on the pair, not on the key: an exchange pair without a public key gives
    // null and the signature pair is not tried.
    if (m_exchangeKey != nullptr)
        return m_exchangeKey->getPublicKey();
    return m_signatureKey != nullptr ? m_signatureKey->getPublicKey() : nullptr;
}

CPrivateKey* CKeyContainer::getPrivateKey() const
{
    if (m_exchangeKey != nullptr)
        return m_exchangeKey->getPrivateKey();
    return m_signatureKey != nullptr ? m_signatureKey->getPrivateKey() : nullptr;
}

CPublicKey* CKeyContainer::getExchangePublicKey() const
{
    return m_exchangeKey != nullptr ? m_exchangeKey->getPublicKey() : nullptr;
}

CPrivateKey* CKeyContainer::getExchangePrivateKey() const
{
    return m_exchangeKey != nullptr ? m_exchangeKey->getPrivateKey() : nullptr;
}

CPublicKey* CKeyContainer::getSignaturePublicKey() const
{
    return m_signatureKey != nullptr ? m_signatureKey->getPublicKey() : nullptr;
}

CPrivateKey* CKeyContainer::getSignaturePrivateKey() const
{
    return m_signatureKey != nullptr ? m_signatureKey->getPrivateKey() : nullptr;
}

void CKeyContainer::initializeEFID(unsigned int efid)
{
    if (m_signatureKey != nullptr)
        m_signatureKey->initializeEFID(efid);
    if (m_exchangeKey != nullptr)
        m_exchangeKey->initializeEFID(efid);
}

void CKeyContainer::setRsaSignaturePublicKeySize(unsigned int size)
{
    sizeRsaPair(m_signatureKey, 2, size);
}

void CKeyContainer::setRsaExchangePublicKeySize(unsigned int size)
{
    sizeRsaPair(m_exchangeKey, 1, size);
}

void CKeyContainer::sizeRsaPair(CKeyPair*& pair, unsigned int keyType, unsigned int size)
{
    // Size 0 does not create a pair, but an existing pair does take 0 as its new size.
    if (pair == nullptr && size != 0)
    {
        CRSAPrivateKey* privateKey = createRSAPrivateKey();
        CRSAPublicKey* publicKey = createRSAPublicKey();
        pair = new CKeyPair(m_cardModule, privateKey, publicKey);
        pair->setKeyType(keyType);
    }
    if (pair != nullptr)
        pair->setSize(size);
}

void CKeyContainer::assignKey(CKeyPair* pair)
{
    if (pair == nullptr)
        return;
    placePair(pair->getKeySpec(), pair);
}

void CKeyContainer::assignKey(CPublicKey* publicKey, CPrivateKey* privateKey)
{
    if (publicKey == nullptr || privateKey == nullptr)
        return;
    // The private key chooses the slot, and the keys go into the pair already there. An empty slot
    // stays empty.
    CKeyPair* pair = isExchangeSpec(privateKey->getKeySpec()) ? m_exchangeKey : m_signatureKey;
    if (pair != nullptr)
        pair->assignKey(publicKey, privateKey, 0);
}

void CKeyContainer::assignKeys(CPublicKey* signaturePublic, CPrivateKey* signaturePrivate,
                               CPublicKey* exchangePublic, CPrivateKey* exchangePrivate)
{
    delete m_signatureKey;
    // Both slots are null before new records are built, so an exception in between leaves no
    // pointer to a freed record.
    m_signatureKey = nullptr;
    delete m_exchangeKey;
    m_exchangeKey = nullptr;
    m_signatureKey = pairAround(m_cardModule, signaturePrivate, signaturePublic);
    m_exchangeKey = pairAround(m_cardModule, exchangePrivate, exchangePublic);
}

// Existing pairs are kept and take the keys in place, null ones included; only empty slots get a
// new record. This differs from assignKeys, which rebuilds both.
void CKeyContainer::assignRsaKeys(CRSAPublicKey* signaturePublic, CRSAPrivateKey* signaturePrivate,
                                  CRSAPublicKey* exchangePublic, CRSAPrivateKey* exchangePrivate)
{
    if (m_signatureKey != nullptr)
        m_signatureKey->assignKey(signaturePublic, signaturePrivate, 0);
    if (m_exchangeKey != nullptr)
        m_exchangeKey->assignKey(exchangePublic, exchangePrivate, 0);

    struct Slot
    {
        CKeyPair*& pair;
        CRSAPublicKey* publicKey;
        CRSAPrivateKey* privateKey;
        unsigned int keyType;
    } slots[2] = {{m_exchangeKey, exchangePublic, exchangePrivate, 1},
                  {m_signatureKey, signaturePublic, signaturePrivate, 2}};
    for (Slot& slot : slots)
    {
        // Past this test at least one key is present, so a missing public key implies a private
        // key whose size can be read below.
        if (slot.pair != nullptr || (slot.publicKey == nullptr && slot.privateKey == nullptr))
            continue;
        CRSAPublicKey* publicKey = slot.publicKey;
        if (publicKey == nullptr)
        {
            // A public key of the private key's size stands in, so the pair size below can be read
            // from it: a private key of 2048 gives a pair of 2048.
            publicKey = createRSAPublicKey();
            publicKey->setSize(slot.privateKey->getSize());
        }
        slot.pair = new CKeyPair(m_cardModule, slot.privateKey, publicKey);
        slot.pair->setAlgID(slot.pair->computeAlgId(slot.keyType));
        slot.pair->setKeyType(slot.keyType);
        slot.pair->setSize(publicKey->getSize());
    }
}

void CKeyContainer::assignCertificate(unsigned int keySpec, CCertificate* certificate)
{
    if (isExchangeSpec(keySpec))
        assignExchangeCertificate(certificate);
    else
        assignSignatureCertificate(certificate);
}

CKeyPair* CKeyContainer::detachSignatureKey()
{
    CKeyPair* pair = m_signatureKey;
    m_signatureKey = nullptr;
    return pair;
}

CKeyPair* CKeyContainer::detachExchangeKey()
{
    CKeyPair* pair = m_exchangeKey;
    m_exchangeKey = nullptr;
    return pair;
}

CString CKeyContainer::getNameFormated(unsigned int length) const
{
    CString formatted = m_name;
    // The loop counts positions of the original name, and each adds two characters: a name of 3
    // with length 5 gains "0000" and ends up with 7. A name already long enough is returned
    // unchanged.
    for (unsigned int i = static_cast<unsigned int>(m_name.GetLength()); i < length; ++i)
        formatted += "00";
    return formatted;
}

// Either result may be null, when the chosen pair lacks that key or the container has no pair.
void CKeyContainer::generationKeys(CKeyPair* keyPair, CPublicKey*& publicKey, CPrivateKey*& privateKey) const
{
    publicKey = keyPair != nullptr ? keyPair->getPublicKey() : getPublicKey();
    privateKey = keyPair != nullptr ? keyPair->getPrivateKey() : getPrivateKey();
}
