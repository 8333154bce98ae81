// The module base's key-container and object operations: the view and the
// card kept in step, every card format left to the layout profile.
#include "ICardModule.h"

#include "CReaderTransaction.h"
#include "Cryptoki/CryptokiTypes.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCardObject.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Objects/ObjectTypes.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

#include <string.h>

#include <algorithm>
#include <vector>

// Starts the key's signing hooks and signs one block within the same transaction, so that another
// user of the reader cannot change the card's state between the two steps. The signing itself is
// left to the key object.
unsigned int ICardModule::signData(CPrivateKey* key, unsigned char* data, unsigned int length,
                                   unsigned char* out, unsigned int* outLength)
{
    if (key == nullptr)
        return SCARD_E_NO_KEY_CONTAINER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    // Plain RSA PKCS #1 v1.5 without mechanism parameters, hence the zero length and the null
    // pointer.
    _MECHANISM_PARAM mechanism = {static_cast<unsigned int>(CKM_RSA_PKCS), 0, nullptr};
    status = key->startSignHooks(mechanism);
    if (status != 0)
        return status;
    // The key's block hook takes the caller's buffer itself.
    return key->_signBlock(data, length, reinterpret_cast<unsigned char**>(out), outLength);
}

// Decrypts in place: buffer holds the cryptogram on entry and takes the result, and *length is the
// input size first and the output size afterwards.
unsigned int ICardModule::rsadecrypt(CPrivateKey* key, unsigned char* buffer, unsigned int* length,
                                     unsigned long* mechanismRecord)
{
    if (key == nullptr || buffer == nullptr || length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    _MECHANISM_PARAM mechanism = {static_cast<unsigned int>(CKM_RSA_PKCS), 0, nullptr};
    // The first element of the record replaces the default mechanism; the remaining elements are
    // not read, so mechanism parameters given there have no effect.
    if (mechanismRecord != nullptr)
        mechanism.mechanism = static_cast<unsigned int>(mechanismRecord[0]);
    status = key->startDecryptHooks(mechanism);
    if (status != 0)
        return status;
    // The caller hands the cryptogram least significant byte first.
    std::vector<unsigned char> reversed(buffer, buffer + *length);
    // The key expects the most significant byte first, so the bytes 01 02 03 become 03 02 01.
    // Working on a copy also keeps the input separate from the buffer that receives the output.
    std::reverse(reversed.begin(), reversed.end());
    status = key->_decryptBlock(reversed.data(), static_cast<unsigned int>(reversed.size()),
                                reinterpret_cast<unsigned char**>(buffer), length);
    // The copy is wiped after success and failure alike, before the vector gives its memory back.
    CUtils::SecureZeroMemory(reversed.data(), static_cast<unsigned long>(reversed.size()));
    return status;
}

unsigned int ICardModule::dhagreement(CPrivateKey*, unsigned int, unsigned int, unsigned char*, unsigned int,
                                      unsigned char*)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CReaderTransaction transaction(m_reader);
    return beginResetAwareTransaction(transaction, 0);
}

// Removes a container from the card and then from the view, together with its keys. An index
// without a container is reported before the profile or the reader is looked at.
unsigned int ICardModule::deleteContainer(unsigned char index, short keep)
{
    CLogicalCardView* view = getLogicalCardView();
    CKeyContainer* container =
        view == nullptr ? nullptr : view->getContainer(static_cast<unsigned int>(index));
    if (container == nullptr)
        return SCARD_E_NO_KEY_CONTAINER;
    if (m_persoDesc == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    status = m_persoDesc->deleteContainer(container, keep);
    // A security violation is the one card error that leaves the view as it was. After any other
    // status the view's entry goes too, and that status is still returned to the caller.
    if (status == static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION))
        return status;
    view->removeContainerLink(container);
    if (keep == 0)
        container->clear();
    CCryptoObject* keys[] = {container->getExchangePublicKey(), container->getExchangePrivateKey(),
                             container->getSignaturePublicKey(), container->getSignaturePrivateKey()};
    for (CCryptoObject* key : keys)
    {
        if (key != nullptr)
            view->removeObject(key);
    }
    // Removed last, because the steps above still use the container and its keys.
    view->removeContainer(static_cast<unsigned int>(index));
    return status;
}

// Writes a new object to the card through the profile. The view is consulted for duplicates, but
// the object is not added to it here.
unsigned int ICardModule::createObject(CCardObject* object)
{
    CLogicalCardView* view = getLogicalCardView();
    if (object == nullptr || m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // Only crypto objects can be compared with those in the view; for another kind the cast gives
    // null and the duplicate check is skipped.
    CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object);
    if (crypto != nullptr && view->isObjectAlreadyPresent(crypto))
    {
        // A PIV slot, say, holds one certificate: a second one is not written.
        VELKA_LOGGER->writeLogs(
            SEV_ERROR, "object not created: the card holds one of its class with its CKA_ID already\r\n");
        return SCARD_E_INVALID_VALUE;
    }
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    return m_persoDesc->createObject(object);
}

// Two steps under one transaction: the object generates its key, then the profile records the
// object on the card. If generation fails, nothing is recorded. Unlike createObject, this does not
// look for a duplicate in the view.
unsigned int ICardModule::generateKey(CCardObject* object)
{
    if (object == nullptr || m_persoDesc == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    status = object->generateKey();
    if (status != 0)
        return status;
    return m_persoDesc->createObject(object);
}

// The object does the derivation itself, so neither the profile nor the view has to be present.
// The arguments are passed on unchecked, and the transaction lasts until the result is returned.
unsigned int ICardModule::deriveKey(CCardObject* object, unsigned int mechanism, unsigned int publicLength,
                                    unsigned char* publicData, unsigned int* outputLength,
                                    unsigned char* output)
{
    if (object == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    return object->deriveKey(mechanism, publicLength, publicData, outputLength, output);
}

// Removing a null object counts as success, so callers need no check of their own. The view drops
// the object only after the card has removed it.
unsigned int ICardModule::removeObject(CCardObject* object)
{
    if (object == nullptr)
        return 0;
    CLogicalCardView* view = getLogicalCardView();
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    status = m_persoDesc->removeObject(object);
    CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object);
    if (status == 0 && crypto != nullptr)
        view->removeObject(crypto);
    return status;
}

// Brings the card up to date first, then the view, then the profile's object lists, so a failed
// card update leaves the other two unchanged.
unsigned int ICardModule::updateObject(CCardObject* object)
{
    CLogicalCardView* view = getLogicalCardView();
    if (object == nullptr || m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    status = m_persoDesc->updateObject(object);
    CCryptoObject* crypto = dynamic_cast<CCryptoObject*>(object);
    // An object that is not a crypto object has no entry to refresh in the view, so the card's
    // status is the final result for it.
    if (status != 0 || crypto == nullptr)
        return status;
    view->updateObject(crypto);
    // Both lists are refreshed, one call for each value of the second argument. The object is
    // already updated on the card by now, and the outcome of these calls does not alter the
    // returned 0.
    m_persoDesc->updateObjectList(crypto, 0);
    m_persoDesc->updateObjectList(crypto, 1);
    return 0;
}

// The object reads itself from the card; this method supplies the transaction around it and needs
// no profile.
unsigned int ICardModule::readObject(CCardObject* object)
{
    if (object == nullptr || m_reader == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    return object->readObject();
}

// The pair of a key container that a key specification uses.
static CKeyPair* pairOfSpec(CKeyContainer* container, unsigned int keySpec)
{
    // A specification that is not an exchange one selects the signature pair, so an unknown value
    // ends up there as well.
    return CKeyContainer::isExchangeSpec(keySpec) ? container->getExchangeKey()
                                                  : container->getSignatureKey();
}

// Finds or makes the container for a new key pair. The callers must have checked the view and the
// profile and must hold the transaction, since this can already delete keys on the card. Each call
// that returns a container has to be followed by settleContainer with the same created flag.
CKeyContainer* ICardModule::prepareContainer(unsigned char index, unsigned int keySpec, unsigned int keySize,
                                             bool& created)
{
    CLogicalCardView* view = getLogicalCardView();
    CKeyContainer* container = view->getContainer(static_cast<unsigned int>(index));
    created = container == nullptr;
    // A new container is not in the view yet and belongs to the caller until settleContainer hands
    // it over or deletes it. The result may be null, which both callers check.
    if (created)
        return m_persoDesc->createContainer(static_cast<unsigned int>(index), keySize);
    // The card's old pair of that kind goes; the container is reused.
    CKeyPair* old = pairOfSpec(container, keySpec);
    // Only the pair of the requested kind is removed from the card; a pair of the other kind in
    // the same container is not touched by this call.
    if (old != nullptr)
        old->removeObject();
    // Takes the container's objects out of the view while its keys change; settleContainer adds
    // them back once the card has accepted the new pair.
    view->cleanContainerObject(container);
    return container;
}

// A new container joins the view only once the card took it; a reused one
// gets its objects back.
static void settleContainer(CLogicalCardView* view, CKeyContainer* container, bool created,
                            unsigned int status)
{
    if (status == 0)
    {
        if (created)
            view->addKeyContainer(container);
        else
            view->addContainerObject(container);
    }
    else if (created)
    {
        // Only a new container is deleted. A reused one is still in the view, and deleting it
        // would leave the view with a dangling pointer.
        delete container;
    }
}

// Has the card generate a pair in the container at index. The key objects are made first, the
// profile then runs the generation, and settleContainer brings the view in line with the outcome.
unsigned int ICardModule::createContainerKeyGen(unsigned char index, unsigned int keySpec,
                                                unsigned int keySize)
{
    CLogicalCardView* view = getLogicalCardView();
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    bool created = false;
    CKeyContainer* container = prepareContainer(index, keySpec, keySize, created);
    if (container == nullptr)
        return SCARD_E_UNEXPECTED;
    CKeyPair* fresh = container->createKeyPair(keySpec, keySize);
    // Both keys are fetched now because deleteKeyPair takes the pair apart on failure, and the
    // pair could not be asked for them afterwards.
    CPrivateKey* privateKey = fresh->getPrivateKey();
    CPublicKey* publicKey = fresh->getPublicKey();
    status = m_persoDesc->createContainerKeyGen(container, created ? 1 : 0, nullptr);
    if (status != 0)
    {
        // The keys made for the card's refusal belong to no one.
        container->deleteKeyPair(keySpec);
        delete privateKey;
        // The pair may hold one object in both roles, and it must then be deleted once. The casts
        // bring both pointers to their common base so that they can be compared.
        if (static_cast<CCryptoObject*>(publicKey) != static_cast<CCryptoObject*>(privateKey))
            delete publicKey;
    }
    // Comes after the failed keys are gone, because this call may delete the container they were
    // taken from.
    settleContainer(view, container, created, status);
    return status;
}

// Stores a pair made elsewhere in the container at index. The size argument is ignored, and the
// size used is the one the key itself reports.
unsigned int ICardModule::createContainerKeyImport(unsigned char index, unsigned int keySpec, unsigned int,
                                                   CKey* key)
{
    if (key == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CKeyPair* pair = dynamic_cast<CKeyPair*>(key);
    // Only a pair fits into a container slot.
    if (pair == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CLogicalCardView* view = getLogicalCardView();
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    // The key is bound to this module and given its specification before the card is touched. Both
    // settings stay on the caller's key even if a later step fails.
    key->setCardModule(this);
    key->setKeyType(keySpec);
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    bool created = false;
    CKeyContainer* container = prepareContainer(index, keySpec, key->getSize(), created);
    if (container == nullptr)
        return SCARD_E_UNEXPECTED;
    container->assignKey(pair);
    status = m_persoDesc->createContainerKeyImport(keySpec, container, created ? 1 : 0);
    if (status != 0)
    {
        // The pair stays the caller's when the card refused it.
        if (container->getExchangeKey() == pair)
            container->detachExchangeKey();
        else if (container->getSignatureKey() == pair)
            container->detachSignatureKey();
    }
    settleContainer(view, container, created, status);
    return status;
}

// Generates keys for a container and a pair supplied by the caller, so prepareContainer is not
// used and nothing is deleted on failure. The two unnamed arguments have no effect.
unsigned int ICardModule::generateContKeys(CKeyContainer* container, unsigned int, unsigned int,
                                           CKeyPair* pair)
{
    CLogicalCardView* view = getLogicalCardView();
    if (container == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (m_persoDesc == nullptr || view == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CReaderTransaction transaction(m_reader);
    // The transaction is begun directly instead of through beginResetAwareTransaction, because the
    // decision to authenticate again depends on the qualified signature as well as on a card
    // reset.
    bool reset = false;
    unsigned int status = transaction.begin(reset);
    if (status != 0)
        return status;
    const bool qualified = isQualifiedSignatureAvailable() != 0;
    if (reset || qualified)
        _reAuthenticate(true, 0);
    status = m_persoDesc->createContainerKeyGen(container, 0, pair);
    if (status == 0)
        view->addKeyContainer(container);
    // The user is logged out again after success and failure alike, so the authentication made for
    // a qualified signature does not outlast this call.
    if (qualified)
        deauthenticate(L"user", 0);
    return status;
}

// Passes the request to the profile inside a transaction. The view is not changed here.
unsigned int ICardModule::updateEmptyContainer(CKeyContainer* container, short update)
{
    if (m_persoDesc == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    return m_persoDesc->updateEmptyContainer(container, update);
}

// Works like updateEmptyContainer, with the logon flag handed on to the profile as well.
unsigned int ICardModule::updateObjectContainerList(CKeyContainer* container, short update,
                                                    short smartCardLogon)
{
    if (m_persoDesc == nullptr || m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    return m_persoDesc->updateObjectContainerList(container, update, smartCardLogon);
}

// Size, modulus and exponent of one public key of a container; a missing
// key reports size 0 and leaves the other two fields alone.
static void describePublicKey(CPublicKey* key, uint32_t& size, unsigned char* modulus, size_t room,
                              uint32_t& exponent)
{
    size = 0;
    if (key == nullptr)
        return;
    CBuffer bytes(0);
    key->getModulus(bytes);
    // Copies no more than the caller's field can hold, so a longer modulus is cut at the end and a
    // shorter one leaves the rest of the field as it was.
    const size_t length = std::min(static_cast<size_t>(bytes.GetLength()), room);
    if (length > 0)
        memcpy(modulus, bytes.GetLPBYTE(), length);
    size = key->getSize();
    // A key that reports no size gets one from the bytes copied, in bits: 128 bytes give 1024.
    if (size == 0)
        size = static_cast<uint32_t>(length * 8);
    CBuffer value(0);
    key->getPublicExponent(value);
    // The last one to four bytes, big-endian.
    const int count = value.GetLength();
    uint32_t e = 0;
    // An exponent stored as 01 00 01 has a count of 3, so the loop starts at 0 and e goes from 1
    // to 0x100 to 0x10001, which is 65537. With more than four bytes the leading ones are skipped,
    // and an empty value gives 0.
    for (int i = std::max(0, count - 4); i < count; ++i)
        e = (e << 8) | value[i];
    exponent = e;
}

// Fills info with both public keys of a container, reading them from the card only if one has not
// been read yet. A missing container is reported before a null info.
unsigned int ICardModule::getContainerInfo(unsigned char index, QEL_CONTAINER_INFO* info)
{
    CLogicalCardView* view = getLogicalCardView();
    CKeyContainer* container =
        view == nullptr ? nullptr : view->getContainer(static_cast<unsigned int>(index));
    if (container == nullptr)
        return SCARD_E_NO_KEY_CONTAINER;
    if (info == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CPublicKey* keys[2] = {container->getExchangePublicKey(), container->getSignaturePublicKey()};
    for (CPublicKey* key : keys)
    {
        if (key != nullptr && !key->isRead())
        {
            // The read is made on the container and not on the single key, so the loop ends after
            // one. If it fails, info has not been written to.
            const unsigned int status = container->readObject();
            if (status != 0)
                return status;
            break;
        }
    }
    describePublicKey(container->getExchangePublicKey(), info->cbKeyExPublicKey, info->pbKeyExPublicKey,
                      sizeof(info->pbKeyExPublicKey), info->dwKeyExExponent);
    describePublicKey(container->getSignaturePublicKey(), info->cbSigPublicKey, info->pbSigPublicKey,
                      sizeof(info->pbSigPublicKey), info->dwSigExponent);
    return 0;
}
