// The file operations of CParvisClassicCardModule: selections by name, path
// or identifier, deletions of files, directories and BSOs, file
// information from the card's FCI, and the card's FCP templates and
// security attributes from the generic access conditions.
#include "CParvisClassicCardModule.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CReaderTransaction.h"
#include "CardModule/CFCIData.h"
#include "CardModule/CFCIParser.h"
#include "CardModule/ModuleHelpers.h"
#include "IReader.h"
#include "LogicalCardView/CFile.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const int kSelectCapacity = 4096 + 2;
const unsigned int kDirectorySize = 0x0070;
// All four condition bytes are FF, the value that four card bytes unknown to getFileAcc would also
// give, so a caller treats a short attribute string like a file closed for every operation.
const unsigned int kNoAccess = 0xFFFFFFFF;

// The first two bytes of an element, big-endian; false when it is shorter.
bool twoBytes(const CFCIData* element, unsigned int& value)
{
    // On false, value keeps what the caller put in it, which lets callers try a second tag with
    // the same variable. A longer element is read by its first two bytes alone: 01 2C gives
    // 0x012C, 300.
    if (element == nullptr || element->getLength() < 2)
        return false;
    CBuffer bytes;
    element->getData(bytes);
    value = static_cast<unsigned int>(bytes.GetLPBYTE()[0] << 8 | bytes.GetLPBYTE()[1]);
    return true;
}

// The index counts from the low end: with packed 0x05010004, index 3 gives 05, index 2 gives 01,
// index 1 gives 00 and index 0 gives 04. The cast drops the bytes above the chosen one.
unsigned char conditionByte(uint32_t packed, int index)
{
    return static_cast<unsigned char>(packed >> (8 * index));
}

} // namespace

unsigned int CParvisClassicCardModule::sendForStatus(CAPDUCommand& command)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    CAPDUResponse status;
    const unsigned int result = m_reader->transmitAPDU(command, status, false, true);
    // A transport error is returned as it is; the status word is judged only when the exchange
    // itself went through.
    return result != 0 ? result : analyseSW(status);
}

unsigned int CParvisClassicCardModule::_selectDF(CString fid)
{
    // The builder is a member shared by the module's operations, and _deleteBSO sets class 80 on
    // it, so the class is set anew before each command is built.
    m_parvisBuilder.SetDefaultClassId(0x00);
    CAPDUCommand select = m_parvisBuilder.SelectFileNoResponse(0x00, 0x00, fid);
    return sendForStatus(select);
}

unsigned int CParvisClassicCardModule::_selectFile(CString fid)
{
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    m_parvisBuilder.SetDefaultClassId(0x00);
    CAPDUCommand select = m_parvisBuilder.SelectFileNoResponse(0x00, 0x00, fid);
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(select, status, false, true);
    // Only 6A86 leads to the second attempt; other status words go straight to analyseSW. The
    // results of the two moves are not looked at, because the repeated SELECT shows whether they
    // worked.
    if (result == 0 && status.GetStatus() == SW_6A86)
    {
        // The card lost its place: back to the default directory, once.
        _selectRootFile();
        if (m_persoDesc != nullptr)
            m_persoDesc->goFromMFToDefaultDF();
        // Class and command are built again, so the second SELECT does not depend on what the two
        // moves left in the builder. The response is emptied too, so the word judged below is the
        // second one.
        m_parvisBuilder.SetDefaultClassId(0x00);
        CAPDUCommand again = m_parvisBuilder.SelectFileNoResponse(0x00, 0x00, fid);
        status = CAPDUResponse();
        result = m_reader->transmitAPDU(again, status, false, true);
    }
    return result != 0 ? result : analyseSW(status);
}

unsigned int CParvisClassicCardModule::_selectFile(unsigned int fid, unsigned int& size)
{
    m_parvisBuilder.SetDefaultClassId(0x00);
    // This form asks for the FCI, which the size is read from, where the overload by text needs
    // only a status word. The mask keeps the identifier to two bytes.
    CAPDUCommand select = m_parvisBuilder.SelectFile(0x00, 0x00, fid & 0xFFFF, 0);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = exchange(select, data, status);
    if (result == 0 && status.GetStatus() == SW_6A86)
    {
        _selectRootFile();
        if (m_persoDesc != nullptr)
            m_persoDesc->goFromMFToDefaultDF();
        m_parvisBuilder.SetDefaultClassId(0x00);
        CAPDUCommand again = m_parvisBuilder.SelectFile(0x00, 0x00, fid & 0xFFFF, 0);
        data = CAPDUResponse();
        data.SetLength(kSelectCapacity);
        status = CAPDUResponse();
        result = exchange(again, data, status);
    }
    if (result != 0)
        return result;
    result = analyseSW(status);
    if (result != 0)
        return result;
    // Bytes first here; a size in bits only without them.
    CFCIParser parser;
    parser.parse(data);
    unsigned int value = 0;
    // Tag 80 is taken as it is: 01 00 gives 256. Tag 81 alone is divided, so 04 00 gives 1024 / 8
    // = 128. When neither holds two bytes, size keeps the caller's value and the selection still
    // counts as done.
    if (twoBytes(parser.getElement(0x80), value))
        size = value;
    else if (twoBytes(parser.getElement(0x81), value))
        size = value / 8;
    return 0;
}

unsigned int CParvisClassicCardModule::_selectParent()
{
    m_parvisBuilder.SetDefaultClassId(0x00);
    // P1 03 is the ISO 7816-4 selection of the parent directory; the card knows it from its
    // current place, so no identifier is given.
    CAPDUCommand select = m_parvisBuilder.SelectFileNoResponse(0x03, 0x00, CString());
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int result = exchange(select, data, status);
    return result != 0 ? result : analyseSW(status);
}

unsigned int CParvisClassicCardModule::_deleteFile(CString fid)
{
    m_parvisBuilder.SetDefaultClassId(0x00);
    CAPDUCommand remove = m_parvisBuilder.DeleteFile(0x00, 0x00, fid);
    return sendForStatus(remove);
}

unsigned int CParvisClassicCardModule::_deleteDF(CString fid)
{
    // Directories go through the same DELETE FILE command as files; the identifier alone tells the
    // card which one is meant.
    return _deleteFile(fid);
}

unsigned int CParvisClassicCardModule::_deleteBSO(CString reference)
{
    m_parvisBuilder.SetDefaultClassId(0x80);
    CAPDUCommand remove = m_parvisBuilder.DeleteBSO(reference);
    return sendForStatus(remove);
}

unsigned int CParvisClassicCardModule::getSizeFromFCI(CBuffer& fci)
{
    CFCIParser parser;
    parser.parse(fci);
    unsigned int value = 0;
    // Tag 81 is tried first here and tag 80 only when 81 is absent or shorter than two bytes; the
    // number is returned without conversion. An answer with neither gives 0, which a caller cannot
    // tell from an empty file.
    if (twoBytes(parser.getElement(0x81), value) || twoBytes(parser.getElement(0x80), value))
        return value;
    return 0;
}

// The reading direction of _convertGenericAcToSpecificAc: a condition byte of the card becomes a
// generic code. Bytes the switch does not list become FF, which that method turns into "FF" again.
unsigned char CParvisClassicCardModule::getFileAcc(unsigned char cardByte)
{
    switch (cardByte)
    {
    case 0x00:
        return 0;
    case CParvisClassicPersonalisationDesc::BSO_ADMIN_ID:
        return 4;
    case CParvisClassicPersonalisationDesc::BSO_PIN_ID:
        return 1;
    case CParvisClassicPersonalisationDesc::BSO_USERORADMIN_ID:
        return 5;
    default:
        return 0xFF;
    }
}

unsigned int CParvisClassicCardModule::getAccFromFCI(CBuffer& fci)
{
    CFCIParser parser;
    parser.parse(fci);
    const CFCIData* attributes = parser.getElement(0x86);
    // A short attribute string grants nothing.
    if (attributes == nullptr || attributes->getLength() < 6)
        return kNoAccess;
    CBuffer bytes;
    attributes->getData(bytes);
    const unsigned char* a = bytes.GetLPBYTE();
    // These are the positions _convertGenericFileAcToSpecificAc writes: attribute bytes 0, 1, 2
    // and 5 go to packed bytes 2, 1, 0 and 3. Index 5 is the highest one read, hence the minimum
    // of six above.
    return static_cast<unsigned int>(getFileAcc(a[5])) << 24 |
           static_cast<unsigned int>(getFileAcc(a[0])) << 16 |
           static_cast<unsigned int>(getFileAcc(a[1])) << 8 | getFileAcc(a[2]);
}

unsigned int CParvisClassicCardModule::getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info)
{
    if (info == nullptr || file == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    const bool inDirectory = directory != nullptr && directory[0] != '\0';
    if (inDirectory)
    {
        // A failed selection returns at once, without _selectParent, because there is no entered
        // directory to leave.
        result = _selectDF(directory);
        if (result != 0)
            return result;
    }
    CFile* entry = findViewFile(getLogicalCardView(), directory, file, result);
    // A virtual file is answered from the logical view, with no SELECT of the file; a real one is
    // selected for its FCI. Without an entry, info stays untouched and the result of findViewFile
    // is returned.
    if (entry != nullptr && entry->isVirtualFile())
    {
        info->cbFileSize = entry->getSize();
        info->AccessCondition = entry->getAccessCondition();
    }
    else if (entry != nullptr)
    {
        m_parvisBuilder.SetDefaultClassId(0x00);
        CAPDUCommand select = m_parvisBuilder.SelectFile(0x00, 0x00, entry->getEFID(), 0);
        CAPDUResponse data;
        CAPDUResponse status;
        result = exchange(select, data, status);
        if (result == 0)
            result = analyseSW(status);
        if (result == 0)
        {
            info->cbFileSize = getSizeFromFCI(data);
            info->AccessCondition = getAccFromFCI(data);
        }
    }
    // The way back is taken even when the query failed, so that the directory entered above does
    // not stay current. Its own result is dropped, since the caller needs that of the query.
    if (inDirectory)
        _selectParent();
    return result;
}

// The answer is always two hex digits, because the callers join these pieces into attribute
// strings whose length is fixed at nine bytes. A code without a mapping gives FF.
CString CParvisClassicCardModule::_convertGenericAcToSpecificAc(unsigned char generic)
{
    switch (generic)
    {
    case 0:
        return CString("00");
    case 1:
        return CString("10");
    case 4:
        return CString("02");
    case 5:
        return CString("03");
    default:
        return CString("FF");
    }
}

CString CParvisClassicCardModule::_convertGenericFileAcToSpecificAc(QEL_CARD_FILE_ACCESS_CONDITION access)
{
    const uint32_t packed = static_cast<uint32_t>(access);
    // For 0x05010004 the bytes 2, 1 and 0 give 10, 00 and 02, and byte 3 gives 03, so the string
    // is 100002FFFF03FFFFFF. A change of order here needs the same change in getAccFromFCI.
    return _convertGenericAcToSpecificAc(conditionByte(packed, 2)) +
           _convertGenericAcToSpecificAc(conditionByte(packed, 1)) +
           _convertGenericAcToSpecificAc(conditionByte(packed, 0)) + CString("FFFF") +
           _convertGenericAcToSpecificAc(conditionByte(packed, 3)) + CString("FFFFFF");
}

CString CParvisClassicCardModule::_convertGenericDirAcToSpecificAc(QEL_CARD_DIRECTORY_ACCESS_CONDITION access)
{
    const uint32_t packed = static_cast<uint32_t>(access);
    const unsigned char c1 = conditionByte(packed, 1);
    const unsigned char c2 = conditionByte(packed, 2);
    // An administrator's right to create or delete also lets the user in.
    const CString a = _convertGenericAcToSpecificAc(c1 == 4 || c2 == 4 ? 5 : c1);
    // With 4 in both bytes, a is "03" and c2 gives "02", so the result is FF0303FFFF02FF03FF, nine
    // bytes. Bytes 0 and 3 of the generic value play no part.
    return CString("FF") + a + a + CString("FFFF") + _convertGenericAcToSpecificAc(c2) + CString("FF") + a +
           CString("FF");
}

CString CParvisClassicCardModule::buildCreateDFParameter(CString fid, unsigned int,
                                                         QEL_CARD_DIRECTORY_ACCESS_CONDITION access)
{
    const CString attributes = _convertGenericDirAcToSpecificAc(access);
    CString text;
    // Length 1B is 27 bytes: 4 for tag 81, 5 for 82, 4 for 83, 3 for 85 and 11 for 86. It holds
    // only if fid is exactly four hex digits and the attributes are eighteen.
    text.Format("621B8102%04X82033800008302%s8501018609%s", kDirectorySize, static_cast<const char*>(fid),
                static_cast<const char*>(attributes));
    return text;
}

CString CParvisClassicCardModule::buildCreateDFParameter(unsigned int fid, unsigned int, CString access)
{
    CString text;
    // Here the caller hands over the attributes already in the card's form; they must be eighteen
    // hex digits to fit the 09 before them.
    text.Format("621B8102%04X82033800008302%04X8501018609%s", kDirectorySize, fid & 0xFFFF,
                static_cast<const char*>(access));
    return text;
}

CString CParvisClassicCardModule::buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                                         CString access)
{
    CString text;
    // The two types differ only in the first descriptor byte, 01 or 05; another type gives an
    // empty string. Size and identifier are cut to 16 bits so that each fills exactly four digits
    // and the length 1B stays true.
    if (type == 0)
        text.Format("621B8002%04X82030100008302%04X8501018609%s", size & 0xFFFF, fid & 0xFFFF,
                    static_cast<const char*>(access));
    else if (type == 1)
        text.Format("621B8002%04X82030500008302%04X8501018609%s", size & 0xFFFF, fid & 0xFFFF,
                    static_cast<const char*>(access));
    return text;
}

CString CParvisClassicCardModule::buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                                         QEL_CARD_FILE_ACCESS_CONDITION access)
{
    return buildCreateEFParameter(type, fid, size, _convertGenericFileAcToSpecificAc(access));
}
