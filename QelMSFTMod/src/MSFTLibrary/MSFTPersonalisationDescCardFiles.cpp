// cardcf, mscp/cmapfile and mkci: the files that change with the containers.
#include "MSFTLibrary/MSFTPersonalisationDesc.h"

#include "LogicalCardView/CKeyContainer.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "Objects/CKeyPair.h"
#include "Objects/CPrivateKey.h"
#include "Toolbox/PcscStatus.h"

#include <cstring>
#include <vector>

namespace
{

const unsigned int kNoSpace = static_cast<unsigned int>(SCARD_E_NO_MEMORY);
const unsigned int kBadParameter = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
const unsigned int kNotFound = static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
// Two length bytes and six content bytes; updateCardCf reaches up to byte 7, so a shorter file
// must be turned away first.
const unsigned int kCardCfSize = 8;
// Record layout.
const unsigned int kNameField = 160;
// The flags start right where the name field ends. The sizes that follow are two bytes each and
// little-endian, unlike the big-endian length at the start of the file.
const unsigned int kFlags = 160;
const unsigned int kSignatureSize = 162;
const unsigned int kExchangeSize = 164;
const unsigned char kFlagValid = 0x01;
const unsigned char kFlagDefault = 0x02;

// The length that goes to offset 0 of cmapfile and mkci, high byte first: three records of 168
// bytes make 504, written as 01 F8.
CBuffer lengthField(std::size_t length)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(length >> 8),
                                    static_cast<unsigned char>(length)};
    return CBuffer(bytes, 2);
}

// Keeps the low 16 bits, low byte first: a key size of 2048 (0x0800) is stored as 00 08.
void putLittleEndian(unsigned char* at, unsigned int value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

// A 16-bit little-endian counter, carried into its second byte.
void increment(unsigned char* at)
{
    // FF 00 reads as 255 and becomes 00 01; FF FF wraps to 00 00.
    putLittleEndian(at, ((static_cast<unsigned int>(at[1]) << 8) | at[0]) + 1);
}

// Expects a record already zeroed: the name is copied without a terminator, and a size field not
// set here has to read as 0. The default flag is given just when no record was in use.
void fillRecord(unsigned char* record, CKeyContainer* container, bool otherInUse)
{
    record[kFlags] = otherInUse ? kFlagValid : static_cast<unsigned char>(kFlagValid | kFlagDefault);
    const CString name = container->getName();
    const std::size_t length = std::strlen(static_cast<const char*>(name));
    std::memcpy(record, static_cast<const char*>(name), length < kNameField ? length : kNameField);
    CKeyPair* signature = container->getSignatureKey();
    CKeyPair* exchange = container->getExchangeKey();
    // A signature key settles the record by itself; the exchange key is looked at when there is
    // none.
    if (signature != nullptr)
    {
        putLittleEndian(record + kSignatureSize, signature->getSize());
    }
    else if (exchange != nullptr)
    {
        CPrivateKey* key = exchange->getPrivateKey();
        // An exchange key that cannot decrypt, or has no private key object, is recorded by its
        // size in the signature field.
        const bool decrypts = key != nullptr && key->canDecrypt();
        putLittleEndian(record + (decrypts ? kExchangeSize : kSignatureSize), exchange->getSize());
    }
}

} // namespace

// The result is a position, not a tally, so gaps count: with records 1 and 3 in use it is 3. A
// record is in use when its valid flag is set or either size is not zero.
void MSFTPersonalisationDesc::countCMapRecords()
{
    m_cmapRecordsInUse = 0;
    const unsigned char* bytes = m_cmapFile.GetLPBYTE();
    const std::size_t length =
        m_cmapFile.GetLength() > 0 ? static_cast<std::size_t>(m_cmapFile.GetLength()) : 0;
    for (unsigned int position = 1; position <= CMAP_RECORDS; ++position)
    {
        // Record n needs 2 + 168 * n bytes, so all twenty need 3362. The walk ends at the first
        // record that is not wholly there.
        const std::size_t at = 2 + CMAP_RECORD_SIZE * (position - 1);
        if (at + CMAP_RECORD_SIZE > length)
            break;
        const unsigned char* record = bytes + at;
        if ((record[kFlags] & kFlagValid) != 0 || record[kSignatureSize] != 0 ||
            record[kSignatureSize + 1] != 0 || record[kExchangeSize] != 0 || record[kExchangeSize + 1] != 0)
            m_cmapRecordsInUse = position;
    }
}

// After a failed read the copy is emptied before counting, so the count drops to 0 instead of
// describing old content.
unsigned int MSFTPersonalisationDesc::readCMapFile()
{
    const unsigned int status = m_module->readFile(CMAPFILE_FILE, m_cmapFile);
    if (status != 0)
        m_cmapFile.SetLength(0);
    countCMapRecords();
    return status;
}

// Works on a fresh read, so changes made on the card since the last one are not overwritten. The
// records go first, then the length field, then the counters in cardcf; a failure on the way ends
// the sequence there.
unsigned int MSFTPersonalisationDesc::updateCMapFile(unsigned int index, CKeyContainer* container)
{
    unsigned int status = readCMapFile();
    if (status != 0)
        return status;
    // No record 0, none past the twentieth or past the end of the card's file.
    if (index == 0 || index > CMAP_RECORDS ||
        2 + CMAP_RECORD_SIZE * index > static_cast<std::size_t>(m_cmapFile.GetLength()))
        return kBadParameter;
    // Index 3 starts at 2 + 168 * 2 = 338.
    unsigned char* record = m_cmapFile.GetLPBYTE() + 2 + CMAP_RECORD_SIZE * (index - 1);
    std::memset(record, 0, CMAP_RECORD_SIZE);
    if (container != nullptr)
        fillRecord(record, container, m_cmapRecordsInUse != 0);
    status = m_module->writeFile(CMAPFILE_FILE, m_cmapFile);
    if (status != 0)
    {
        // The copy follows the card again.
        readCMapFile();
        return status;
    }
    // The new count decides the length field: clearing record 3 of three gives 2 records and the
    // length 336, while clearing record 1 of three leaves it at 504.
    status = readCMapFile();
    if (status != 0)
        return status;
    status = m_module->updateFile(CMAPFILE_FILE, 0, lengthField(m_cmapRecordsInUse * CMAP_RECORD_SIZE));
    if (status != 0)
        return status;
    return updateCardCf();
}

// A cardcf that is missing or too short reports success, so that the cmapfile update before it
// does not fail on its account.
unsigned int MSFTPersonalisationDesc::updateCardCf()
{
    CBuffer content;
    // Without a whole cardcf there is no counter to raise.
    if (m_module->readFile(CARDCF_FILE, content) != 0 || content.GetLength() < static_cast<int>(kCardCfSize))
        return 0;
    unsigned char* bytes = content.GetLPBYTE();
    // Two separate counters, bytes 6 and 7 and bytes 4 and 5; the other bytes go back as they were
    // read.
    increment(bytes + 6);
    increment(bytes + 4);
    return m_module->updateFile(CARDCF_FILE, 0, content);
}

// Searches the directory copy, so readFileDirectory must have filled it. The first entry with a
// real file identifier and the bare path mkci wins.
unsigned char MSFTPersonalisationDesc::getMkciSFI() const
{
    const VfsPath mkci(nullptr, "mkci");
    const std::size_t size = m_directory.size();
    // The size test comes first because the entry count is itself a byte of the copy.
    for (unsigned int i = 0; size >= 4 && i < m_directory[1] && 4 + 4 * (i + 1) <= size; ++i)
    {
        const unsigned char* entry = m_directory.data() + 4 + 4 * i;
        if (hasEfStorage(entry[0]) && decodePath(entry[2], entry[3]) == mkci)
            return entry[0];
    }
    return MSFTCardModule::NO_FILE;
}

// A directory without an mkci entry gives the same status as a file not found, which
// updateMkciFile takes as the signal to create it. On any failure the map keeps its old content.
unsigned int MSFTPersonalisationDesc::readMkci(CBuffer& content)
{
    const unsigned char sfi = getMkciSFI();
    if (sfi == MSFTCardModule::NO_FILE)
        return kNotFound;
    const unsigned int status = m_module->readFile(static_cast<unsigned char>(0x80 | sfi), content);
    if (status == 0)
    {
        m_mkci.clearMap();
        m_mkci.encode(content);
    }
    return status;
}

unsigned int MSFTPersonalisationDesc::readMkciFile()
{
    CBuffer content;
    return readMkci(content);
}

// The map is changed first and then written out as a list, so every failure after that point reads
// the card again to bring the map back in line. A removal on a card without mkci still creates the
// file, with an empty list.
unsigned int MSFTPersonalisationDesc::updateMkciFile(unsigned char index, int keySpec)
{
    CBuffer content;
    unsigned int status = readMkci(content);
    std::size_t fileLength = static_cast<std::size_t>(content.GetLength());
    // Stays 0 except on a removal, where it is taken before the pair goes, since the old list is
    // the one to wipe.
    std::size_t oldPairs = 0;
    if (status == kNotFound)
    {
        // An entry whose file is gone would stay first and hide the new one.
        const unsigned char stale = getMkciSFI();
        status = stale != MSFTCardModule::NO_FILE ? removeFileEntry(stale) : 0;
        if (status == 0)
            status = createNewFile(VfsPath(nullptr, "mkci"), MKCI_FILE_SIZE);
        if (status != 0)
            return status;
        // createNewFile adds two bytes for the length field, so the new file has 44 bytes and room
        // for a 42-byte list.
        fileLength = MKCI_FILE_SIZE + 2;
        m_mkci.clearMap();
        if (keySpec > 0)
            m_mkci.construct(index, static_cast<unsigned int>(keySpec));
    }
    else if (status != 0)
    {
        return status;
    }
    else if (keySpec <= 0)
    {
        oldPairs = m_mkci.size();
        m_mkci.deleteIndex(index);
    }
    else
    {
        m_mkci.construct(index, static_cast<unsigned int>(keySpec));
    }
    const CBuffer list = m_mkci.getBuffer();
    // Looked up here and not earlier, because the file may just have been created under a new SFI.
    const unsigned char file = static_cast<unsigned char>(0x80 | getMkciSFI());
    if (2 + static_cast<std::size_t>(list.GetLength()) > fileLength)
    {
        readMkciFile();
        return kNoSpace;
    }
    if (oldPairs != 0)
    {
        // The old list goes first, so that no stale pair stays behind a shorter one.
        const std::vector<unsigned char> zeros(2 * oldPairs, 0);
        status = m_module->updateFile(file, 2, CBuffer(zeros.data(), static_cast<int>(zeros.size())));
    }
    if (status == 0 && list.GetLength() != 0)
        status = m_module->updateFile(file, 2, list);
    // The length goes last, once the pairs it covers are in place. An empty list skips the write
    // before it but still needs its length of 0 here.
    if (status == 0)
        status = m_module->updateFile(file, 0, lengthField(static_cast<std::size_t>(list.GetLength())));
    if (status != 0)
        readMkciFile();
    return status;
}

// Unlike updateCardCf, this reports a failed read. The zeroed counters start again from 0.
unsigned int MSFTPersonalisationDesc::cleanCardCf()
{
    CBuffer content;
    const unsigned int status = m_module->readFile(CARDCF_FILE, content);
    if (status != 0)
        return status;
    std::memset(content.GetLPBYTE(), 0, static_cast<std::size_t>(content.GetLength()));
    // The length field becomes 00 06, the six content bytes that follow it in an 8-byte cardcf.
    if (content.GetLength() >= 2)
        content.GetLPBYTE()[1] = 0x06;
    return m_module->updateFile(CARDCF_FILE, 0, content);
}

unsigned int MSFTPersonalisationDesc::cleanMkci()
{
    CBuffer content;
    unsigned int status = readMkci(content);
    if (status != 0)
        return status;
    // The buffer keeps the length that was read, so the zeros cover the whole file, length field
    // included.
    std::memset(content.GetLPBYTE(), 0, static_cast<std::size_t>(content.GetLength()));
    status = m_module->writeFile(static_cast<unsigned char>(0x80 | getMkciSFI()), content);
    m_mkci.clearMap();
    return status;
}

// Clears the records and leaves the two length bytes as read. The copy in m_cmapFile is not
// touched; the next readCMapFile brings it up to date.
unsigned int MSFTPersonalisationDesc::cleanCMapFile()
{
    CBuffer content;
    const unsigned int status = m_module->readFile(CMAPFILE_FILE, content);
    if (status != 0)
        return status;
    if (content.GetLength() > 2)
        std::memset(content.GetLPBYTE() + 2, 0, static_cast<std::size_t>(content.GetLength() - 2));
    return m_module->writeFile(CMAPFILE_FILE, content);
}
