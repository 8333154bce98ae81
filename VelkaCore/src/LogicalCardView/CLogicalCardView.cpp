/*
 * Holds the in-memory picture of a card: directories, root files, objects by handle, containers by
 * index, and credentials. Each collection has one cursor that its getAll and getNext calls share,
 * and several lookups work with that same cursor, so a walk should not be mixed with other calls
 * on its collection. Keys and certificates belong to the object map, while containers only point
 * at them. For that reason containers are registered, linked and cleaned through methods here that
 * keep both sides in step, using the EFID to recognise an object.
 */
#include "LogicalCardView/CLogicalCardView.h"

#include <algorithm>

#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CursorWalk.h"
#include "Objects/CCertificate.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CKeyPair.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"

namespace
{

// The names come in by value, so lower-casing changes only the local copies.
bool sameNameNoCase(CString left, CString right)
{
    left.MakeLower();
    right.MakeLower();
    return left == right;
}

} // namespace

// Every cursor starts at the end of its list, which stands for no walk in progress. Handles count
// up from 1; 0 is the invalid handle in PKCS #11.
CLogicalCardView::CLogicalCardView() : m_nextHandle(1), m_firstFileId(0), m_firstDirectoryId(0)
{
    m_applicationCursor = m_applications.end();
    m_rootFileCursor = m_rootFiles.end();
    m_containerCursor = m_containers.end();
    m_objectCursor = m_objects.end();
    m_credentialCursor = m_credentials.end();
}

CLogicalCardView::~CLogicalCardView()
{
    // The objects go before the containers. That order works because a container's destructor
    // frees its pair records and leaves the keys, which belong to the object map, alone.
    removeAllApplication();
    removeAllRootFile();
    removeAllObject();
    removeAllContainer();
    removeAllCredential();
}

// Sets where the automatic numbering starts and leaves the lists untouched. Call it before adding
// files or directories with index 0.
void CLogicalCardView::initialize(unsigned int firstFileId, unsigned int firstDirectoryId)
{
    m_firstFileId = firstFileId;
    m_firstDirectoryId = firstDirectoryId;
}

// ---------------------------------------------------------------------------
// Directories and files

CLogicalCardView::ApplicationList::iterator CLogicalCardView::findApplication(const CString& name)
{
    // The search is handed the cursor that getAllApplication and getNextApplication use, so do not
    // look up directories in the middle of such a walk. The same goes for root files below.
    return CursorWalk::walkTo(m_applications, m_applicationCursor,
                              [&](CApplication* entry) { return sameNameNoCase(entry->getName(), name); });
}

CLogicalCardView::ApplicationList::iterator CLogicalCardView::findApplication(unsigned int index)
{
    return CursorWalk::walkTo(m_applications, m_applicationCursor,
                              [&](CApplication* entry) { return entry->getIndex() == index; });
}

CLogicalCardView::FileList::iterator CLogicalCardView::findRootFile(const CString& name)
{
    return CursorWalk::walkTo(m_rootFiles, m_rootFileCursor,
                              [&](CFile* entry) { return sameNameNoCase(entry->getName(), name); });
}

CLogicalCardView::FileList::iterator CLogicalCardView::findRootFile(unsigned int index)
{
    return CursorWalk::walkTo(m_rootFiles, m_rootFileCursor,
                              [&](CFile* entry) { return entry->getIndex() == index; });
}

CApplication* CLogicalCardView::addApplication(CString name,
                                               QEL_CARD_DIRECTORY_ACCESS_CONDITION accessCondition,
                                               unsigned int index)
{
    // Index 0 asks for the first free number: with a first directory id of 16 and directories 16
    // and 17 present, the new one gets 18. Any other index is used as given, without a check for
    // duplicates.
    if (index == 0)
    {
        index = m_firstDirectoryId;
        while (getApplication(index) != nullptr)
            ++index;
    }
    CApplication* application = new CApplication(name, accessCondition, index);
    m_applications.push_front(application);
    return application;
}

void CLogicalCardView::addApplication(CApplication* application)
{
    if (application != nullptr)
        m_applications.push_front(application);
}

CFile* CLogicalCardView::createNewFile(CString name, unsigned int index, FILETYPE type, unsigned int size,
                                       unsigned int maxSize, QEL_CARD_FILE_ACCESS_CONDITION accessCondition,
                                       short internalFile, short virtualFile)
{
    if (index == 0)
    {
        // The index lookup never finds index 0, so a first file id of 0
        // gives index 0.
        index = m_firstFileId;
        // The empty directory name sends the lookup to the root files, so numbers used inside
        // directories do not count as taken.
        while (getFile(CString(), index) != nullptr)
            ++index;
    }
    CFile* file = new CFile(name, index, type, size, maxSize, accessCondition, internalFile, virtualFile);
    m_rootFiles.push_back(file);
    return file;
}

// The file object itself is stored, not a copy.
void CLogicalCardView::addRootFile(CFile* file)
{
    if (file != nullptr)
        m_rootFiles.push_back(file);
}

void CLogicalCardView::addFileStructure(CLogicalCardView* other)
{
    // Adding to the list that is being walked would feed the walk with its own copies, so a view
    // is not added to itself.
    if (other == nullptr || other == this)
        return;
    // The copies carry what CFile::clone takes over, so file content and linked containers stay
    // behind. The walks use the cursors of the other view and disturb any walk going on there.
    for (CFile* file = other->getAllRootFile(); file != nullptr; file = other->getNextFile())
        addRootFile(file->clone());
    for (CApplication* application = other->getAllApplication(); application != nullptr;
         application = other->getNextApplication())
    {
        CApplication* copy = application->clone();
        m_applications.push_front(copy);
        for (CFile* file = application->getAllFiles(); file != nullptr; file = application->getNextFile())
            copy->addFile(file->clone());
    }
}

CApplication* CLogicalCardView::getApplication(CString name)
{
    return CursorWalk::entryAt(m_applications, findApplication(name));
}

CApplication* CLogicalCardView::getApplication(unsigned int index)
{
    return CursorWalk::entryAt(m_applications, findApplication(index));
}

CFile* CLogicalCardView::getRootFile(CString name)
{
    return CursorWalk::entryAt(m_rootFiles, findRootFile(name));
}

CFile* CLogicalCardView::getRootFile(unsigned int index)
{
    return CursorWalk::entryAt(m_rootFiles, findRootFile(index));
}

CFile* CLogicalCardView::getFile(CString directory, CString name)
{
    // An empty name finds nothing, and an empty directory means the root. Only a named directory
    // is looked up first, and an unknown one gives null.
    if (name.GetLength() == 0)
        return nullptr;
    if (directory.GetLength() == 0)
        return getRootFile(name);
    CApplication* application = getApplication(directory);
    return application != nullptr ? application->getFile(name) : nullptr;
}

CFile* CLogicalCardView::getFile(CString directory, unsigned int index)
{
    // Index 0 is the request for automatic numbering in createNewFile, so it never names a file
    // here.
    if (index == 0)
        return nullptr;
    if (directory.GetLength() == 0)
        return getRootFile(index);
    CApplication* application = getApplication(directory);
    return application != nullptr ? application->getFile(index) : nullptr;
}

// Root files win over files in directories with the same name. Directories are tried in list
// order, and the search runs on the shared directory cursor.
CFile* CLogicalCardView::getFile(CString name)
{
    CFile* file = getRootFile(name);
    if (file != nullptr)
        return file;
    for (CApplication* application = getAllApplication(); application != nullptr;
         application = getNextApplication())
    {
        file = application->getFile(name);
        if (file != nullptr)
            return file;
    }
    return nullptr;
}

void CLogicalCardView::removeApplication(CString name)
{
    CursorWalk::eraseEntry(m_applications, findApplication(name), m_applicationCursor);
}

void CLogicalCardView::removeRootFile(CString name)
{
    CursorWalk::eraseEntry(m_rootFiles, findRootFile(name), m_rootFileCursor);
}

void CLogicalCardView::removeAllApplication()
{
    CursorWalk::clearEntries(m_applications, m_applicationCursor);
}

void CLogicalCardView::removeAllRootFile()
{
    CursorWalk::clearEntries(m_rootFiles, m_rootFileCursor);
}

CApplication* CLogicalCardView::getAllApplication()
{
    return CursorWalk::walkFirst(m_applications, m_applicationCursor);
}

CApplication* CLogicalCardView::getNextApplication()
{
    return CursorWalk::walkNext(m_applications, m_applicationCursor);
}

CFile* CLogicalCardView::getAllRootFile()
{
    return CursorWalk::walkFirst(m_rootFiles, m_rootFileCursor);
}

CFile* CLogicalCardView::getNextFile()
{
    return CursorWalk::walkNext(m_rootFiles, m_rootFileCursor);
}

// ---------------------------------------------------------------------------
// Objects

CLogicalCardView::ObjectMap::iterator CLogicalCardView::findObject(unsigned int handle)
{
    // The lookup moves the shared cursor, to the end when the handle is unknown. Calling getObject
    // during a getAllObject walk therefore loses the walk's place.
    m_objectCursor = m_objects.find(handle);
    return m_objectCursor;
}

bool CLogicalCardView::isEfidUsed(unsigned int efid) const
{
    // Compares stored objects only, whatever their class. It leaves the cursor alone, as does
    // isStored.
    for (const auto& entry : m_objects)
        if (entry.second->getEFID() == efid)
            return true;
    return false;
}

// Goes by identity, not by EFID: two different objects with the same EFID are told apart here.
bool CLogicalCardView::isStored(CCryptoObject* object) const
{
    for (const auto& entry : m_objects)
        if (entry.second == object)
            return true;
    return false;
}

void CLogicalCardView::eraseObject(CCryptoObject* object)
{
    for (ObjectMap::iterator it = m_objects.begin(); it != m_objects.end(); ++it)
    {
        if (it->second == object)
        {
            // Erasing invalidates iterators to this entry, so a cursor resting on it has to be
            // moved off first.
            if (m_objectCursor == it)
                m_objectCursor = m_objects.end();
            m_objects.erase(it);
            break;
        }
    }
    // Reached whether or not the map held the object. cleanContainerObject relies on this to free
    // pair records that were never registered.
    delete object;
}

void CLogicalCardView::addObject(CCryptoObject* object)
{
    if (object == nullptr)
        return;
    // Removing an object does not give its handle back, so a stale handle does not soon lead to a
    // newer object. The object learns its handle, which updateObject later uses to find it.
    unsigned int handle = m_nextHandle++;
    m_objects[handle] = object;
    object->setObjectIndex(handle);
}

CCryptoObject* CLogicalCardView::getObject(unsigned int handle)
{
    ObjectMap::iterator it = findObject(handle);
    return it == m_objects.end() ? nullptr : it->second;
}

void CLogicalCardView::removeObject(CCryptoObject* object)
{
    // With an empty map the object is not freed and stays with the caller. Otherwise eraseObject
    // frees it, even if it was not in the map.
    if (m_objects.empty())
        return;
    eraseObject(object);
}

void CLogicalCardView::removeAllObject()
{
    CursorWalk::clearEntries(m_objects, m_objectCursor);
}

void CLogicalCardView::removeAllSessionObject(unsigned int sessionId)
{
    for (ObjectMap::iterator it = m_objects.begin(); it != m_objects.end();)
    {
        CCryptoObject* object = it->second;
        // Token objects stay, whatever session they name; only objects of this session that do not
        // live on the token go.
        if (!object->isToken() && object->getSessionID() == sessionId)
        {
            if (m_objectCursor == it)
                m_objectCursor = m_objects.end();
            // Erase returns the following entry, so the loop does not advance separately on this
            // branch. The object is deleted only after it has left the map.
            it = m_objects.erase(it);
            delete object;
        }
        else
        {
            ++it;
        }
    }
}

void CLogicalCardView::updateObject(CCryptoObject* object)
{
    if (object == nullptr)
        return;
    CCryptoObject* stored = getObject(object->getObjectIndex());
    // When the caller passes the stored object itself there is nothing to copy, and an unknown
    // handle is ignored.
    if (stored != nullptr && stored != object)
        stored->modifyAttributes(object->getAttributes());
}

// Present means a token object of the same class with an equal CKA_ID. A private key and its
// certificate may share an ID without counting as duplicates.
bool CLogicalCardView::isObjectAlreadyPresent(CCryptoObject* candidate)
{
    if (candidate == nullptr)
        return false;
    CBuffer candidateId(0);
    CAttribute* id = candidate->getAttribute(CKA_ID);
    if (id != nullptr)
        id->asBuffer(candidateId);
    unsigned long candidateClass = candidate->getObjectClass();
    // The walk runs on the shared cursor: it stops on the match, or at the end when there is none.
    // Do not call this while walking the objects.
    for (m_objectCursor = m_objects.begin(); m_objectCursor != m_objects.end(); ++m_objectCursor)
    {
        CCryptoObject* stored = m_objectCursor->second;
        if (!stored->isToken() || stored->getObjectClass() != candidateClass)
            continue;
        CAttribute* storedId = stored->getAttribute(CKA_ID);
        // A stored object without an ID cannot match, not even when the candidate has none either.
        if (storedId == nullptr)
            continue;
        CBuffer storedBytes(0);
        storedId->asBuffer(storedBytes);
        if (storedBytes.Compare(candidateId) == 1)
            return true;
    }
    return false;
}

// Gives the first match in map order. No match gives null, which the casts in
// associateContainerKeys pass on as a missing key.
CCryptoObject* CLogicalCardView::getObjectByEFID(unsigned int efid)
{
    for (auto& entry : m_objects)
        if (entry.second->getEFID() == efid)
            return entry.second;
    return nullptr;
}

unsigned int CLogicalCardView::getNewFreeObjectEFID(CCryptoObject* object)
{
    if (object == nullptr)
        return 0;
    // Offset 0 gives the first EFID of the object's family.
    object->initializeEFID(0);
    const unsigned int initial = object->getEFID();
    // A low byte of 0 is passed over. If the family starts at 0x0100, the search begins at 0x0101;
    // if it starts at 0x0105, that number itself is tried first.
    unsigned int candidate = (initial & 0xFF) == 0 ? initial + 1 : initial;
    while (isEfidUsed(candidate))
        ++candidate;
    // The object takes an offset within its family, not the full EFID. With a start of 0x0100 and
    // 0x0101 in use, the candidate is 0x0102 and the offset is 2.
    object->initializeEFID((candidate & 0xFF) - (initial & 0xFF));
    return candidate;
}

// Takes over both keys and deletes them on every path; they serve only to show which EFIDs the
// start index leads to. If either is null the start index comes back unchecked.
unsigned int CLogicalCardView::freeKeyPairIndex(CCryptoObject* privateKey, CCryptoObject* publicKey,
                                                unsigned int start)
{
    unsigned int index = start;
    if (privateKey != nullptr && publicKey != nullptr)
    {
        privateKey->initializeEFID(start);
        publicKey->initializeEFID(start);
        unsigned int privateEfid = privateKey->getEFID();
        unsigned int publicEfid = publicKey->getEFID();
        // The EFIDs of consecutive indexes follow one another.
        while (isEfidUsed(privateEfid) || isEfidUsed(publicEfid))
        {
            // Both EFIDs and the index advance together. From start 3, if the private EFID of
            // index 3 and the public EFID of index 4 are in use, the result is 5.
            ++privateEfid;
            ++publicEfid;
            ++index;
        }
    }
    delete privateKey;
    delete publicKey;
    return index;
}

unsigned int CLogicalCardView::getNewFreeRsaKeyPairIndex(CKeyContainer* container, unsigned int start)
{
    if (container == nullptr)
        return start;
    // The container's hook makes the key, so a card module's own EFID numbering is used. The
    // container itself does not change.
    CCryptoObject* privateKey = container->createRSAPrivateKey();
    CCryptoObject* publicKey = container->createRSAPublicKey();
    return freeKeyPairIndex(privateKey, publicKey, start);
}

unsigned int CLogicalCardView::getNewFreeEccKeyPairIndex(CKeyContainer* container, unsigned int start)
{
    if (container == nullptr)
        return start;
    CCryptoObject* privateKey = container->createECCPrivateKey();
    CCryptoObject* publicKey = container->createECCPublicKey();
    return freeKeyPairIndex(privateKey, publicKey, start);
}

CCryptoObject* CLogicalCardView::getAllObject()
{
    return CursorWalk::walkFirst(m_objects, m_objectCursor);
}

CCryptoObject* CLogicalCardView::getNextObject()
{
    return CursorWalk::walkNext(m_objects, m_objectCursor);
}

// ---------------------------------------------------------------------------
// Containers

CLogicalCardView::ContainerMap::iterator CLogicalCardView::findContainer(unsigned int index)
{
    // Matches the index the container reports rather than the map key. This is why
    // swapContaineIndex changes both together.
    return CursorWalk::walkTo(m_containers, m_containerCursor,
                              [&](CKeyContainer* container) { return container->getIndex() == index; });
}

CLogicalCardView::ContainerMap::iterator CLogicalCardView::findContainer(const CString& name)
{
    return CursorWalk::walkTo(m_containers, m_containerCursor,
                              [&](CKeyContainer* container)
                              { return sameNameNoCase(container->getName(), name); });
}

void CLogicalCardView::addKeyContainer(CKeyContainer* container)
{
    if (container == nullptr)
        return;
    // The first container under an index keeps its place; a second one with the same index is not
    // stored, though its keys are still considered below.
    if (findContainer(container->getIndex()) == m_containers.end())
        m_containers[container->getIndex()] = container;

    CCryptoObject* keys[4] = {container->getExchangePrivateKey(), container->getExchangePublicKey(),
                              container->getSignaturePrivateKey(), container->getSignaturePublicKey()};
    // The EFID decides, so it must be set before this call. The test runs afresh for each key: of
    // two keys with the same EFID only the first is registered.
    for (CCryptoObject* key : keys)
        if (key != nullptr && !isEfidUsed(key->getEFID()))
            addObject(key);
}

// Unlike addKeyContainer this also registers the certificates and goes by object identity, so an
// object with an EFID already in use is still added. The container itself is not put in the map.
void CLogicalCardView::addContainerObject(CKeyContainer* container)
{
    if (container == nullptr)
        return;
    CCryptoObject* objects[6] = {container->getExchangePrivateKey(),  container->getExchangePublicKey(),
                                 container->getSignaturePrivateKey(), container->getSignaturePublicKey(),
                                 container->getExchangeCertificate(), container->getSignatureCertificate()};
    // An object already held (or listed twice) is registered once: the view
    // deletes what it holds, and would otherwise delete it twice.
    for (CCryptoObject* object : objects)
        if (object != nullptr && !isStored(object))
            addObject(object);
}

CKeyContainer* CLogicalCardView::createNewContainer(CKeyContainer* container, CString name,
                                                    unsigned int index, unsigned int exchangePrivateEfid,
                                                    unsigned int exchangePublicEfid,
                                                    unsigned int signaturePrivateEfid,
                                                    unsigned int signaturePublicEfid)
{
    // A container made here has no keys, so the four EFIDs have no effect on it. For a container
    // passed in, the index argument is not used and its own index counts.
    if (container == nullptr)
        container = new CKeyContainer(nullptr, index, 0xFFFFFFFF);
    struct Key
    {
        CCryptoObject* object;
        unsigned int efid;
    } keys[4] = {{container->getExchangePrivateKey(), exchangePrivateEfid},
                 {container->getExchangePublicKey(), exchangePublicEfid},
                 {container->getSignaturePrivateKey(), signaturePrivateEfid},
                 {container->getSignaturePublicKey(), signaturePublicEfid}};
    // The EFIDs must be in place before addKeyContainer, which skips keys whose EFID is already in
    // use.
    for (const Key& key : keys)
        if (key.object != nullptr)
            key.object->setEFID(key.efid);
    container->setName(name);
    addKeyContainer(container);
    return container;
}

// Rebuilds the container's links from objects already in the view. The order of the arguments
// changes midway: exchange comes first for the keys, but signature first for the certificates.
void CLogicalCardView::associateContainerKeys(CKeyContainer* container, unsigned int exchangePrivateEfid,
                                              unsigned int exchangePublicEfid,
                                              unsigned int signaturePrivateEfid,
                                              unsigned int signaturePublicEfid,
                                              unsigned int signatureCertificateEfid,
                                              unsigned int exchangeCertificateEfid)
{
    if (container == nullptr)
        return;
    // The casts give null both for an EFID that is not found and for an object of another kind, so
    // a wrong EFID leaves the place empty.
    CPrivateKey* exchangePrivate = dynamic_cast<CPrivateKey*>(getObjectByEFID(exchangePrivateEfid));
    CPublicKey* exchangePublic = dynamic_cast<CPublicKey*>(getObjectByEFID(exchangePublicEfid));
    CPrivateKey* signaturePrivate = dynamic_cast<CPrivateKey*>(getObjectByEFID(signaturePrivateEfid));
    CPublicKey* signaturePublic = dynamic_cast<CPublicKey*>(getObjectByEFID(signaturePublicEfid));
    CCertificate* signatureCertificate =
        dynamic_cast<CCertificate*>(getObjectByEFID(signatureCertificateEfid));
    CCertificate* exchangeCertificate = dynamic_cast<CCertificate*>(getObjectByEFID(exchangeCertificateEfid));
    // The old pair records are replaced, and a pair arises only where a private key was found. A
    // public key on its own stays in the view but is not linked.
    container->assignKeys(signaturePublic, signaturePrivate, exchangePublic, exchangePrivate);
    container->assignSignatureCertificate(signatureCertificate);
    container->assignExchangeCertificate(exchangeCertificate);
}

void CLogicalCardView::cleanContainerObject(CKeyContainer* container)
{
    if (container == nullptr)
        return;
    // The certificates are only unlinked and remain in the object map, whereas the keys below are
    // removed and freed.
    container->assignExchangeCertificate(nullptr);
    container->assignSignatureCertificate(nullptr);
    if (m_objects.empty())
        return;
    // Keys and record go together: a record left in its slot would point
    // at deleted keys.
    CKeyPair* pairs[2] = {container->detachSignatureKey(), container->detachExchangeKey()};
    for (CKeyPair* pair : pairs)
    {
        if (pair == nullptr)
            continue;
        // Both key pointers are read while the record still exists, as the record itself is freed
        // last.
        CPublicKey* publicKey = pair->getPublicKey();
        CPrivateKey* privateKey = pair->getPrivateKey();
        if (publicKey != nullptr)
            eraseObject(publicKey);
        // Should both halves be the same object, it is freed once only.
        if (privateKey != nullptr && static_cast<CCryptoObject*>(privateKey) != publicKey)
            eraseObject(privateKey);
        eraseObject(pair);
    }
}

CKeyContainer* CLogicalCardView::getContainer(unsigned int index)
{
    return CursorWalk::entryAt(m_containers, findContainer(index));
}

// This lookup respects upper and lower case, ignores an empty name and leaves the container cursor
// alone.
CKeyContainer* CLogicalCardView::getContainer(CString name)
{
    if (name.GetLength() == 0)
        return nullptr;
    for (auto& entry : m_containers)
    {
        CString candidate = entry.second->getName();
        if (candidate.GetLength() != 0 && candidate.Compare(name) == 0)
            return entry.second;
    }
    return nullptr;
}

// The result 0 is ambiguous: it is an ordinary index, the first one getFreeIndex offers, and also
// the answer for a container that is not held.
unsigned int CLogicalCardView::getContainerIndex(CKeyContainer* container)
{
    for (auto& entry : m_containers)
        if (entry.second == container)
            return container->getIndex();
    return 0;
}

CKeyContainer* CLogicalCardView::getDefaultContainer()
{
    // The value 3 is valid (1) plus default (2), so a container with only the default bit set does
    // not qualify. Without a match the first container is used, and that restarts the container
    // walk.
    for (auto& entry : m_containers)
        if (entry.second->getFlags() == 3)
            return entry.second;
    return getFirstContainer();
}

unsigned int CLogicalCardView::getFreeIndex()
{
    unsigned int index = 0;
    // Finds the lowest gap: with indexes 0, 1 and 3 in use the result is 2.
    while (getContainer(index) != nullptr)
        ++index;
    return index;
}

void CLogicalCardView::removeContainer(unsigned int index)
{
    // The search does not run on the cursor, which is passed only so that the erase can take it
    // into account.
    CursorWalk::eraseEntry(m_containers,
                           std::find_if(m_containers.begin(), m_containers.end(),
                                        [&](const auto& entry) { return entry.second->getIndex() == index; }),
                           m_containerCursor);
}

void CLogicalCardView::removeContainer(CString name)
{
    CursorWalk::eraseEntry(m_containers,
                           std::find_if(m_containers.begin(), m_containers.end(),
                                        [&](const auto& entry)
                                        { return entry.second->getName().Compare(name) == 0; }),
                           m_containerCursor);
}

void CLogicalCardView::removeAllContainer()
{
    CursorWalk::clearEntries(m_containers, m_containerCursor);
}

void CLogicalCardView::swapContaineIndex(unsigned int first, unsigned int second)
{
    // Equal indexes must stop here, since both iterators would be the same entry and it would be
    // erased twice.
    if (first == second)
        return;
    ContainerMap::iterator firstIt = findContainer(first);
    if (firstIt == m_containers.end())
        return;
    // Both containers are found before anything changes, so an unknown index leaves the map as it
    // was.
    ContainerMap::iterator secondIt = findContainer(second);
    if (secondIt == m_containers.end())
        return;
    CKeyContainer* firstContainer = firstIt->second;
    CKeyContainer* secondContainer = secondIt->second;
    // Swapping 2 and 5 gives the container from entry 2 the index 5 and the other the index 2;
    // both are then stored again under their new numbers. The container list indexes do not
    // change.
    firstContainer->setIndex(second);
    secondContainer->setIndex(first);
    m_containers.erase(firstIt);
    // Erasing the first entry leaves the iterator to the second valid. The cursor is reset
    // afterwards because it may have pointed at either.
    m_containers.erase(secondIt);
    m_containerCursor = m_containers.end();
    m_containers[firstContainer->getIndex()] = firstContainer;
    m_containers[secondContainer->getIndex()] = secondContainer;
}

void CLogicalCardView::removeContainerLink(CKeyContainer* container)
{
    if (container == nullptr)
        return;
    CApplication* mscp = getApplication("mscp");
    if (mscp == nullptr)
        return;
    // Files hold private clones, so comparing pointers would find nothing; the name is what
    // connects a clone to its container. Call this while the container still has the name the
    // files were linked under.
    const CString name = container->getName();
    for (CFile* file = mscp->getAllFiles(); file != nullptr; file = mscp->getNextFile())
    {
        CKeyContainer* linked = file->getLinkedContainer();
        // The file keeps its copy, emptied of pairs, certificates, name and flags, so
        // getLinkedContainer still gives a container and not null.
        if (linked != nullptr && linked->getName().Compare(name) == 0)
            file->emptyLinkedContainer();
    }
}

CKeyContainer* CLogicalCardView::getAllContainer()
{
    return getFirstContainer();
}

CKeyContainer* CLogicalCardView::getFirstContainer()
{
    // Restarts the walk that getNextContainer continues; getAllContainer does the same under
    // another name.
    return CursorWalk::walkFirst(m_containers, m_containerCursor);
}

CKeyContainer* CLogicalCardView::getNextContainer()
{
    return CursorWalk::walkNext(m_containers, m_containerCursor);
}

// ---------------------------------------------------------------------------
// Credentials

void CLogicalCardView::addCredential(CCryptoObject* credential)
{
    // Credentials have a list of their own and get no handle, so neither getObject nor
    // getObjectByEFID finds them.
    if (credential != nullptr)
        m_credentials.push_back(credential);
}

CCryptoObject* CLogicalCardView::getAllCredential()
{
    return CursorWalk::walkFirst(m_credentials, m_credentialCursor);
}

CCryptoObject* CLogicalCardView::getNextCredential()
{
    return CursorWalk::walkNext(m_credentials, m_credentialCursor);
}

void CLogicalCardView::removeAllCredential()
{
    CursorWalk::clearEntries(m_credentials, m_credentialCursor);
}
