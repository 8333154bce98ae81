/*
 * Models one card file: its identity and sizes, a fixed buffer for its data and, optionally, a
 * linked key container. setLinkedContainer stores a clone, never the caller's object, so the file
 * owns the copy together with its key pairs and keys. Whichever way that copy is replaced, emptied
 * or destroyed, releaseCopyKeys runs first.
 */
#include "LogicalCardView/CFile.h"

#include <cstring>

#include "LogicalCardView/CKeyContainer.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CPublicKey.h"

namespace
{

// The pairs of a container copy are clones holding cloned keys; whoever
// owns the copy owns them.
void releaseCopyKeys(CKeyContainer* copy)
{
    // The pointers are taken before clear() and deleted after it, so the deletes do not depend on
    // what clear() leaves in the container.
    CKeyPair* pairs[2] = {copy->getSignatureKey(), copy->getExchangeKey()};
    copy->clear();
    for (CKeyPair* pair : pairs)
    {
        if (pair == nullptr)
            continue;
        CPrivateKey* privateKey = pair->getPrivateKey();
        CPublicKey* publicKey = pair->getPublicKey();
        delete privateKey;
        // One key object may fill both places; comparing through the common base CKey keeps it
        // from being deleted twice.
        if (static_cast<CKey*>(publicKey) != static_cast<CKey*>(privateKey))
            delete publicKey;
        delete pair;
    }
}

} // namespace

CFile::CFile()
    : m_index(0), m_size(0), m_maxSize(0), m_sfi(0), m_type(0), m_accessCondition(0), m_internalFile(0),
      m_virtualFile(0), m_linkedContainer(nullptr), m_dataSize(0), m_parent(nullptr), m_creator(0)
{
    std::memset(m_data, 0, sizeof(m_data));
}

// The short identifier starts as the low byte of the index: 0x5031 gives 0x31.
CFile::CFile(CString name, unsigned int index, FILETYPE type, unsigned int size, unsigned int maxSize,
             QEL_CARD_FILE_ACCESS_CONDITION accessCondition, short internalFile, short virtualFile)
    : m_name(name), m_index(index), m_size(size), m_maxSize(maxSize),
      m_sfi(static_cast<unsigned char>(index)), m_type(type), m_accessCondition(accessCondition),
      m_internalFile(internalFile), m_virtualFile(virtualFile), m_linkedContainer(nullptr), m_dataSize(0),
      m_parent(nullptr), m_creator(0)
{
    std::memset(m_data, 0, sizeof(m_data));
}

CFile::CFile(CString name, unsigned int index, FILETYPE type) : CFile(name, index, type, 0, 0, 0, 0, 0) {}

CFile::~CFile()
{
    releaseLinkedContainer();
    // Virtual files may hold card data.
    std::memset(m_data, 0, sizeof(m_data));
}

CString CFile::getEFID() const
{
    CString efid;
    efid.Format("%04X", m_index);
    return efid;
}

bool CFile::setDataSize(unsigned int size)
{
    if (size > kMaxDataSize)
        return false;
    // Only the length changes; the bytes in m_data stay as they were.
    m_dataSize = size;
    return true;
}

bool CFile::setData(const unsigned char* data, unsigned int size)
{
    // Checked before anything is written, so a refused call leaves the old data and size intact.
    if (size > kMaxDataSize || (data == nullptr && size != 0))
        return false;
    // memmove allows the source to lie inside m_data, and the size test keeps a null pointer away
    // from it.
    if (size != 0)
        std::memmove(m_data, data, size);
    m_dataSize = size;
    return true;
}

void CFile::releaseLinkedContainer()
{
    if (m_linkedContainer == nullptr)
        return;
    // Must come before the delete, since the key pairs are reached through the container.
    releaseCopyKeys(m_linkedContainer);
    delete m_linkedContainer;
    m_linkedContainer = nullptr;
}

void CFile::setLinkedContainer(CKeyContainer* container)
{
    // Clone first: the argument may be the current copy itself.
    CKeyContainer* copy = container != nullptr ? container->clone() : nullptr;
    releaseLinkedContainer();
    m_linkedContainer = copy;
}

void CFile::emptyLinkedContainer()
{
    if (m_linkedContainer == nullptr)
        return;
    // The container object itself stays linked, without keys, name or flags, whereas
    // releaseLinkedContainer deletes it.
    releaseCopyKeys(m_linkedContainer);
    m_linkedContainer->setName("");
    m_linkedContainer->setFlags(0);
}

CFile* CFile::clone() const
{
    // The copy is marked neither internal nor virtual and gets no data, linked container, parent
    // or creator.
    CFile* copy = new CFile(m_name, m_index, m_type, m_size, m_maxSize, m_accessCondition, 0, 0);
    // The constructor derived the short identifier from the index again, so one set separately has
    // to be carried over.
    copy->setSFI(m_sfi);
    return copy;
}
