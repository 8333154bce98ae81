/*
 * Plays a card module's file commands against a CMemoryCard and answers with PC/SC status codes, 0
 * being success. Selection calls move the card's current directory and file, and the binary,
 * record and size calls then work on that current file. The calls that take a file identifier
 * select it in the current directory first and leave it selected, while reading by names starts at
 * the root and doesn't move the selection. Scripted failures are checked before the counters go
 * up, so a refused command isn't counted. Data goes back through deliver, into a buffer that the
 * caller has allocated.
 */
#include "p15card/CMemoryCardModule.h"

#include <PCSC/pcsclite.h>

#include <cstring>

#include "Toolbox/CUtils.h"

// The PC/SC constants are cast to the unsigned int that the methods return, so that a comparison
// doesn't mix signs or widths.
const unsigned int CMemoryCardModule::kNotFound = static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
const unsigned int CMemoryCardModule::kDirectoryNotFound = static_cast<unsigned int>(SCARD_E_DIR_NOT_FOUND);
const unsigned int CMemoryCardModule::kSecurity = static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
const unsigned int CMemoryCardModule::kBufferTooSmall =
    static_cast<unsigned int>(SCARD_E_INSUFFICIENT_BUFFER);
const unsigned int CMemoryCardModule::kBadArguments = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const unsigned int CMemoryCardModule::kUnsupported = static_cast<unsigned int>(SCARD_E_UNSUPPORTED_FEATURE);

namespace
{

// High byte first: 3F 00 becomes 0x3F00. The caller makes sure that at + 1 is still inside the
// bytes.
unsigned int fileIdOf(const CMemoryCard::Bytes& bytes, size_t at)
{
    return (static_cast<unsigned int>(bytes[at]) << 8) | bytes[at + 1];
}

} // namespace

// The card is a plain pointer that the destructor doesn't delete, so it must outlive the module.
CMemoryCardModule::CMemoryCardModule(CMemoryCard* card, IPersonalisationDesc* profile,
                                     CCallRecorder* recorder)
    : CFakeCardModule(nullptr, profile, recorder), m_card(card)
{
}

CMemoryCardModule::~CMemoryCardModule() {}

// Copies everything or nothing: when the bytes exceed the capacity, neither buffer nor length is
// changed. Empty content is a success with length 0, but still needs a buffer.
unsigned int CMemoryCardModule::deliver(const CMemoryCard::Bytes& bytes, unsigned char** buffer,
                                        unsigned int capacity, unsigned int* length)
{
    if (buffer == nullptr || *buffer == nullptr || length == nullptr)
        return kBadArguments;
    if (bytes.size() > capacity)
        return kBufferTooSmall;
    if (!bytes.empty())
        std::memcpy(*buffer, bytes.data(), bytes.size());
    *length = static_cast<unsigned int>(bytes.size());
    return 0;
}

// The root stands for the application here, and the selected file is dropped with the change of
// directory.
unsigned int CMemoryCardModule::_selectApplication()
{
    m_card->setCurrentDirectory(m_card->getRoot());
    return 0;
}

// Takes an application identifier or a path of two-byte file identifiers. The new directory is set
// only once the whole path is resolved, so a failed call leaves the old selection in place.
unsigned int CMemoryCardModule::_selectDF(CString reference)
{
    CMemoryCard::Bytes bytes = CUtils::StringToHex(reference);
    if (bytes.size() < 2)
        return kBadArguments;
    // The identifier is tried before the path, so bytes that could be read as either select the
    // application.
    if (CMemoryCard::Node* byAid = m_card->findDirectoryByAid(bytes))
    {
        m_card->setCurrentDirectory(byAid);
        return 0;
    }
    // A path is made of byte pairs, so an odd count that matched no application can't be one.
    if (bytes.size() % 2 != 0)
        return kNotFound;
    CMemoryCard::Node* node = m_card->getCurrentDirectory();
    size_t at = 0;
    // A leading root identifier makes the path absolute: 3F 00 50 15 starts at the root and looks
    // for 0x5015, whereas 50 15 alone looks in the current directory. Just 3F 00 skips the loop
    // and selects the root.
    if (fileIdOf(bytes, 0) == m_card->getRoot()->fileId)
    {
        node = m_card->getRoot();
        at = 2;
    }
    for (; at < bytes.size(); at += 2)
    {
        node = m_card->findChild(node, fileIdOf(bytes, at));
        if (node == nullptr || !node->directory)
            return kNotFound;
    }
    m_card->setCurrentDirectory(node);
    return 0;
}

unsigned int CMemoryCardModule::_selectFile(CString fileId)
{
    CMemoryCard::Bytes bytes = CUtils::StringToHex(fileId);
    // Exactly one identifier, not a path; the size is found but not handed on.
    if (bytes.size() != 2)
        return kBadArguments;
    unsigned int size = 0;
    return _selectFile(fileIdOf(bytes, 0), size);
}

// Looks only at direct children of the current directory. On failure size is 0 and the file
// selected before remains selected.
unsigned int CMemoryCardModule::_selectFile(unsigned int fileId, unsigned int& size)
{
    size = 0;
    CMemoryCard::Node* file = m_card->findChild(m_card->getCurrentDirectory(), fileId);
    if (file == nullptr || file->directory)
        return kNotFound;
    m_card->setCurrentFile(file);
    // The full stored size, even when a short read is scripted, so a test can have a file that
    // announces more than it delivers.
    size = getSizeOfCurrentFile();
    return 0;
}

unsigned int CMemoryCardModule::_selectParent()
{
    CMemoryCard::Node* current = m_card->getCurrentDirectory();
    // At the root there is nowhere to go, and the selection stays.
    if (current->parent == nullptr)
        return kNotFound;
    m_card->setCurrentDirectory(current->parent);
    return 0;
}

unsigned int CMemoryCardModule::getSizeOfCurrentFile()
{
    CMemoryCard::Node* file = m_card->getCurrentFile();
    if (file == nullptr)
        return 0;
    if (!file->recordFile)
        return static_cast<unsigned int>(file->content.size());
    unsigned int size = 0;
    for (const auto& record : file->records)
        size += static_cast<unsigned int>(record.size());
    return size;
}

// Reads from the start of the selected file. On entry *length is the most the caller takes, on
// return what it got: a 10-byte file with *length 4 gives 4 bytes and success.
unsigned int CMemoryCardModule::_readBinary(unsigned char** buffer, unsigned int* length)
{
    CMemoryCard::Node* file = m_card->getCurrentFile();
    if (length == nullptr)
        return kBadArguments;
    // Checked again here, since the file can be scripted as missing after it was selected.
    if (file == nullptr || m_card->isMissing(file))
        return kNotFound;
    if (file->recordFile)
        return kUnsupported;
    if (m_card->isReadDenied(file))
        return kSecurity;
    ++m_card->readCount;
    CMemoryCard::Bytes bytes = m_card->readableContent(file);
    // A read asks for at most *length bytes.
    if (bytes.size() > *length)
        bytes.resize(*length);
    // The cut above rules out kBufferTooSmall, but a null buffer is still refused.
    return deliver(bytes, buffer, *length, length);
}

// A record is given whole or not at all: one of 20 bytes with room for 10 gives kBufferTooSmall
// and length 0. Scripted short reads don't apply to it.
unsigned int CMemoryCardModule::_readRecord(unsigned char record, unsigned char** buffer,
                                            unsigned int* length)
{
    if (length == nullptr)
        return kBadArguments;
    const unsigned int capacity = *length;
    *length = 0;
    CMemoryCard::Node* file = m_card->getCurrentFile();
    if (file == nullptr || m_card->isMissing(file) || !file->recordFile)
        return kNotFound;
    if (m_card->isReadDenied(file))
        return kSecurity;
    // Records are numbered from 1, so 0 is refused before the index is formed by subtracting 1.
    if (record == 0 || record > file->records.size())
        return kNotFound;
    ++m_card->readCount;
    return deliver(file->records[record - 1], buffer, capacity, length);
}

unsigned int CMemoryCardModule::_updateBinary(unsigned int offset, unsigned char* data, unsigned int length,
                                              short)
{
    CMemoryCard::Node* file = m_card->getCurrentFile();
    if (file == nullptr || m_card->isMissing(file))
        return kNotFound;
    if (file->recordFile)
        return kUnsupported;
    if (m_card->areWritesDenied())
        return kSecurity;
    if (data == nullptr && length != 0)
        return kBadArguments;
    ++m_card->writeCount;
    // The file grows to fit but never shrinks, and a gap is filled with zeros: 2 bytes at offset 6
    // of a 4-byte file give 8 bytes, with bytes 4 and 5 zero. The cast comes before the sum so
    // that it is done in size_t.
    if (file->content.size() < static_cast<size_t>(offset) + length)
        file->content.resize(static_cast<size_t>(offset) + length);
    if (length != 0)
        std::memcpy(file->content.data() + offset, data, length);
    return 0;
}

unsigned int CMemoryCardModule::_readFile(const char* directory, const char* file, unsigned char** buffer,
                                          unsigned int* length, short)
{
    if (length == nullptr || file == nullptr)
        return kBadArguments;
    // A non-zero length on entry is the buffer's capacity.
    const unsigned int capacity = *length != 0 ? *length : 0xFFFFFFFFu;
    *length = 0;
    // A null or empty directory name means the root; otherwise the directory must lie directly
    // below it.
    CMemoryCard::Node* folder = m_card->getRoot();
    if (directory != nullptr && *directory != '\0')
    {
        folder = m_card->findChild(m_card->getRoot(), std::string(directory));
        if (folder == nullptr || !folder->directory)
            return kDirectoryNotFound;
    }
    CMemoryCard::Node* node = m_card->findChild(folder, std::string(file));
    if (node == nullptr || node->directory)
        return kNotFound;
    if (m_card->isReadDenied(node))
        return kSecurity;
    ++m_card->readCount;
    // Record files are accepted here, unlike in _readBinary, and come as their records joined.
    return deliver(m_card->readableContent(node), buffer, capacity, length);
}

unsigned int CMemoryCardModule::_readFile(unsigned int fileId, unsigned char** buffer, unsigned int& length,
                                          unsigned int)
{
    // With length 0 there is no limit to check against, so the caller's buffer must be large
    // enough for the whole file.
    const unsigned int capacity = length != 0 ? length : 0xFFFFFFFFu;
    unsigned int size = 0;
    unsigned int status = _selectFile(fileId, size);
    if (status != 0)
        return status;
    CMemoryCard::Node* node = m_card->getCurrentFile();
    if (m_card->isReadDenied(node))
        return kSecurity;
    ++m_card->readCount;
    return deliver(m_card->readableContent(node), buffer, capacity, &length);
}

unsigned int CMemoryCardModule::_selectAndReadBinaryFile(unsigned int fileId, unsigned char** buffer,
                                                         unsigned int* length)
{
    if (length == nullptr)
        return kBadArguments;
    unsigned int size = 0;
    unsigned int status = _selectFile(fileId, size);
    if (status != 0)
        return status;
    // Compares the stored size, so a buffer that is too small is refused instead of being filled
    // with the first part.
    if (size > *length)
        return kBufferTooSmall;
    *length = size;
    // Can still lower *length: a 10-byte file with a scripted short read of 4 ends with 4.
    return _readBinary(buffer, length);
}

unsigned int CMemoryCardModule::_updateFile(unsigned int fileId, unsigned int offset, unsigned char** data,
                                            unsigned int length, short, unsigned int)
{
    unsigned int size = 0;
    unsigned int status = _selectFile(fileId, size);
    if (status != 0)
        return status;
    if (data == nullptr)
        return kBadArguments;
    // Refused writes, record files and a null *data with a length other than 0 are handled there.
    return _updateBinary(offset, *data, length, 0);
}

unsigned int CMemoryCardModule::_resizeFile(unsigned int fileId, unsigned short size)
{
    unsigned int current = 0;
    unsigned int status = _selectFile(fileId, current);
    if (status != 0)
        return status;
    if (m_card->areWritesDenied())
        return kSecurity;
    // Counted apart from writeCount, and only when writes are allowed.
    ++resizeCount;
    // Shrinking drops the tail, growing adds zeros.
    m_card->getCurrentFile()->content.resize(size, 0x00);
    return 0;
}

// Selects the file and describes it in a small FCP template built from the size and the
// identifier.
unsigned int CMemoryCardModule::selectFile(unsigned int fileId, CBuffer& fcp)
{
    unsigned int size = 0;
    unsigned int status = _selectFile(fileId, size);
    if (status != 0)
        return status;
    // Template 62 holds 8 bytes: tag 80 with the size and tag 83 with the identifier, each 2
    // bytes, high byte first. A size of 300 is 0x012C and gives 80 02 01 2C; two bytes can express
    // sizes up to 65535.
    const unsigned char answer[] = {0x62,
                                    0x08,
                                    0x80,
                                    0x02,
                                    static_cast<unsigned char>(size >> 8),
                                    static_cast<unsigned char>(size),
                                    0x83,
                                    0x02,
                                    static_cast<unsigned char>(fileId >> 8),
                                    static_cast<unsigned char>(fileId)};
    fcp.SetBuffer(const_cast<unsigned char*>(answer), static_cast<int>(sizeof(answer)));
    return 0;
}
