// The Parvis Classic layout's readers: the index files, the container
// list, the object lists and the cache identifier.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CParvisClassicKeyContainer.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "ICardModuleBase.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "Objects/CObjectFactory.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned int kFileBuffer = 4096;
const unsigned int kIndexNameSize = 8;
const unsigned int kUnknownKeySize = 0xFFFFFFFF;
const unsigned int kCacheIdSize = 8;
const unsigned int kEfListSize = CParvisClassicPersonalisationDesc::EF_ENTRYSIZE * 10;
const unsigned int kDirectoryEfListAccess = 0x05000505;
const unsigned int kCertificateFileAccess = 0x05000505;
const unsigned int kCertificateFileSize = 64;
const unsigned int kVirtualCertificateBase = 0x4000;
const char* const kCacheIdAccess = "000000FFFF00FFFFFF";
const FILETYPE kTransparent = 0;
const FILETYPE kRecords = 1;

unsigned int word16(const unsigned char* p)
{
    return static_cast<unsigned int>(p[0]) << 8 | p[1];
}

unsigned int littleEndian32(const unsigned char* p)
{
    return static_cast<unsigned int>(p[0]) | static_cast<unsigned int>(p[1]) << 8 |
           static_cast<unsigned int>(p[2]) << 16 | static_cast<unsigned int>(p[3]) << 24;
}

// An index name fills its 8 bytes or ends at the first zero.
CString indexName(const unsigned char* p)
{
    const unsigned char* end = std::find(p, p + kIndexNameSize, 0);
    return CString(reinterpret_cast<const char*>(p), static_cast<int>(end - p));
}

bool allZero(const unsigned char* p, unsigned int length)
{
    return std::all_of(p, p + length, [](unsigned char b) { return b == 0; });
}

} // namespace

CKeyContainer* CParvisClassicPersonalisationDesc::createContainer(unsigned int index, unsigned int keySize)
{
    return new CParvisClassicKeyContainer(m_cardModule, index, keySize);
}

unsigned int CParvisClassicPersonalisationDesc::readDirectoryIndex()
{
    if (m_cardModule == nullptr)
        return SCARD_E_UNEXPECTED;
    std::vector<unsigned char> buffer(kFileBuffer);
    unsigned char* content = buffer.data();
    unsigned int length = kFileBuffer;
    const unsigned int status = m_cardModule->_readFile("", EF_CARD_DF_LIST_NAME, &content, &length, 0);
    if (status != 0)
        return status;
    for (unsigned int offset = 0; offset + DF_ENTRYSIZE <= length; offset += DF_ENTRYSIZE)
    {
        const unsigned char* record = content + offset;
        const unsigned int fid = word16(record + 8);
        if (fid == 0)
            continue;
        const CString name = indexName(record);
        CApplication* directory = m_logicalCardView->addApplication(name, littleEndian32(record + 10), fid);
        if (directory == nullptr)
            continue;
        directory->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID, kTransparent, kEfListSize,
                                 kEfListSize, kDirectoryEfListAccess, 1, 0);
        // A directory whose eflist cannot be read keeps its eflist only.
        readFileIndex(static_cast<const char*>(name));
    }
    return 0;
}

unsigned int CParvisClassicPersonalisationDesc::readFileIndex(const char* directoryName)
{
    if (m_cardModule == nullptr)
        return SCARD_E_UNEXPECTED;
    const bool root = directoryName == nullptr || directoryName[0] == '\0';
    CApplication* directory = nullptr;
    if (!root)
    {
        directory = m_logicalCardView->getApplication(CString(directoryName));
        if (directory == nullptr)
            return SCARD_E_DIR_NOT_FOUND;
    }
    std::vector<unsigned char> buffer(kFileBuffer);
    unsigned char* content = buffer.data();
    unsigned int length = kFileBuffer;
    const unsigned int status =
        m_cardModule->_readFile(root ? "" : directoryName, EF_CARD_EF_LIST_NAME, &content, &length, 0);
    if (status != 0 || length == 0)
        return status;
    for (unsigned int offset = 0; offset + EF_ENTRYSIZE <= length; offset += EF_ENTRYSIZE)
    {
        const unsigned char* record = content + offset;
        const CString name = indexName(record);
        const unsigned int fid = word16(record + 8);
        if (name.GetLength() == 0 || fid == 0)
            continue;
        const unsigned char kind = record[10];
        const FILETYPE type = (kind & 0x7F) == 1 ? kRecords : kTransparent;
        const short virtualFile = (kind & 0x80) != 0 ? 1 : 0;
        const unsigned int maxSize = word16(record + 11);
        const unsigned int size = word16(record + 13);
        const unsigned int access = littleEndian32(record + 16);
        CFile* file =
            root ? m_logicalCardView->createNewFile(name, fid, type, size, maxSize, access, 0, virtualFile)
                 : directory->createNewFile(name, fid, type, size, maxSize, access, 0, virtualFile);
        if (file != nullptr)
            file->setCreator(record[15]);
    }
    return 0;
}

unsigned int CParvisClassicPersonalisationDesc::readContainerListFile(unsigned char** data,
                                                                      unsigned int& length)
{
    if (m_cardModule == nullptr || data == nullptr || *data == nullptr)
        return SCARD_E_UNEXPECTED;
    const unsigned int room = length;
    if (m_cardModule->readFileinStorage(EF_CONTAINER_LIST_EFID, data, length))
        return 0;
    length = room;
    unsigned int status = m_cardModule->_selectDF(DF_VELKA_EFID);
    if (status != 0)
        return status;
    unsigned int size = 0;
    status = m_cardModule->_selectFile(EF_CONTAINER_LIST_EFID, size);
    if (status == 0)
    {
        length = std::min(size, room);
        status = m_cardModule->_readBinary(data, &length);
        if (status == 0)
            m_cardModule->writeFileinStorage(EF_CONTAINER_LIST_EFID, *data, length);
    }
    // A failed read is the answer; the buffer then holds nothing.
    const unsigned int parent = m_cardModule->_selectParent();
    if (status != 0)
    {
        length = 0;
        return status;
    }
    return parent;
}

unsigned int CParvisClassicPersonalisationDesc::readContainerIndex(short)
{
    goFromDefaultDFToVELKADF();
    std::vector<unsigned char> buffer(kFileBuffer);
    unsigned char* content = buffer.data();
    unsigned int length = kFileBuffer;
    if (readContainerListFile(&content, length) != 0)
        return goFromVELKADFToDefaultDF();
    for (unsigned int k = 0; k < MAX_CONTAINERS && CONTAINER_RECORD_SIZE * (k + 1) <= length; ++k)
    {
        const unsigned char* record = content + CONTAINER_RECORD_SIZE * k;
        if (allZero(record, CONTAINER_RECORD_SIZE))
            continue;
        // The name stays inside its 80-byte field.
        const unsigned int nameLength =
            std::min<unsigned int>(record[CONTAINER_NAME_LENGTH_OFFSET], CONTAINER_NAME_SIZE);
        const CString name(reinterpret_cast<const char*>(record + CONTAINER_NAME_OFFSET),
                           static_cast<int>(nameLength));
        const unsigned int exchangePublic = word16(record + 0);
        const unsigned int exchangePrivate = word16(record + 2);
        const unsigned int exchangeCertificate = word16(record + 4);
        const unsigned int signaturePublic = word16(record + 8);
        const unsigned int signaturePrivate = word16(record + 10);
        const unsigned int signatureCertificate = word16(record + 12);
        CKeyContainer* container = createContainer(k, kUnknownKeySize);
        m_logicalCardView->createNewContainer(container, name, k, exchangePrivate, exchangePublic,
                                              signaturePrivate, signaturePublic);
        container->setIndex(k);
        container->setFlags(static_cast<unsigned int>(record[16]) << 24 |
                            static_cast<unsigned int>(record[17]) << 16 |
                            static_cast<unsigned int>(record[18]) << 8 | record[19]);
        container->setRsaSignaturePublicKeySize(word16(record + 14));
        container->setRsaExchangePublicKeySize(word16(record + 6));
        container->initializeEFID(k);
        m_logicalCardView->associateContainerKeys(container, exchangePrivate, exchangePublic,
                                                  signaturePrivate, signaturePublic, signatureCertificate,
                                                  exchangeCertificate);
        if (exchangeCertificate != 0)
            attachCertificate(container, k, exchangeCertificate, true);
        if (signatureCertificate != 0)
            attachCertificate(container, k, signatureCertificate, false);
    }
    return goFromVELKADFToDefaultDF();
}

void CParvisClassicPersonalisationDesc::attachCertificate(CKeyContainer* container, unsigned int index,
                                                          unsigned int efid, bool exchange)
{
    CCertificate* certificate =
        exchange ? container->getExchangeCertificate() : container->getSignatureCertificate();
    if (certificate == nullptr)
        certificate = createCertificate();
    if (certificate != nullptr)
    {
        certificate->initializeEFID(efid & 0xFF);
        if (exchange)
            container->assignExchangeCertificate(certificate);
        else
            container->assignSignatureCertificate(certificate);
    }
    CApplication* mscp = m_logicalCardView->getApplication(CString("mscp"));
    if (mscp == nullptr)
        return;
    char name[8];
    snprintf(name, sizeof(name), "%s%02X", exchange ? "kxc" : "ksc", index & 0xFF);
    CFile* file = mscp->getFile(CString(name));
    if (file == nullptr)
        file = mscp->createNewFile(CString(name), kVirtualCertificateBase + index, kRecords,
                                   kCertificateFileSize, kCertificateFileSize, kCertificateFileAccess, 0, 1);
    if (file == nullptr)
        return;
    file->setVirtualFile(1);
    file->setLinkedContainer(container);
}

unsigned int CParvisClassicPersonalisationDesc::readObjectsIndex()
{
    if (m_cardModule == nullptr)
        return SCARD_E_UNEXPECTED;
    unsigned int status = m_cardModule->_selectDF(DF_VELKA_EFID);
    if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
    {
        m_cardModule->_selectApplication();
        status = m_cardModule->_selectDF(DF_VELKA_EFID);
    }
    if (status != 0)
        return status;
    m_cardModule->_getCacheID();
    const struct
    {
        unsigned int fid;
        short fromPublicList;
    } lists[] = {{EF_PUBLIC_OBJECT_LIST_EFID, 1}, {EF_PRIVATE_OBJECT_LIST_EFID, 0}};
    std::vector<unsigned char> buffer(kFileBuffer);
    bool stored[2] = {false, false};
    for (unsigned int i = 0; i < 2; ++i)
    {
        unsigned char* content = buffer.data();
        unsigned int length = kFileBuffer;
        if (m_cardModule->readFileinStorage(lists[i].fid, &content, length))
        {
            stored[i] = true;
            createCacheData(content, length, lists[i].fromPublicList);
        }
    }
    if (stored[0] && stored[1])
    {
        m_cardModule->_selectParent();
        return 0;
    }
    status = 0;
    for (unsigned int i = 0; i < 2; ++i)
    {
        if (stored[i])
            continue;
        unsigned int size = 0;
        status = m_cardModule->_selectFile(lists[i].fid, size);
        if (status != 0)
            continue;
        unsigned char* content = buffer.data();
        unsigned int length = std::min(size, kFileBuffer);
        status = m_cardModule->_readBinary(&content, &length);
        if (status != 0)
            continue;
        createCacheData(content, length, lists[i].fromPublicList);
        m_cardModule->writeFileinStorage(lists[i].fid, content, length);
    }
    m_cardModule->_selectParent();
    return status;
}

unsigned int CParvisClassicPersonalisationDesc::createCacheData(unsigned char* data, unsigned int length,
                                                                short fromPublicList)
{
    CObjectFactory* factory = m_cardModule != nullptr ? m_cardModule->getObjectFactory() : nullptr;
    if (factory == nullptr || data == nullptr)
        return 0;
    // A zero entry does not end the list here: it simply adds nothing.
    for (unsigned int offset = 0; offset + OBJECT_ENTRY_SIZE <= length; offset += OBJECT_ENTRY_SIZE)
        m_logicalCardView->addObject(
            dynamic_cast<CCryptoObject*>(factory->getInstance(m_cardModule, data + offset, fromPublicList)));
    return 0;
}

unsigned int CParvisClassicPersonalisationDesc::readCacheID(unsigned char** cacheId)
{
    if (m_cardModule == nullptr || cacheId == nullptr || *cacheId == nullptr)
        return SCARD_E_UNEXPECTED;
    unsigned int size = 0;
    unsigned int status = m_cardModule->_selectFile(EF_CACHE_EFID, size);
    if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
    {
        status =
            m_cardModule->_createFile(kTransparent, EF_CACHE_EFID, kCacheIdSize, CString(kCacheIdAccess));
        unsigned char fresh[kCacheIdSize] = {0};
        if (status == 0)
            status = m_cardModule->_generateRandom(fresh, kCacheIdSize);
        if (status == 0)
            status = m_cardModule->_updateBinary(0u, fresh, kCacheIdSize, 0);
        if (status == 0)
            memcpy(*cacheId, fresh, kCacheIdSize);
        return status;
    }
    if (status != 0)
        return status;
    unsigned int length = kCacheIdSize;
    status = m_cardModule->_readBinary(cacheId, &length);
    if (status == 0 && length != kCacheIdSize)
        status = SCARD_E_UNEXPECTED;
    return status;
}
