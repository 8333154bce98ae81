// The shared reading and writing steps of the Sorvan layouts: the object
// lists read into the view, the cache identifier, the container list and
// single objects.
#include <cstring>
#include <vector>

#include "CKeySorvanContainer.h"
#include "CSorvan22CardModule.h"
#include "CSorvanCertificate.h"
#include "CSorvanObjectFactory.h"
#include "CSorvanObjectStorage.h"
#include "CSorvanPersonalisationDesc.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned int kCacheIdSize = 8;
const unsigned int kListBuffer = 4096;

// A missing object gives 0, which a container record stores as 0000.
unsigned int efidOf(CCardObject* object)
{
    return object != nullptr ? object->getEFID() : 0;
}

// Writes the identifier high byte first: 0x8102 becomes 81 02.
void putFid(unsigned char* out, unsigned int fid)
{
    out[0] = static_cast<unsigned char>(fid >> 8);
    out[1] = static_cast<unsigned char>(fid);
}

} // namespace

// The caller takes over the new container: writeVirtualFile hands it to the view or deletes it.
CKeyContainer* CSorvanPersonalisationDesc::createContainer(unsigned int index, unsigned int keySize)
{
    return new CKeySorvanContainer(m_cardModule, index, keySize);
}

CCertificate* CSorvanPersonalisationDesc::createCertificate()
{
    return new CSorvanCertificate(m_cardModule);
}

// Walks to the product DF, reads the public and then the private object list, and has
// createCacheData turn each into objects of the view. The first failing list ends the reading, but
// objects already added stay.
unsigned int CSorvanPersonalisationDesc::readObjectsIndex()
{
    if (m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = goFromDefaultDFToVELKADF();
    // When the DF is not found, the application is selected and the walk tried once more. Other
    // errors are returned without a second try.
    if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
    {
        m_cardModule->_selectApplication();
        status = goFromDefaultDFToVELKADF();
    }
    if (status != 0)
        return status;
    m_cardModule->_getCacheID();
    std::vector<unsigned char> buffer(kListBuffer);
    const struct
    {
        unsigned int fid;
        short fromPublicList;
    } lists[] = {{EF_PUBLIC_OBJECT_LIST_EFID, 1}, {EF_PRIVATE_OBJECT_LIST_EFID, 0}};
    for (const auto& list : lists)
    {
        // One buffer serves both lists, so a list must be turned into objects before the next read
        // overwrites it. The length is set anew each time because the read replaces it with the
        // number of bytes delivered.
        unsigned char* content = buffer.data();
        unsigned int length = kListBuffer;
        status = m_cardModule->_readFile(list.fid, &content, length, LIST_CACHE_DIRECTORY);
        if (status != 0)
            break;
        createCacheData(content, length, list.fromPublicList);
    }
    // Done after a failed read too, so the card does not stay in the product DF. The status
    // returned is still that of the reading.
    goFromVELKADFToDefaultDF();
    return status;
}

unsigned int CSorvanPersonalisationDesc::createCacheData(unsigned char* data, unsigned int length,
                                                         short fromPublicList)
{
    CObjectFactory* factory = m_cardModule != nullptr ? m_cardModule->getObjectFactory() : nullptr;
    if (factory == nullptr || data == nullptr)
        return 0;
    // Entries are 5 bytes long and an incomplete one at the end is left out: with 12 bytes, those
    // at 0 and 5 are used and the last two bytes ignored.
    const unsigned int entry = CSorvanObjectFactory::ENTRY_SIZE;
    // Every entry is looked at: an empty one adds nothing, and neither does
    // one of the other list's kinds.
    for (unsigned int offset = 0; offset + entry <= length; offset += entry)
        m_logicalCardView->addObject(
            dynamic_cast<CCryptoObject*>(factory->getInstance(m_cardModule, data + offset, fromPublicList)));
    return 0;
}

// The caller provides the buffer: *cacheId must point to at least 8 bytes, as nothing is allocated
// here.
unsigned int CSorvanPersonalisationDesc::readCacheID(unsigned char** cacheId)
{
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    if (card == nullptr || cacheId == nullptr || *cacheId == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = card->_selectDF(DF_PUBLIC_OBJECT_EFID);
    if (status != 0)
        return status;
    unsigned int size = 0;
    status = card->_selectFile(EF_CACHE_EFID, size);
    // Only a missing file is made anew; any other error is returned, so an existing identifier is
    // not replaced because of a failed selection.
    if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
    {
        // Each step runs only if the one before it worked. The caller's buffer is filled last, so
        // it does not receive an identifier that could not be written to the card.
        status = card->_createFile(0, EF_CACHE_EFID, kCacheIdSize, card->getFileACAlw());
        unsigned char fresh[kCacheIdSize] = {0};
        if (status == 0)
            status = card->_generateRandom(fresh, kCacheIdSize);
        if (status == 0)
            status = card->_updateBinary(0u, fresh, kCacheIdSize, 0);
        if (status == 0)
            memcpy(*cacheId, fresh, kCacheIdSize);
    }
    else if (status == 0)
    {
        // Goes in as the room in the buffer and comes back as the bytes read. A shorter identifier
        // is an error, though the buffer may already hold its bytes.
        unsigned int length = kCacheIdSize;
        status = card->_readBinary(cacheId, &length);
        if (status == 0 && length != kCacheIdSize)
            status = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    }
    // Success and failure both leave the DF here, and the status of the work before is kept.
    card->_selectParent();
    return status;
}

// Takes 8 bytes from the caller. Unlike readCacheID it does not make a missing file but returns
// the error of the selection.
unsigned int CSorvanPersonalisationDesc::updateCacheID(unsigned char* cacheId)
{
    if (m_cardModule == nullptr || cacheId == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = m_cardModule->_selectDF(DF_PUBLIC_OBJECT_EFID);
    if (status != 0)
        return status;
    status = m_cardModule->_selectFile(EF_CACHE_EFID);
    if (status == 0)
        status = m_cardModule->_updateBinary(0u, cacheId, kCacheIdSize, 0);
    m_cardModule->_selectParent();
    return status;
}

// Fills all 141 bytes: six identifiers of two bytes, the name's length at byte 12 and the name
// from byte 13. A container named "ABC" has 3 at byte 12 and its letters at 13 to 15. Clearing
// first matters because callers pass an uninitialised array.
void CSorvanPersonalisationDesc::containerRecord(CKeyContainer* container, short keep, unsigned char* record)
{
    memset(record, 0, CONTAINER_RECORD_SIZE);
    if (keep)
    {
        const unsigned int fids[] = {
            efidOf(container->getExchangePublicKey()),   efidOf(container->getExchangePrivateKey()),
            efidOf(container->getExchangeCertificate()), efidOf(container->getSignaturePublicKey()),
            efidOf(container->getSignaturePrivateKey()), efidOf(container->getSignatureCertificate())};
        // The order is fixed by position: the exchange private key is at bytes 2 and 3, the
        // signature certificate at 10 and 11.
        for (unsigned int i = 0; i < 6; ++i)
            putFid(record + 2 * i, fids[i]);
    }
    // The name is cut to its field.
    const CString name = container->getName();
    unsigned int length = static_cast<unsigned int>(name.GetLength());
    if (length > CONTAINER_NAME_SIZE)
        length = CONTAINER_NAME_SIZE;
    // A name of 128 characters fills its field without a terminator, so readers must go by this
    // length.
    record[CONTAINER_NAME_LENGTH_OFFSET] = static_cast<unsigned char>(length);
    memcpy(record + CONTAINER_NAME_OFFSET, static_cast<const char*>(name), length);
}

unsigned int CSorvanPersonalisationDesc::findContainerRecord(CKeyContainer* container, unsigned int* number)
{
    // The length byte and the name: a name that only begins another one
    // does not match it.
    unsigned char record[CONTAINER_RECORD_SIZE];
    // Built without identifiers, since only the part from the length byte on is searched; a
    // container whose keys have changed is still found.
    containerRecord(container, 0, record);
    // For "ABC" the search covers four bytes, 03 41 42 43, at offset 12 of the records.
    const unsigned int length = 1u + record[CONTAINER_NAME_LENGTH_OFFSET];
    return findRecordNumber(number, record + CONTAINER_NAME_LENGTH_OFFSET, length,
                            CONTAINER_NAME_LENGTH_OFFSET);
}

// Finds the container's record by name and then takes one of several ways. makeFirst is looked at
// first; with it, keep merely decides whether the record carries identifiers.
unsigned int CSorvanPersonalisationDesc::updateObjectContainerList(CKeyContainer* container, short keep,
                                                                   short makeFirst)
{
    if (m_cardModule == nullptr || container == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // The list must be the current EF before findContainerRecord and the record commands below,
    // which do not name a file.
    unsigned int status = m_cardModule->_selectFile(EF_CONTAINER_LIST_EFID);
    if (status != 0)
        return status;
    unsigned char record[CONTAINER_RECORD_SIZE];
    containerRecord(container, keep, record);
    // Must start at 0: the result of the search is not checked, and 0 stands for no record.
    unsigned int number = 0;
    findContainerRecord(container, &number);
    if (makeFirst)
    {
        std::vector<unsigned char> first(kListBuffer);
        unsigned char* old = first.data();
        unsigned int oldLength = kListBuffer;
        // The first record is read before it is overwritten, because its content has to be put
        // back elsewhere.
        if (m_cardModule->_readRecord(1, &old, &oldLength) != 0)
        {
            // An empty list: the container's record is the first one.
            status = m_cardModule->_appendRecord(record, CONTAINER_RECORD_SIZE);
        }
        else
        {
            // The two records change places and the others stay where they are. If the container
            // was record 3, the old first record goes there; if it had none, the old first record
            // is appended and the list grows by one. If it was already first, this write is all.
            status = m_cardModule->_updateRecord(1, record, CONTAINER_RECORD_SIZE);
            if (status == 0 && number > 1)
                status =
                    m_cardModule->_updateRecord(static_cast<unsigned char>(number), first.data(), oldLength);
            else if (status == 0 && number == 0)
                status = m_cardModule->_appendRecord(first.data(), oldLength);
        }
        if (status == 0)
            container->setContainerListIndex(1);
        return status;
    }
    if (number == 0)
    {
        status = m_cardModule->_appendRecord(record, CONTAINER_RECORD_SIZE);
        if (status != 0)
            return status;
        // The container's own record, found by name: two containers may
        // share their key identifiers.
        findContainerRecord(container, &number);
        container->setContainerListIndex(number);
        return 0;
    }
    // Rewritten in place, so the order of the list and the container's index stay as they are.
    if (keep)
        return m_cardModule->_updateRecord(static_cast<unsigned char>(number), record, CONTAINER_RECORD_SIZE);
    return m_cardModule->_deleteRecord(static_cast<unsigned char>(number));
}

// A layout without a card cmapfile can leave this as it is: 0 lets writeVirtualFile carry on and
// add a new container to the view.
unsigned int CSorvanPersonalisationDesc::updateCMapFile(CKeyContainer*, short)
{
    return 0;
}

unsigned int CSorvanPersonalisationDesc::createObject(CCardObject* object)
{
    if (object == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int status = object->createObject();
    if (status != 0)
        return status;
    status = updateObjectList(dynamic_cast<CCryptoObject*>(object), 1);
    // An object the lists do not name would be lost on the card.
    if (status != 0)
        object->removeObject();
    // After a failed list update this is still the list's error, not the outcome of the removal.
    return status;
}

unsigned int CSorvanPersonalisationDesc::removeObject(CCardObject* object)
{
    if (object == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    const unsigned int status = object->removeObject();
    // The list entry goes only after the object itself, so an object the card refuses to delete
    // keeps its entry. The result of the list update does not reach the caller.
    if (status == 0)
        updateObjectList(dynamic_cast<CCryptoObject*>(object), 0);
    return status;
}
