// Card file management of CParvisClassicPersonalisationDesc: the
// minidriver virtual files made up from the logical card view ("cmapfile"
// and the certificate files of the containers), and EFs and DFs created,
// re-created and deleted through the file interface, with the eflist of
// each directory and the root's dflist kept in step.
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "CParvisClassicCardModule.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "LogicalCardView/CApplication.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CKeyContainer.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCertificate.h"
#include "PersoDef/CMinidriverMap.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// Width of the name field in both kinds of index record. A name of exactly eight characters fills
// it and has no terminating zero.
const unsigned int kIndexName = 8;
// Leading bytes that identify an eflist record: 8 of name, 2 of identifier and 1 of kind. A dflist
// record has no kind byte, hence 10 below.
const unsigned int kEfKey = 11;
const unsigned int kDfKey = 10;
// A new eflist holds ten records of 20 bytes.
const unsigned int kEfListRoom = 200;
const unsigned int kFileBuffer = 4096;
const unsigned char kVirtualKind = 0x80;
const unsigned char kRecordKind = 0x01;
const FILETYPE kTransparent = 0;

bool fitsIndex(const CString& name)
{
    // This test has to come before putNameAndId, which copies the name at its full length.
    return name.GetLength() <= static_cast<int>(kIndexName);
}

// Name zero padded to 8 bytes, then the identifier big-endian.
void putNameAndId(unsigned char* record, const CString& name, unsigned int fid)
{
    // For the name "abc" and identifier 0x8005 the ten bytes are 61 62 63, five zeros, then 80 05.
    // A name longer than eight characters would run beyond its field.
    memset(record, 0, kIndexName);
    memcpy(record, static_cast<const char*>(name), static_cast<size_t>(name.GetLength()));
    record[8] = static_cast<unsigned char>(fid >> 8);
    record[9] = static_cast<unsigned char>(fid);
}

// The first whole record that starts with the prefix, or null.
unsigned char* findRecord(unsigned char* data, unsigned int length, unsigned int recordSize,
                          const unsigned char* prefix, unsigned int prefixLength)
{
    // An incomplete record at the end is not looked at: with 50 bytes and records of 20, offsets 0
    // and 20 are compared. The result points into the caller's buffer, so changing the record
    // changes the content that is written back.
    for (unsigned int offset = 0; offset + recordSize <= length; offset += recordSize)
        if (memcmp(data + offset, prefix, prefixLength) == 0)
            return data + offset;
    return nullptr;
}

void putLittleEndian32(unsigned char* out, unsigned int value)
{
    // The value 0x04000505 is stored as 05 05 00 04.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

const unsigned int kExchangeSpec = 1;
const unsigned int kSignatureSpec = 2;

bool isCMapFile(CFile* file)
{
    return file->getName() == CString(CParvisClassicPersonalisationDesc::EF_CARD_CMAPFILE_NAME);
}

// The flags byte of a container's cmapfile entry: a container without flags
// but with a key becomes the default one unless another already is.
unsigned char mapFlags(CKeyContainer* container, bool& defaultSeen)
{
    // Flags already set win, cut to their low byte. Otherwise a container without keys gets 0, the
    // first one with a key gets 3 and later ones get 1. defaultSeen carries that choice from one
    // call to the next.
    const unsigned int flags = container->getFlags();
    if (flags != 0)
        return static_cast<unsigned char>(flags);
    if (container->getSignaturePublicKey() == nullptr && container->getExchangePublicKey() == nullptr)
        return 0;
    if (defaultSeen)
        return 1;
    defaultSeen = true;
    return 3;
}

} // namespace

unsigned int CParvisClassicPersonalisationDesc::readVirtualFile(CFile* file, unsigned char* buffer,
                                                                unsigned int* length)
{
    // The length is output alone: its value on entry is not consulted, so the buffer needs room
    // for CMinidriverMap::FILE_BUFFER bytes. It is set to 0 at once, so the error returns below
    // report no data.
    if (length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    *length = 0;
    if (file == nullptr || buffer == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (isCMapFile(file))
    {
        // The map is built again when a container record has changed or the file is still empty;
        // otherwise the content kept in the file is served as it is.
        if (m_containerListChanged || file->getDataSize() == 0)
        {
            // A first pass looks for a container that is already the default, because it may sit
            // in a later slot than one without flags. If slot 4 has flags 3 and slot 0 has a key
            // but no flags, slot 0 gets 1 and not 3.
            bool defaultSeen = false;
            for (unsigned int k = 0; k < CMinidriverMap::ENTRIES; ++k)
            {
                CKeyContainer* container = m_logicalCardView->getContainer(k);
                if (container != nullptr && (container->getFlags() & 0xFF) == 3)
                    defaultSeen = true;
            }
            // The map starts as zeros, so a slot without a container stays an all-zero entry.
            unsigned char map[CMinidriverMap::SIZE] = {};
            for (unsigned int k = 0; k < CMinidriverMap::ENTRIES; ++k)
            {
                CKeyContainer* container = m_logicalCardView->getContainer(k);
                if (container == nullptr)
                    continue;
                // The position in the map is the container index: entry k starts at k times
                // ENTRY_SIZE. writeMapEntries relies on the same rule.
                CMinidriverMap::putEntry(map + k * CMinidriverMap::ENTRY_SIZE, container->getName(),
                                         mapFlags(container, defaultSeen),
                                         CMinidriverMap::bitsOf(container->getSignaturePublicKey()),
                                         CMinidriverMap::bitsOf(container->getExchangePublicKey()));
            }
            if (!file->setData(map, sizeof(map)))
                return SCARD_E_NO_MEMORY;
        }
        // Cleared after the new map has been stored; had setData failed, the next read would build
        // it again.
        m_containerListChanged = false;
        // What a caller wrote may be longer than the framework's buffer.
        if (file->getDataSize() > CMinidriverMap::FILE_BUFFER)
            return SCARD_E_INSUFFICIENT_BUFFER;
        memcpy(buffer, file->getData(), file->getDataSize());
        *length = file->getDataSize();
        return 0;
    }
    CCertificate* certificate = CMinidriverMap::certificateOf(file);
    // A certificate file not written yet is empty.
    if (certificate == nullptr || CMinidriverMap::isPending(m_pendingCertificates, certificate))
        return 0;
    // The value is fetched through readObject on each call and not taken from the file's kept
    // content. On failure the length stays 0.
    const unsigned int status = certificate->readObject();
    if (status != 0)
        return status;
    CBuffer value(0);
    certificate->getValue(value);
    const unsigned int count = static_cast<unsigned int>(value.GetLength());
    if (count > CMinidriverMap::FILE_BUFFER)
        return SCARD_E_INSUFFICIENT_BUFFER;
    // An empty value is not copied, since its buffer pointer need not be valid for memcpy.
    if (count != 0)
        memcpy(buffer, value.GetLPBYTE(), count);
    *length = count;
    return 0;
}

unsigned int CParvisClassicPersonalisationDesc::writeMapEntries(const unsigned char* data,
                                                                unsigned int length)
{
    // Holds the first error met. The loop goes on after a failed record, so the remaining entries
    // are still written, and the caller learns of the earliest failure.
    unsigned int first = 0;
    // Stops at the end of the map or at the last whole entry, whichever comes first; leftover
    // bytes of a partial entry are ignored.
    for (unsigned int k = 0; k < CMinidriverMap::ENTRIES && (k + 1) * CMinidriverMap::ENTRY_SIZE <= length;
         ++k)
    {
        const CMinidriverMap::Entry entry = CMinidriverMap::readEntry(data + k * CMinidriverMap::ENTRY_SIZE);
        // An empty name changes nothing; no container goes here.
        if (entry.name.GetLength() == 0)
            continue;
        // Tells a container the view already has from one that applyEntry has just made. A new one
        // belongs to this method until its fate is decided below.
        bool known = false;
        CKeyContainer* container = CMinidriverMap::applyEntry(*this, m_logicalCardView, k, entry, known);
        // This ends the write at once; entries handled before it keep their effect.
        if (container == nullptr)
            return SCARD_E_NO_MEMORY;
        goFromDefaultDFToVELKADF();
        // The card record is written before the view takes a new container. If the write fails,
        // the new container is deleted, so the view does not show one that the card has no record
        // of.
        const unsigned int status = updateObjectContainerList(container, 1, 0);
        goFromVELKADFToDefaultDF();
        if (!known)
        {
            if (status == 0)
                m_logicalCardView->addKeyContainer(container);
            else
                delete container;
        }
        if (first == 0)
            first = status;
    }
    return first;
}

unsigned int CParvisClassicPersonalisationDesc::writeCertificateFile(CFile* file, const unsigned char* data,
                                                                     unsigned int length)
{
    CCertificate* certificate = CMinidriverMap::certificateOf(file);
    // A file with no certificate behind it needs no card access; its content has already been kept
    // by writeVirtualFile.
    if (certificate == nullptr)
        return 0;
    // The file holds a copy of its container, without the flags: the record
    // is the view's container's.
    CKeyContainer* container = m_logicalCardView->getContainer(file->getLinkedContainer()->getIndex());
    if (container == nullptr)
        container = file->getLinkedContainer();
    certificate->setValue(CBuffer(data, static_cast<int>(length)));
    goFromDefaultDFToVELKADF();
    // The certificate's EFs are made again at the new size.
    certificate->removeObject();
    unsigned int status = certificate->createObject();
    file->setMaxFileSize(0);
    file->setFileSize(length);
    if (status == 0)
    {
        // On the card now: the view owns it from here.
        CMinidriverMap::adopt(m_pendingCertificates, certificate, m_logicalCardView);
        // The container record and the public list are touched after the EFs were created, so a
        // failed creation does not add a reference to them. If the container record fails, the
        // public list is left alone.
        status = updateObjectContainerList(container, 1, 0);
        if (status == 0)
            status = updateObjectPublicList(certificate, 1);
    }
    goFromVELKADFToDefaultDF();
    return status;
}

unsigned int CParvisClassicPersonalisationDesc::writeVirtualFile(CFile* file, unsigned char* data,
                                                                 unsigned int length)
{
    if (file == nullptr || (data == nullptr && length != 0))
        return SCARD_E_INVALID_PARAMETER;
    // More than a file's room is refused before anything goes to the card.
    if (!file->setData(data, length))
        return SCARD_E_INVALID_PARAMETER;
    // A name that is neither the cmapfile nor a certificate file causes no card access: its
    // content stays in the file object and the result is 0. The changed flag is cleared after
    // these calls, because writing the container list sets it.
    unsigned int status = 0;
    if (isCMapFile(file))
        status = writeMapEntries(data, length);
    else if (CMinidriverMap::isExchangeFile(file->getName()) ||
             CMinidriverMap::isSignatureFile(file->getName()))
        status = writeCertificateFile(file, data, length);
    // The kept content is what was written.
    m_containerListChanged = false;
    return status;
}

unsigned int CParvisClassicPersonalisationDesc::createVirtualFile(CFile* file, CApplication* directory)
{
    if (file == nullptr || directory == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const CString application = directory->getName();
    // Directory names are compared without regard to case. Files of other directories, and the
    // cmapfile, need no container link and succeed at once.
    if ((strcasecmp(application, "mscp") != 0 && strcasecmp(application, "mscerts") != 0) || isCMapFile(file))
        return 0;
    const CString name = file->getName();
    const int index = CMinidriverMap::certificateIndex(name);
    // A negative index means that the name is not that of a container's certificate file, which is
    // no error.
    if (index < 0)
        return 0;
    // The container list holds ten records.
    if (index >= static_cast<int>(MAX_CONTAINERS))
        return SCARD_E_INVALID_PARAMETER;
    const bool signature = CMinidriverMap::isSignatureFile(name);
    const unsigned int slot = static_cast<unsigned int>(index);
    CKeyContainer* container = m_logicalCardView->getContainer(slot);
    if (container == nullptr)
    {
        // The container starts with key size 0 and without a record on the card. It exists in the
        // view until writeCertificateFile or writeMapEntries stores its record.
        container = createContainer(slot, 0);
        if (container == nullptr)
            return SCARD_E_NO_MEMORY;
        m_logicalCardView->addKeyContainer(container);
    }
    // A container that has the certificate already keeps it: a second one
    // would leave the first in the view with nothing behind it.
    CCertificate* certificate =
        signature ? container->getSignatureCertificate() : container->getExchangeCertificate();
    if (certificate == nullptr)
    {
        // From here until its first successful write the certificate is pending: readVirtualFile
        // reports it as empty, and the destructor frees it if it is never written.
        certificate = createCertificate();
        certificate->initializeEFID(slot);
        m_pendingCertificates.push_back(certificate);
        container->assignCertificate(signature ? kSignatureSpec : kExchangeSpec, certificate);
    }
    // Linking comes after the assignment because the file keeps a copy of the container, and that
    // copy must already carry the certificate.
    file->setLinkedContainer(container);
    return 0;
}

unsigned int CParvisClassicPersonalisationDesc::deleteVirtualFile(CFile* file, CApplication*)
{
    if (file == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // A file that was never linked to a container is reported as not found, while a linked one
    // without a certificate counts as deleted.
    CKeyContainer* copy = file->getLinkedContainer();
    if (copy == nullptr)
        return SCARD_E_FILE_NOT_FOUND;
    // The view may no longer have this container; the steps below allow for null and fall back on
    // the file's copy.
    CKeyContainer* container = m_logicalCardView->getContainer(copy->getIndex());
    const bool signature = CMinidriverMap::isSignatureFile(file->getName());
    CCertificate* certificate = CMinidriverMap::certificateOf(file);
    // Nothing stands behind another name, or a container without it.
    if (certificate == nullptr)
        return 0;
    // Neither the file's copy nor the view's container keeps pointing at it.
    auto detach = [&]
    {
        // The pointer is compared before it is cleared, so a container that meanwhile holds a
        // different certificate keeps it.
        for (CKeyContainer* holder : {copy, container})
        {
            if (holder == nullptr)
                continue;
            if (signature && holder->getSignatureCertificate() == certificate)
                holder->assignSignatureCertificate(nullptr);
            else if (!signature && holder->getExchangeCertificate() == certificate)
                holder->assignExchangeCertificate(nullptr);
        }
    };
    auto pending = std::find(m_pendingCertificates.begin(), m_pendingCertificates.end(), certificate);
    if (pending != m_pendingCertificates.end())
    {
        // Never written: nothing on the card.
        m_pendingCertificates.erase(pending);
        // Both containers must drop the pointer before the object is deleted. Its removal from the
        // pending list keeps the destructor from deleting it a second time.
        detach();
        delete certificate;
        return 0;
    }
    goFromDefaultDFToVELKADF();
    // The card's EFs go first. If that fails, the lists, the view and the containers stay
    // unchanged and the deletion can be tried again.
    unsigned int status = certificate->removeObject();
    if (status == 0)
    {
        // The list entry is removed while the certificate still exists, as the update takes the
        // object itself.
        status = updateObjectPublicList(certificate, 0);
        // Detaching has to come before the container record is written, so that the record no
        // longer names the certificate. It also runs when the public list update failed; in that
        // case the container record is not written and the list's error is returned.
        detach();
        m_logicalCardView->removeObject(certificate);
        if (status == 0)
            status = updateObjectContainerList(container != nullptr ? container : copy, 1, 0);
    }
    goFromVELKADFToDefaultDF();
    return status;
}

CParvisClassicCardModule* CParvisClassicPersonalisationDesc::parvis() const
{
    // The cast does not check the type, and a null module stays null, so callers test m_cardModule
    // first.
    return static_cast<CParvisClassicCardModule*>(m_cardModule);
}

unsigned int CParvisClassicPersonalisationDesc::buildFileAC(unsigned int directoryAccess)
{
    // Two bytes of the directory's condition are used. For 0x00040500 the middle bytes are 05 and
    // 04, which gives 0x04000505. The second test compares the whole byte, not bits: 0x00050500
    // gives 0x00000505, because 05 matches neither value.
    unsigned int access = 0;
    const unsigned int byte1 = (directoryAccess >> 8) & 0xFF;
    const unsigned int byte2 = (directoryAccess >> 16) & 0xFF;
    if ((byte1 & 0x05) != 0)
        access |= 0x00000505;
    if (byte2 == 0x04)
        access |= 0x04000000;
    else if (byte2 == 0x01)
        access |= 0x05000000;
    return access;
}

unsigned int CParvisClassicPersonalisationDesc::selectEfList()
{
    // Clearing the size first keeps the size of another directory's eflist from being used for
    // this one.
    m_efListSize = 0;
    return m_cardModule->_selectFile(EF_CARD_EF_LIST_EFID, m_efListSize);
}

unsigned int CParvisClassicPersonalisationDesc::updateEFEntry(CFile* file, short add, short update)
{
    // The caller must have run selectEfList just before, since the content is read from the
    // currently selected EF. With add set, a free record is filled; with update alone, the file's
    // record is rewritten; with neither, it is zeroed.
    if (file == nullptr || m_cardModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const CString name = file->getName();
    if (!fitsIndex(name))
        return SCARD_E_INVALID_PARAMETER;
    // Built as a full record, of which the first 11 bytes are used. A virtual file of type 1 gets
    // kind byte 0x81.
    unsigned char key[EF_ENTRYSIZE];
    memset(key, 0, sizeof(key));
    putNameAndId(key, name, file->getIndex());
    // The kind byte as the index reader takes it.
    key[10] = static_cast<unsigned char>((file->isVirtualFile() != 0 ? kVirtualKind : 0) |
                                         (file->getType() == 1 ? kRecordKind : 0));
    // Without a known eflist size there is no index to keep, and the update counts as done.
    if (m_efListSize == 0)
        return 0;
    std::vector<unsigned char> content(m_efListSize);
    unsigned char* data = content.data();
    unsigned int length = m_efListSize;
    unsigned int status = m_cardModule->_readBinary(&data, &length);
    if (status != 0 || length == 0)
        return status;
    // A free record is all zero; a used one is found by name and identifier,
    // whatever its kind byte says.
    const unsigned char zeros[kEfKey] = {0};
    // Adding looks for 11 zero bytes. Updating and removing compare 10 bytes and so leave out the
    // kind byte.
    unsigned char* record = add != 0 ? findRecord(data, length, EF_ENTRYSIZE, zeros, kEfKey)
                                     : findRecord(data, length, EF_ENTRYSIZE, key, kDfKey);
    // When the list has no free record, or the file has none, nothing is written and the result is
    // 0.
    if (record == nullptr)
        return 0;
    // Zeroing is the whole of a removal: the record is then free for a later add. For an add or
    // update it also clears the bytes that are not set below.
    memset(record, 0, EF_ENTRYSIZE);
    if (add != 0 || update != 0)
    {
        memcpy(record, key, kEfKey);
        // Both sizes are stored as 16 bits big-endian, so 300 becomes 01 2C and higher bits are
        // dropped. The access condition that follows is little-endian.
        record[11] = static_cast<unsigned char>(file->getMaxSize() >> 8);
        record[12] = static_cast<unsigned char>(file->getMaxSize());
        record[13] = static_cast<unsigned char>(file->getSize() >> 8);
        record[14] = static_cast<unsigned char>(file->getSize());
        record[15] = static_cast<unsigned char>(file->getCreator());
        putLittleEndian32(record + 16, file->getAccessCondition());
    }
    // The list is written back from its start, at the length that was read, so the other records
    // return unchanged.
    return m_cardModule->_updateFile(EF_CARD_EF_LIST_EFID, 0, &data, length, 0, 0);
}

unsigned int CParvisClassicPersonalisationDesc::updateDFEntry(CApplication* directory, short add)
{
    if (directory == nullptr || m_cardModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    const CString name = directory->getName();
    if (!fitsIndex(name))
        return SCARD_E_INVALID_PARAMETER;
    unsigned char key[kDfKey];
    putNameAndId(key, name, directory->getIndex());
    // Unlike the eflist, the dflist is read by name into a buffer of fixed room, so no size from
    // an earlier selection is needed.
    std::vector<unsigned char> buffer(kFileBuffer);
    unsigned char* data = buffer.data();
    unsigned int length = kFileBuffer;
    unsigned int status = m_cardModule->_readFile("", EF_CARD_DF_LIST_NAME, &data, &length, 0);
    if (status != 0 || length == 0)
        return status;
    const unsigned char zeros[kDfKey] = {0};
    // A record is free when its first ten bytes are zero; a directory is found by its name and
    // identifier.
    unsigned char* record = findRecord(data, length, DF_ENTRYSIZE, add != 0 ? zeros : key, kDfKey);
    if (record == nullptr)
        return 0;
    memset(record, 0, DF_ENTRYSIZE);
    if (add != 0)
    {
        // Ten bytes of key and four of access condition fill the 14-byte record exactly.
        memcpy(record, key, kDfKey);
        putLittleEndian32(record + 10, directory->getAccessCondition());
    }
    return m_cardModule->_updateFile(EF_CARD_DF_LIST_EFID, 0, &data, length, 0, 0);
}

unsigned int CParvisClassicPersonalisationDesc::sendCreate(const CString& parameters)
{
    // The builder is used without a null test; the public methods that lead here have made it.
    CISOCmdBuilder* builder = m_cardModule->getApduBuilder();
    builder->SetDefaultClassId(0x00);
    CAPDUCommand create = builder->CreateFile(0x00, 0x00, parameters);
    return sendJudged(create, false);
}

unsigned int CParvisClassicPersonalisationDesc::createFile(CFile* file)
{
    if (m_cardModule == nullptr || m_cardModule->getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    if (file == nullptr || !fitsIndex(file->getName()))
        return SCARD_E_INVALID_PARAMETER;
    m_cardModule->getApduBuilder()->SetDefaultClassId(0x00);
    updateFileCreator(file);
    // The eflist is not listed in itself. This test also ends the recursion below, where
    // createFile is called for a missing eflist.
    if (file->getName().CompareNoCase(EF_CARD_EF_LIST_NAME) != 0)
    {
        unsigned int status = selectEfList();
        CApplication* parent = file->getParent();
        // A directory with 04 in this byte of its access condition takes new files only after
        // administrator authentication. The check precedes the index update and the creation, so a
        // refusal changes neither.
        if (parent != nullptr && ((parent->getAccessCondition() >> 16) & 0xFF) == 0x04 &&
            m_cardModule->isAuthenticateAdmin() == 0)
            return SCARD_W_SECURITY_VIOLATION;
        // A directory without an eflist gets one now, through this same method. It is then
        // selected again, because updateEFEntry needs its size.
        if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
        {
            if (parent == nullptr)
                return SCARD_E_FILE_NOT_FOUND;
            CFile* list =
                parent->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID, kTransparent, kEfListRoom,
                                      kEfListRoom, buildFileAC(parent->getAccessCondition()), 1, 0);
            status = list != nullptr ? createFile(list) : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
            if (status == 0)
                status = selectEfList();
        }
        if (status != 0)
            return status;
        // The index record is written before the EF, so a failed index write leaves no unlisted EF
        // behind.
        status = updateEFEntry(file, 1, 0);
        if (status != 0)
            return status;
    }
    // A virtual file exists as an index record alone; no EF is created for it.
    if (file->isVirtualFile() != 0)
        return 0;
    return sendCreate(parvis()->buildCreateEFParameter(file->getType(), file->getIndex(), file->getMaxSize(),
                                                       file->getAccessCondition()));
}

unsigned int CParvisClassicPersonalisationDesc::resizeFile(CFile* file)
{
    if (file == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    if (file->getMaxSize() == file->getSize())
        return 0;
    if (m_cardModule == nullptr || m_cardModule->getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    m_cardModule->getApduBuilder()->SetDefaultClassId(0x00);
    // The maximum must be changed before the EF is created again, because both the create
    // parameters and the index record take it from the file object.
    file->setMaxFileSize(file->getSize());
    // The EF is deleted and made anew at the new size. Its content goes with it and is not written
    // back here.
    unsigned int status = m_cardModule->_deleteFile(file->getIndex());
    if (status != 0)
        return status;
    status = sendCreate(parvis()->buildCreateEFParameter(file->getType(), file->getIndex(),
                                                         file->getMaxSize(), file->getAccessCondition()));
    if (status != 0)
        return status;
    status = selectEfList();
    // Rewrites the file's existing record with the new sizes; no second record is added.
    return status != 0 ? status : updateEFEntry(file, 0, 1);
}

unsigned int CParvisClassicPersonalisationDesc::deleteFile(CFile* file)
{
    if (m_cardModule == nullptr || m_cardModule->getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    if (file == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    // The EF goes before its record, so a file that could not be deleted stays listed. A virtual
    // file has no EF, and just the record is removed.
    if (file->isVirtualFile() == 0)
    {
        const unsigned int status = m_cardModule->_deleteFile(file->getIndex());
        if (status != 0)
            return status;
    }
    // The status is not needed: while m_efListSize is 0, updateEFEntry answers 0 and the deletion
    // counts as done.
    selectEfList();
    return updateEFEntry(file, 0, 0);
}

unsigned int CParvisClassicPersonalisationDesc::createDirectory(CApplication* directory)
{
    if (m_cardModule == nullptr || m_cardModule->getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    if (directory == nullptr || !fitsIndex(directory->getName()))
        return SCARD_E_INVALID_PARAMETER;
    // The directory is listed before its DF is created, so a failed index write stops the
    // creation.
    unsigned int status = updateDFEntry(directory, 1);
    if (status != 0)
        return status;
    status = sendCreate(parvis()->buildCreateDFParameter(directory->getEFID(), directory->getMaxNbFile(),
                                                         directory->getAccessCondition()));
    if (status != 0)
        return status;
    // No selection stands between creating the DF and creating its eflist, so this step relies on
    // the new DF being current.
    CFile* list =
        directory->createNewFile(EF_CARD_EF_LIST_NAME, EF_CARD_EF_LIST_EFID, kTransparent, kEfListRoom,
                                 kEfListRoom, buildFileAC(directory->getAccessCondition()), 1, 0);
    status = list != nullptr ? createFile(list) : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // Runs whether or not the eflist was created, to return to the parent; the status returned is
    // that of the eflist.
    m_cardModule->_selectParent();
    return status;
}

unsigned int CParvisClassicPersonalisationDesc::deleteDirectory(CApplication* directory)
{
    if (m_cardModule == nullptr || m_cardModule->getApduBuilder() == nullptr)
        return SCARD_E_UNEXPECTED;
    if (directory == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    m_cardModule->getApduBuilder()->SetDefaultClassId(0x00);
    unsigned int status = m_cardModule->_selectDF(directory->getEFID());
    if (status != 0)
        return status;
    // The view decides whether there is an eflist to delete; without one the step is skipped.
    if (directory->getFile(CString(EF_CARD_EF_LIST_NAME)) != nullptr)
    {
        status = m_cardModule->_deleteFile(EF_CARD_EF_LIST_EFID);
        if (status != 0)
            return status;
    }
    // The DF is left before it is deleted, as _deleteDF is called from its parent.
    status = m_cardModule->_selectParent();
    if (status != 0)
        return status;
    status = m_cardModule->_deleteDF(directory->getEFID());
    if (status != 0)
        return status;
    // The dflist record goes last, so a directory whose deletion failed is still listed.
    return updateDFEntry(directory, 0);
}
