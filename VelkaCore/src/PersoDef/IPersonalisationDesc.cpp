#include "PersoDef/IPersonalisationDesc.h"

#include <PCSC/pcsclite.h>

#include <cstring>
#include <vector>

#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCardObject.h"
#include "Objects/CCryptoObject.h"
#include "PersoDef/CPinPolicy.h"
#include "Toolbox/CInstallPaths.h"
#include "Toolbox/CString.h"

const char* const IPersonalisationDesc::EF_CARD_DF_LIST_NAME = "dflist";
const char* const IPersonalisationDesc::EF_CARD_EF_LIST_NAME = "eflist";

namespace
{

const unsigned int kNoModule = static_cast<unsigned int>(SCARD_E_INVALID_TARGET);
const unsigned int kBadArgument = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const unsigned int kIndexTooLong = static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);

const QEL_CARD_DIRECTORY_ACCESS_CONDITION kDefaultDirectoryAccess = 0x00050500;
const unsigned int kDefaultMaxFileNumber = 10;
const QEL_CARD_FILE_ACCESS_CONDITION kListedFileAccess = 0x05000005;
const QEL_CARD_FILE_ACCESS_CONDITION kFileIndexAccess = 0x05000505;
const unsigned int kFileIndexSize = 64;
const FILETYPE kTransparentFile = 0;
const FILETYPE kRecordFile = 1;
const unsigned int kLastRecord = 255;

// A file or directory created with nobody but the user able to change it.
const unsigned int kFileUserBit = 0x01000000;
const unsigned int kDirectoryUserBit = 0x00010000;
const unsigned int kDirectoryAdminCode = 4;

// A directory whose access condition reserves it to the administrator, or
// leaves it to the user, has that creator whoever made it.
unsigned int directoryCreator(unsigned int creator, QEL_CARD_DIRECTORY_ACCESS_CONDITION access)
{
    if (((access >> 16) & 0xFF) == kDirectoryAdminCode)
        return IPersonalisationDesc::CREATOR_ADMIN_DIRECTORY;
    if ((access & kDirectoryUserBit) != 0)
        return IPersonalisationDesc::CREATOR_USER;
    return creator;
}

// An index record's name: at most 8 characters, NUL-padded; a name of
// exactly 8 characters has no terminator.
CString indexName(const unsigned char* record)
{
    unsigned int length = 0;
    while (length < IPersonalisationDesc::kIndexNameSize && record[length] != '\0')
        ++length;
    return CString(reinterpret_cast<const char*>(record), static_cast<int>(length));
}

unsigned int bigEndian16(const unsigned char* bytes)
{
    return (static_cast<unsigned int>(bytes[0]) << 8) | bytes[1];
}

// Reads an index file into buffer (its capacity given to the module); a
// file longer than the buffer is not accepted.
unsigned int readIndexFile(ICardModuleBase* module, const char* directory, const char* file,
                           std::vector<unsigned char>& buffer, unsigned int& length)
{
    buffer.assign(IPersonalisationDesc::kIndexBufferSize, 0);
    unsigned char* bytes = buffer.data();
    length = IPersonalisationDesc::kIndexBufferSize;
    unsigned int status = module->_readFile(directory, file, &bytes, &length, 0);
    if (status != 0)
    {
        length = 0;
        return status;
    }
    if (bytes != buffer.data() || length > buffer.size())
    {
        length = 0;
        return kIndexTooLong;
    }
    return 0;
}

} // namespace

IPersonalisationDesc::IPersonalisationDesc(ICardModuleBase* module)
    : m_defaultLogicalFileStructure(new CLogicalCardView()), m_logicalCardView(new CLogicalCardView()),
      m_cardModule(module), m_pinPolicy(nullptr), m_initialized(0)
{
}

IPersonalisationDesc::~IPersonalisationDesc()
{
    delete m_logicalCardView;
    delete m_defaultLogicalFileStructure;
    delete m_pinPolicy;
}

unsigned int IPersonalisationDesc::listCspContainers(OBJINITIALIZE)
{
    return 0;
}

unsigned int IPersonalisationDesc::listObjects(OBJINITIALIZE)
{
    return 0;
}

unsigned int IPersonalisationDesc::goFromDefaultDFToKSPDF()
{
    return 0;
}

unsigned int IPersonalisationDesc::goFromDefaultDFToVELKADF()
{
    return 0;
}

unsigned int IPersonalisationDesc::goFromMFToDefaultDF()
{
    return 0;
}

unsigned int IPersonalisationDesc::goFromKSPDFToDefaultDF()
{
    return 0;
}

unsigned int IPersonalisationDesc::goFromVELKADFToDefaultDF()
{
    return 0;
}

unsigned int IPersonalisationDesc::goPrivateDF()
{
    return 0;
}

unsigned int IPersonalisationDesc::goPublicDF()
{
    return 0;
}

unsigned int IPersonalisationDesc::changeDF(CCryptoObject* object)
{
    if (object != nullptr && object->isPrivate())
        return goPrivateDF();
    return goPublicDF();
}

unsigned int IPersonalisationDesc::goParentObjectDF(CCryptoObject*)
{
    return 0;
}

unsigned int IPersonalisationDesc::getPINID()
{
    return 0;
}

unsigned int IPersonalisationDesc::getPUKID()
{
    return 0;
}

unsigned int IPersonalisationDesc::getPINSignatureID()
{
    return 0;
}

unsigned int IPersonalisationDesc::getPUKSignatureID()
{
    return 0;
}

unsigned int IPersonalisationDesc::getCryptoApplicationDF()
{
    return DF_VELKA_EFID;
}

unsigned int IPersonalisationDesc::getEFIDFromLogicalName(char* name)
{
    if (name == nullptr)
        return 0;
    CFile* file = m_logicalCardView->getFile(CString(name));
    return file != nullptr ? file->getIndex() : 0;
}

QEL_CARD_DIRECTORY_ACCESS_CONDITION IPersonalisationDesc::getDefaultDFAccessCondition()
{
    return kDefaultDirectoryAccess;
}

unsigned int IPersonalisationDesc::getDefaultDFMaxFileNumber()
{
    return kDefaultMaxFileNumber;
}

unsigned int IPersonalisationDesc::initialize(ICardModuleBase* module, OBJINITIALIZE mode)
{
    m_cardModule = module;
    if (module == nullptr)
    {
        m_initialized = 0;
        return kNoModule;
    }
    readPinPolicy();
    if (mode == 0)
    {
        unsigned int status = readDirectoryIndex();
        if (status == 0)
            status = readFileIndex("");
        if (status != 0)
            return status;
        m_logicalCardView->removeAllContainer();
    }
    else
        m_logicalCardView->removeAllContainer();
    if (mode != 2)
    {
        m_logicalCardView->removeAllObject();
        unsigned int status = readObjectsIndex();
        if (status != 0)
            return status;
    }
    unsigned int status = readContainerIndex(static_cast<short>(mode));
    m_initialized = 1;
    return status;
}

CLogicalCardView* IPersonalisationDesc::getLogicalCardView()
{
    return m_logicalCardView;
}

CLogicalCardView* IPersonalisationDesc::getDefaultLogicalFileStructure()
{
    return m_defaultLogicalFileStructure;
}

unsigned int IPersonalisationDesc::devalidatePin(const wchar_t*)
{
    return 0;
}

unsigned int IPersonalisationDesc::updateEmptyContainer(CKeyContainer* container, short smartCardLogon)
{
    return updateObjectContainerList(container, smartCardLogon, 0);
}

unsigned int IPersonalisationDesc::updateObject(CCardObject* object)
{
    return object != nullptr ? object->updateObject(1) : 0;
}

unsigned int IPersonalisationDesc::createKSPStructure()
{
    return 0;
}

unsigned int IPersonalisationDesc::updateObjectList(CCryptoObject* object, short add)
{
    if (object == nullptr)
        return 0;
    if (object->isPrivate())
        return updateObjectPrivateList(object, add);
    return updateObjectPublicList(object, add);
}

unsigned int IPersonalisationDesc::readCacheID(unsigned char**)
{
    return 0;
}

unsigned int IPersonalisationDesc::updateCacheID(unsigned char* cacheId)
{
    if (m_cardModule == nullptr)
        return kNoModule;
    if (cacheId == nullptr)
        return kBadArgument;
    unsigned int size = 0;
    unsigned int status = m_cardModule->_selectFile(EF_CACHE_EFID, size);
    if (status != 0)
        return status;
    return m_cardModule->_updateBinary(0, cacheId, 8, 0);
}

unsigned int IPersonalisationDesc::readDirectoryIndex()
{
    if (m_cardModule == nullptr)
        return kNoModule;
    std::vector<unsigned char> buffer;
    unsigned int length = 0;
    unsigned int status = readIndexFile(m_cardModule, "", EF_CARD_DF_LIST_NAME, buffer, length);
    if (status != 0)
        return status;
    for (unsigned int offset = 0; offset + kDirectoryRecordSize <= length; offset += kDirectoryRecordSize)
    {
        const unsigned char* record = buffer.data() + offset;
        unsigned int fileId = bigEndian16(record + kIndexNameSize);
        if (fileId == 0)
            continue;
        CString name = indexName(record);
        CApplication* application =
            m_logicalCardView->addApplication(name, getDefaultDFAccessCondition(), fileId);
        if (application == nullptr)
            continue;
        application->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID, kRecordFile, kFileIndexSize,
                                   kFileIndexSize, kFileIndexAccess, 1, 0);
        // The record holds no creator: the directory's access condition
        // decides, as for a directory the administrator created.
        unsigned int creator = directoryCreator(CREATOR_ADMIN, application->getAccessCondition());
        application->setCreator(creator);
        readFileIndex(name);
    }
    return 0;
}

unsigned int IPersonalisationDesc::readFileIndex(const char* directory)
{
    if (m_cardModule == nullptr)
        return kNoModule;
    const char* directoryName = directory != nullptr ? directory : "";
    CApplication* application = nullptr;
    if (*directoryName != '\0')
        application = m_logicalCardView->getApplication(CString(directoryName));
    std::vector<unsigned char> buffer;
    unsigned int length = 0;
    unsigned int status = readIndexFile(m_cardModule, directoryName, EF_CARD_EF_LIST_NAME, buffer, length);
    if (status != 0)
        return status;
    for (unsigned int offset = 0; offset + kFileRecordSize <= length; offset += kFileRecordSize)
    {
        const unsigned char* record = buffer.data() + offset;
        unsigned int fileId = bigEndian16(record + 8);
        if (record[0] == '\0' || fileId == 0)
            continue;
        CString name = indexName(record);
        const unsigned char typeByte = record[10];
        FILETYPE type = (typeByte & 0x7F) == 1 ? kRecordFile : kTransparentFile;
        short isVirtual = (typeByte & 0x80) != 0 ? 1 : 0;
        unsigned int maxSize = bigEndian16(record + 11);
        unsigned int size = bigEndian16(record + 13);
        CFile* file = application != nullptr
                          ? application->createNewFile(name, fileId, type, size, maxSize, kListedFileAccess,
                                                       0, isVirtual)
                          : m_logicalCardView->createNewFile(name, fileId, type, size, maxSize,
                                                             kListedFileAccess, 0, isVirtual);
        if (file != nullptr)
            file->setCreator(record[15]);
    }
    return 0;
}

unsigned int IPersonalisationDesc::addObjectInCurLogicalCardStructure(CCryptoObject* object)
{
    m_logicalCardView->addObject(object);
    return 0;
}

bool IPersonalisationDesc::canCreateObject(CCryptoObject*)
{
    return true;
}

void IPersonalisationDesc::setPinPolicy(CPinPolicy* policy)
{
    if (policy != m_pinPolicy)
        delete m_pinPolicy;
    m_pinPolicy = policy;
}

bool IPersonalisationDesc::readPinPolicy()
{
    if (m_pinPolicy != nullptr)
        return true;
    CPinPolicy* policy =
        CPinPolicy::getInstance(CInstallPaths::getInstallFile(CInstallPaths::kPinPolicyFileName));
    if (policy == nullptr)
        return false;
    setPinPolicy(policy);
    m_pinPolicy->readTimeout(CInstallPaths::getInstallFile(CInstallPaths::kMiddlewareConfFileName));
    return true;
}

unsigned int IPersonalisationDesc::findRecordNumber(unsigned int* record, unsigned char* pattern,
                                                    unsigned int length, unsigned int offset)
{
    if (record == nullptr)
        return 0;
    *record = 0;
    if (m_cardModule == nullptr || (pattern == nullptr && length != 0))
        return 0;
    // No record read into the buffer can hold bytes past its end.
    const unsigned long long end = static_cast<unsigned long long>(offset) + length;
    if (end > kIndexBufferSize)
        return 0;
    std::vector<unsigned char> buffer(kIndexBufferSize, 0);
    for (unsigned int number = 1; number <= kLastRecord; ++number)
    {
        unsigned char* bytes = buffer.data();
        unsigned int received = kIndexBufferSize;
        if (m_cardModule->_readRecord(static_cast<unsigned char>(number), &bytes, &received) != 0)
            return 0;
        if (bytes != buffer.data() || received > buffer.size())
            return 0;
        // Only bytes the card returned are compared.
        if (end <= received && (length == 0 || std::memcmp(buffer.data() + offset, pattern, length) == 0))
        {
            *record = number;
            return 0;
        }
    }
    return 0;
}

unsigned int IPersonalisationDesc::creatorOfCurrentRole()
{
    if (m_cardModule == nullptr)
        return CREATOR_NOBODY;
    if (m_cardModule->isAuthenticateAdmin())
        return CREATOR_ADMIN;
    if (m_cardModule->isAuthenticate())
        return CREATOR_USER;
    return CREATOR_NOBODY;
}

bool IPersonalisationDesc::verifyRightCreator(unsigned int creator)
{
    const bool admin = m_cardModule != nullptr && m_cardModule->isAuthenticateAdmin() != 0;
    const bool user = m_cardModule != nullptr && m_cardModule->isAuthenticate() != 0;
    switch (creator)
    {
    case CREATOR_ADMIN:
    case CREATOR_ADMIN_DIRECTORY:
        return admin;
    case CREATOR_USER:
        return admin || user;
    case CREATOR_NOBODY:
        return true;
    default:
        return false;
    }
}

void IPersonalisationDesc::updateFileCreator(CFile* file)
{
    if (file == nullptr)
        return;
    file->setCreator(creatorOfCurrentRole());
    if ((file->getAccessCondition() & kFileUserBit) != 0)
        file->setCreator(CREATOR_USER);
}

void IPersonalisationDesc::updateDirectoryCreator(CApplication* directory)
{
    if (directory == nullptr)
        return;
    directory->setCreator(directoryCreator(creatorOfCurrentRole(), directory->getAccessCondition()));
}
