// Data objects, the card's discovery objects and its SFI files.
#include "MSFTLibrary/MSFTCardModule.h"

#include "CReaderTransaction.h"
#include "IReader.h"
#include "Toolbox/PcscStatus.h"

#include "CardModule/BerTlv.h"
#include "CardModule/CFCIParser.h"
#include "CardModule/ModuleHelpers.h"
#include "LogicalCardView/CFile.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "PIVLibrary/PIVDiscovery.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/Win32Status.h"

#include <vector>

namespace
{

// Read-back buffer of a cached copy; a larger copy is read from the card again.
const unsigned int kCacheBufferSize = 4096;
// readCHVManagement takes over the policies only from an object of exactly this size.
const unsigned int kChvManagementSize = 23;

// "5C" L tag, the tag in whole bytes (0x0A0100 is three bytes: 5C 03 0A 01 00).
CString tagList(unsigned int tag)
{
    // The width follows the value: 0x7E gives 5C017E, 0x3FF3 gives 5C023FF3 and 0xFD0000 gives
    // 5C03FD0000. The hex padding must match the length byte written before it.
    const unsigned int bytes = tag > 0xFFFF ? 3 : (tag > 0xFF ? 2 : 1);
    CString text;
    if (bytes == 3)
        text.Format("5C03%06X", tag);
    else if (bytes == 2)
        text.Format("5C02%04X", tag);
    else
        text.Format("5C01%02X", tag);
    return text;
}

const char* yesNo(bool value)
{
    return value ? "TRUE" : "FALSE";
}

} // namespace

// Looks in the storage first and asks the card only on a miss, then stores what the card returned.
// The discovery, PIN policy and container readers all go through here, so they may work on a
// stored copy.
unsigned int MSFTCardModule::readDataObject(unsigned int tag, CBuffer& out)
{
    std::vector<unsigned char> cached(kCacheBufferSize, 0);
    unsigned char* buffer = cached.data();
    unsigned int length = kCacheBufferSize;
    // The result is taken from the local vector, so the storage has to fill the buffer it is given
    // and not point it elsewhere. A stored length of 0 counts as a miss.
    if (readFileinStorage(tag, &buffer, length) && length != 0)
    {
        out = CBuffer(cached.data(), static_cast<int>(length));
        // The whole buffer is cleared, not just the part that was filled.
        CUtils::SecureZeroMemory(cached.data(), static_cast<unsigned long>(cached.size()));
        return 0;
    }
    m_builder.SetDefaultClassId(0x00);
    const unsigned int status = exchange(m_builder.GetDataCommand(0x3F, 0xFF, tagList(tag), 0), &out);
    if (status != 0)
        return status;
    // Reached only after a good read, so an error is not stored. The outcome of storing is not
    // checked, since the caller already has its data.
    writeFileinStorage(tag, out.GetLPBYTE(), static_cast<unsigned int>(out.GetLength()));
    return 0;
}

// Works like readDataObject but reads a file by number. File numbers and object tags are keys in
// the same storage, so the two ranges must stay apart.
unsigned int MSFTCardModule::readFileObject(unsigned int fileNumber, CBuffer& out)
{
    std::vector<unsigned char> cached(kCacheBufferSize, 0);
    unsigned char* buffer = cached.data();
    unsigned int length = kCacheBufferSize;
    if (readFileinStorage(fileNumber, &buffer, length) && length != 0)
    {
        out = CBuffer(cached.data(), static_cast<int>(length));
        CUtils::SecureZeroMemory(cached.data(), static_cast<unsigned long>(cached.size()));
        return 0;
    }
    m_builder.SetDefaultClassId(0x00);
    const unsigned int status =
        exchange(m_builder.ReadBinary(static_cast<unsigned char>(fileNumber), 0x00, 0), &out);
    if (status != 0)
        return status;
    writeFileinStorage(fileNumber, out.GetLPBYTE(), static_cast<unsigned int>(out.GetLength()));
    return 0;
}

// Reads straight from the card, without the storage. deleteFile relies on this to make the file
// the current one.
unsigned int MSFTCardModule::readFile(unsigned char fileNumber, CBuffer& out)
{
    if (fileNumber == NO_FILE)
        return SCARD_E_FILE_NOT_FOUND;
    m_builder.SetDefaultClassId(0x00);
    return exchange(m_builder.ReadBinaryEx(fileNumber, 0x00, 0), &out);
}

// Writes hex data from the given offset. The stored copies that readFileObject looks up are not
// touched here.
unsigned int MSFTCardModule::updateFile(unsigned char fileNumber, unsigned char offset, CBuffer data)
{
    m_builder.SetDefaultClassId(0x00);
    CString hex = CUtils::HexToString(data.GetLPBYTE(), static_cast<unsigned int>(data.GetLength()), false);
    return exchange(m_builder.UpdateBinary(fileNumber, offset, hex), nullptr);
}

// Takes no offset, unlike updateFile.
unsigned int MSFTCardModule::writeFile(unsigned char fileNumber, CBuffer data)
{
    m_builder.SetDefaultClassId(0x00);
    CString hex = CUtils::HexToString(data.GetLPBYTE(), static_cast<unsigned int>(data.GetLength()), false);
    return exchange(m_builder.UpdateBinaryEx(fileNumber, hex), nullptr);
}

// Any failed read counts as nothing to delete and gives 0, NO_FILE included.
unsigned int MSFTCardModule::deleteFile(unsigned char fileNumber)
{
    // The read makes the file the card's current one; no file, nothing to delete.
    CBuffer content;
    if (readFile(fileNumber, content) != 0)
        return 0;
    return deleteFile();
}

// The command names no file and acts on the card's current one, so the right file must have been
// made current just before.
unsigned int MSFTCardModule::deleteFile()
{
    m_builder.SetDefaultClassId(0x00);
    return exchange(m_builder.DeleteFile(), nullptr);
}

unsigned int MSFTCardModule::createSfiFile(unsigned char sfi, unsigned short size)
{
    return exchange(m_builder.CreateFile(sfi, size, 0xFF, 0x02, 0xFF, 0x02), nullptr);
}

// As with deleteFile, the target is whatever the card currently has selected.
unsigned int MSFTCardModule::deleteData()
{
    m_builder.SetDefaultClassId(0x00);
    return exchange(m_builder.DeleteData(), nullptr);
}

// Sends the caller's select command and then the deletion. It uses transmitAPDU directly because
// it needs the raw status word of the deletion.
unsigned int MSFTCardModule::deleteCurrentObject(CAPDUCommand select)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    m_builder.SetDefaultClassId(0x00);
    CAPDUResponse response;
    CAPDUResponse status;
    // Only a transport failure stops here. The card's answer to the select is not examined, and
    // status is filled again by the deletion.
    unsigned int rc = m_reader->transmitAPDU(select, response, status, 0, false, true);
    if (rc != 0)
        return rc;
    CAPDUCommand deletion = m_builder.DeleteData();
    rc = m_reader->transmitAPDU(deletion, response, status, 0, false, true);
    if (rc != 0)
        return rc;
    const unsigned int sw = static_cast<unsigned int>(status.GetStatus());
    // 6A82 and 6A88 say that the target was not found, which counts as done, so deleting twice
    // still succeeds.
    if (sw == 0x9000 || sw == 0x6A82 || sw == 0x6A88)
        return 0;
    rc = analyseSW(status);
    // analyseSW may map a status to 0; the fallback keeps such an answer from passing as a
    // successful deletion.
    return rc != 0 ? rc : SCARD_E_UNEXPECTED;
}

// Reads the discovery object once and takes two things from it: the application identifier and
// which PIN to use. The latter ends up in m_pinUsage, which useLocalPIN and getDefaultPin
// evaluate.
unsigned int MSFTCardModule::readDiscoverObject()
{
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "===> readDiscoverObject (readDiscoveryObject :%s)\r\n",
                            yesNo(m_discoveryRead));
    if (m_discoveryRead)
        return 0;
    CBuffer answer;
    const unsigned int status = readDataObject(0x7E, answer);
    if (status == 0)
    {
        // Set before the contents are parsed, so an object that cannot be fully parsed is not read
        // again. A failed read leaves it false and the next call retries.
        m_discoveryRead = true;
        m_pinUsage = 0;
        const unsigned char* bytes = answer.GetLPBYTE();
        const uint32_t length = static_cast<uint32_t>(answer.GetLength());
        // With nothing behind the two leading bytes the value 2 stands, which useLocalPIN treats
        // as local.
        if (length <= 2)
            m_pinUsage = 2;
        for (uint32_t at = 2; at < length;)
        {
            uint32_t tagBytes = 0;
            uint32_t valueLength = 0;
            uint32_t lengthBytes = 0;
            // The parser is told how many bytes are left from this position; a tag of 0 ends the
            // walk.
            const uint32_t tag = getTagLength(bytes + at, length - at, tagBytes, valueLength, lengthBytes);
            if (tag == 0)
                break;
            const unsigned char* value = bytes + at + tagBytes + lengthBytes;
            if (tag == 0x4F)
            {
                const CString aid = CUtils::HexToString(value, valueLength, false);
                // The application is selected again only if the card names another identifier. The
                // new one is set first, so that it is in place when the selection runs.
                if (aid != getAid())
                {
                    setAid(aid);
                    _selectApplication();
                }
            }
            else if (tag == 0x5F2F && valueLength >= 1)
            {
                // The second byte matters only after 60: 60 10 adds 4, which counts as local, and
                // 60 20 adds 8, which does not. A first byte of 40 sets 2, which is local as well.
                if (value[0] == 0x60 && valueLength >= 2)
                {
                    if (value[1] == 0x10)
                        m_pinUsage += 4;
                    else if (value[1] == 0x20)
                        m_pinUsage += 8;
                }
                else if (value[0] == 0x40)
                {
                    m_pinUsage = 2;
                }
            }
            // Steps over the whole element: 5F 2F 02 40 00 moves on by 2 + 1 + 2 = 5 bytes.
            at += tagBytes + lengthBytes + valueLength;
        }
    }
    VELKA_LOGGER->writeLogs(
        SEV_DEBUG,
        "<===  readDiscoverObject (Pin Policy: %d | dwStatus: 0x%08X | Use local PIN: %s | "
        "AID: %s)\r\n",
        m_pinUsage, status, yesNo(useLocalPIN()), static_cast<const char*>(getAid()));
    return status;
}

bool MSFTCardModule::isDiscoverObjectRead()
{
    return m_discoveryRead;
}

bool MSFTCardModule::useLocalPIN()
{
    // The mask covers the values 2 and 4. For 8 it gives 8 & 6 = 0, so the local PIN is not used.
    return (m_pinUsage & 0x6) != 0;
}

unsigned int MSFTCardModule::getDefaultPin()
{
    // Before the discovery object has been read the answer is 0, the same as for the local PIN.
    return m_discoveryRead && !useLocalPIN() ? 1 : 0;
}

// Takes the user policy from byte 2 and the SO policy from byte 4.
unsigned int MSFTCardModule::readCHVManagement()
{
    CBuffer answer;
    const unsigned int status = readDataObject(0x3FF3, answer);
    if (status != 0)
        return status;
    // Another size is not an error: the call returns 0 and both policies keep their earlier
    // values.
    if (answer.GetLength() != static_cast<int>(kChvManagementSize))
        return 0;
    m_userPinPolicy = answer.GetLPBYTE()[2];
    m_soPinPolicy = answer.GetLPBYTE()[4];
    return 0;
}

// Refills the key container list, which belongs to the personalisation description and is changed
// in place through the reference.
unsigned int MSFTCardModule::readKeyContainerDiscovery()
{
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "===> readKeyContainerDiscovery\r\n");
    if (m_msftPersoDesc == nullptr)
        return SCARD_E_UNEXPECTED;
    std::vector<KeyContainerInfo>& list = m_msftPersoDesc->getKeyContainers();
    // Cleared before the read, so a failed read leaves an empty list rather than entries from an
    // earlier call.
    list.clear();
    CBuffer answer;
    unsigned int status = readDataObject(0x3FF7, answer);
    if (status != 0)
        return status;
    if (PIVDiscovery::parseKeyContainers(answer.GetLPBYTE(), static_cast<size_t>(answer.GetLength()), list) !=
        0)
        return PIVDiscovery::FORMAT_ERROR;
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "<=== readKeyContainerDiscovery (dwStatus: 0x%08X)\r\n", status);
    return status;
}

// Does for the data containers what readKeyContainerDiscovery does for the keys, with object 3FF6.
// Here too a failed read leaves the list empty.
unsigned int MSFTCardModule::readContainerDiscovery()
{
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "===> readContainerDiscovery\r\n");
    if (m_msftPersoDesc == nullptr)
        return SCARD_E_UNEXPECTED;
    std::vector<DataContainerInfo>& list = m_msftPersoDesc->getDataContainers();
    list.clear();
    CBuffer answer;
    unsigned int status = readDataObject(0x3FF6, answer);
    if (status != 0)
        return status;
    if (PIVDiscovery::parseDataContainers(answer.GetLPBYTE(), static_cast<size_t>(answer.GetLength()),
                                          list) != 0)
        return PIVDiscovery::FORMAT_ERROR;
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "<=== readContainerDiscovery (dwStatus: 0x%08X)\r\n", status);
    return status;
}

// Fills in size and access condition, for a virtual file from the logical view and otherwise from
// the card's answer to a select.
unsigned int MSFTCardModule::getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info)
{
    if (m_reader == nullptr || info == nullptr || file == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CReaderTransaction transaction(m_reader);
    transaction.begin();
    unsigned int status = 0;
    // A null or empty directory selects nothing; the lookup below then uses an empty directory
    // name.
    if (directory != nullptr && directory[0] != '\0')
        status = _selectDF(CString(directory));
    CLogicalCardView* view = getLogicalCardView();
    CFile* found = view != nullptr
                       ? view->getFile(CString(directory != nullptr ? directory : ""), CString(file))
                       : nullptr;
    // From here on a status of 0 guarantees that found is not null, which the dereferences below
    // depend on. An earlier selection error is kept.
    if (status == 0 && found == nullptr)
        status = SCARD_E_FILE_NOT_FOUND;
    if (status == 0 && found->isVirtualFile())
    {
        info->cbFileSize = found->getSize();
        info->AccessCondition = found->getAccessCondition();
    }
    else if (status == 0)
    {
        m_builder.SetDefaultClassId(0x00);
        CBuffer fci;
        status = exchange(m_builder.SelectCommand(0x04, 0x00, found->getEFID(), 0), &fci);
        if (status == 0)
        {
            info->cbFileSize = getSizeFromFCI(fci);
            info->AccessCondition = getAccFromFCI(fci);
        }
    }
    return status;
}

// Prefers tag 81 and falls back to tag 80. A result of 0 can mean an empty file or that no size
// was given.
unsigned int MSFTCardModule::getSizeFromFCI(CBuffer& fci)
{
    CFCIParser parser;
    parser.parseForMinidriver(fci);
    const CFCIData* element = parser.getElement(0x81);
    if (element == nullptr)
        element = parser.getElement(0x80);
    if (element == nullptr)
        return 0;
    CBuffer value;
    element->getData(value);
    // Fewer than two bytes carry no size.
    if (value.GetLength() < 2)
        return 0;
    // The first two bytes are taken high byte first: 01 F4 gives 256 + 244 = 500. Further bytes
    // are ignored.
    return (static_cast<unsigned int>(value.GetLPBYTE()[0]) << 8) | value.GetLPBYTE()[1];
}

unsigned int MSFTCardModule::getAccFromFCI(CBuffer& fci)
{
    CFCIParser parser;
    parser.parseForMinidriver(fci);
    const CFCIData* element = parser.getElement(0x86);
    if (element == nullptr)
        return 0xFFFFFFFF;
    CBuffer value;
    element->getData(value);
    // Bytes beyond the end of the value read as 0, so a short value can still be packed.
    auto at = [&value](int i) -> unsigned char { return i < value.GetLength() ? value.GetLPBYTE()[i] : 0; };
    // Packs four bytes from the top down, taken from positions 5, 0, 1 and 2 of the value.
    return (static_cast<unsigned int>(getFileAcc(at(5))) << 24) |
           (static_cast<unsigned int>(getFileAcc(at(0))) << 16) |
           (static_cast<unsigned int>(getFileAcc(at(1))) << 8) | getFileAcc(at(2));
}

// Each input maps to 0xFF, so getAccFromFCI gives 0xFFFFFFFF whether or not tag 86 is present.
unsigned char MSFTCardModule::getFileAcc(unsigned char)
{
    return 0xFF;
}

// Looks the file up in the logical view and serves virtual files or requests with virtualOnly set.
// The length is cleared at the start and stays 0 on each path.
unsigned int MSFTCardModule::_readFile(const char* directory, char* file, unsigned char** buffer,
                                       unsigned int* length, short virtualOnly)
{
    if (length == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    *length = 0;
    unsigned int status = 0;
    CFile* found = findViewFile(getLogicalCardView(), directory, file, status);
    if (found == nullptr)
        return status;
    if (found->isVirtualFile() || virtualOnly != 0)
    {
        // The profile keeps no virtual files on this card.
        unsigned int read = 0;
        if (m_persoDesc != nullptr && buffer != nullptr)
            m_persoDesc->readVirtualFile(found, *buffer, &read);
        return 0;
    }
    // A file that exists only on the card is not read here: the directory is switched and the
    // caller gets SCARD_E_FILE_NOT_FOUND.
    if (m_persoDesc != nullptr)
        m_persoDesc->goFromDefaultDFToKSPDF();
    return SCARD_E_FILE_NOT_FOUND;
}
