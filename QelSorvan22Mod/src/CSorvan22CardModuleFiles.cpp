// The Sorvan 2.2 module's file control information and parameters: sizes
// and access conditions read from an FCI, the card's security attribute
// strings made from generic access conditions, and the CREATE FILE
// templates of directories and each file type.
#include "CSorvan22CardModule.h"

#include "CReaderTransaction.h"
#include "CardModule/CFCIData.h"
#include "CardModule/CFCIParser.h"
#include "IReader.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// Tags looked up in an FCI. The templates below write 82 and 86 again as text, but give the size
// under 85, while it is read back from 80.
const unsigned char kDescriptorTag = 0x82;
const unsigned char kSizeTag = 0x80;
const unsigned char kSecurityTag = 0x86;
// First descriptor byte, which decides how getSizeFromFCI finds the size.
const unsigned char kTransparent = 0x01;
const unsigned char kRecords = 0x04;

// FILETYPE values of the templates.
const FILETYPE kTransparentFile = 0;
const FILETYPE kRecordFile = 1;
const FILETYPE kDesKeyFile = 3;
const FILETYPE kRsaPublicKeyFile = 5;
const FILETYPE kRsaPrivateKeyFile = 6;

// Copies an element's bytes out. A tag the parser did not find gives an empty buffer, so callers
// need only check the length before they index.
CBuffer valueOf(const CFCIData* element)
{
    CBuffer value(0);
    if (element != nullptr)
        element->getData(value);
    return value;
}

// Picks one byte of a packed access word, index 0 being the lowest: codeAt(0xFF010400, 1) shifts
// by 8 and keeps 0x04.
unsigned char codeAt(unsigned int packed, int index)
{
    return static_cast<unsigned char>(packed >> (8 * index));
}

} // namespace

// Eight attribute bytes as hex text, the length the 86 08 field of the templates announces.
// getFileAcc turns each 21 into code 1.
CString CSorvan22CardModule::getFileACPin()
{
    return CString("212121FFFFFFFFFF");
}

CString CSorvan22CardModule::getFileACAlw()
{
    return CString("000000FFFFFFFFFF");
}

// Whole values are tested before single bits: 0xFF also has 0x20 and 0x01 set and would otherwise
// come out as 1. Bit 0x01 wins over 0x04, so 0x21 and 0x25 give 1 and 0x24 gives 4. Whatever
// matches nothing becomes 0xFF.
unsigned char CSorvan22CardModule::getFileAcc(unsigned char attribute)
{
    if (attribute == 0x40)
        return 4;
    if (attribute == 0x00)
        return 0;
    if (attribute == 0xFF)
        return 0xFF;
    if ((attribute & 0x20) != 0 && (attribute & 0x01) != 0)
        return 1;
    if ((attribute & 0x20) != 0 && (attribute & 0x04) != 0)
        return 4;
    return 0xFF;
}

// Returns 0 also for an FCI without a usable descriptor or size, so 0 does not prove an empty
// file. For record files the descriptor alone is enough: 04 01 00 20 05 gives 0x0020 * 5 = 160
// bytes.
unsigned int CSorvan22CardModule::getSizeFromFCI(CBuffer& fci)
{
    CFCIParser parser;
    parser.parse(fci);
    const CBuffer descriptor = valueOf(parser.getElement(kDescriptorTag));
    if (descriptor.GetLength() < 1)
        return 0;
    const unsigned char* d = descriptor.GetLPBYTE();
    if (d[0] == kTransparent)
    {
        const CBuffer size = valueOf(parser.getElement(kSizeTag));
        if (size.GetLength() < 2)
            return 0;
        // High byte first: the value 01 20 gives 0x0120, or 288 bytes.
        return static_cast<unsigned int>(size.GetLPBYTE()[0] << 8 | size.GetLPBYTE()[1]);
    }
    // Maximum record size times the number of records.
    if (d[0] == kRecords && descriptor.GetLength() >= 5)
        return static_cast<unsigned int>(d[2] << 8 | d[3]) * d[4];
    return 0;
}

// Packs the codes of the first four attribute bytes with the first one lowest, the order codeAt
// takes them apart in: 00 21 24 FF gives 0xFF040100. Fewer than four bytes give all FF.
unsigned int CSorvan22CardModule::getAccFromFCI(CBuffer& fci)
{
    CFCIParser parser;
    parser.parse(fci);
    const CBuffer attributes = valueOf(parser.getElement(kSecurityTag));
    if (attributes.GetLength() < 4)
        return 0xFFFFFFFF;
    const unsigned char* b = attributes.GetLPBYTE();
    return static_cast<unsigned int>(getFileAcc(b[3])) << 24 |
           static_cast<unsigned int>(getFileAcc(b[2])) << 16 |
           static_cast<unsigned int>(getFileAcc(b[1])) << 8 | getFileAcc(b[0]);
}

// Gives one attribute byte as two hex digits, so that results can be joined into a string. Other
// codes, such as 2 or 0xFF, become FF.
CString CSorvan22CardModule::_convertGenericAcToSpecificAc(unsigned char code)
{
    // User, administrator and either of them open the file as "always":
    // the catalogue files must stay readable without a login.
    return CString(code == 0 || code == 1 || code == 4 || code == 5 ? "00" : "FF");
}

CString CSorvan22CardModule::_convertGenericFileAcToSpecificAc(QEL_CARD_FILE_ACCESS_CONDITION access)
{
    CString text;
    // Format takes variable arguments, so the strings must be cast to character pointers; the
    // temporaries live until the statement ends. Access 0xFF020100 yields 00, 00, FF, FF and then
    // the fixed FFFFFFFF, eight bytes in all.
    text.Format("%s%s%s%sFFFFFFFF",
                static_cast<const char*>(_convertGenericAcToSpecificAc(codeAt(access, 0))),
                static_cast<const char*>(_convertGenericAcToSpecificAc(codeAt(access, 1))),
                static_cast<const char*>(_convertGenericAcToSpecificAc(codeAt(access, 2))),
                static_cast<const char*>(_convertGenericAcToSpecificAc(codeAt(access, 3))));
    return text;
}

// Byte 0 of the access word is not used, and the result for byte 2 is written twice. 0xFF000200
// gives FF for byte 1, 00 for byte 2 and FF for byte 3, so the text is FFFFFF00000000FF.
CString CSorvan22CardModule::_convertGenericDirAcToSpecificAc(QEL_CARD_DIRECTORY_ACCESS_CONDITION access)
{
    const CString c1 = _convertGenericAcToSpecificAc(codeAt(access, 1));
    const CString c2 = _convertGenericAcToSpecificAc(codeAt(access, 2));
    const CString c3 = _convertGenericAcToSpecificAc(codeAt(access, 3));
    CString text;
    text.Format("%sFF%s%s%s0000FF", static_cast<const char*>(c1), static_cast<const char*>(c3),
                static_cast<const char*>(c2), static_cast<const char*>(c2));
    return text;
}

// The name is pasted in behind 83 02 and must therefore be exactly four hex digits. The outer
// length 0x16 counts 22 bytes: four each for fields 82, 83 and 85, and ten for 86.
CString CSorvan22CardModule::buildCreateDFParameter(CString name, unsigned int size,
                                                    QEL_CARD_DIRECTORY_ACCESS_CONDITION access)
{
    const CString attributes = _convertGenericDirAcToSpecificAc(access);
    CString text;
    text.Format("6216820238008302%s8502%04X8608%s", static_cast<const char*>(name), size,
                static_cast<const char*>(attributes));
    return text;
}

CString CSorvan22CardModule::buildCreateDFParameter(unsigned int fid, unsigned int size, CString access)
{
    CString text;
    // %04X pads but does not cut: a fid or size above 0xFFFF would print a fifth digit and upset
    // the fixed lengths. The access text must be 16 digits.
    text.Format("6216820238008302%04X8502%04X8608%s", fid, size, static_cast<const char*>(access));
    return text;
}

CString CSorvan22CardModule::buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                                    QEL_CARD_FILE_ACCESS_CONDITION access)
{
    // The CString argument selects the other overload, which holds the templates.
    return buildCreateEFParameter(type, fid, size, _convertGenericFileAcToSpecificAc(access));
}

CString CSorvan22CardModule::buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                                    CString access)
{
    const char* attributes = access;
    CString text;
    switch (type)
    {
    case kTransparentFile:
        text.Format("6216820201018302%04X8502%04X8608%s", fid, size, attributes);
        break;
    case kRecordFile:
        text.Format("6216820204018302%04X8502%04X8608%s", fid, size, attributes);
        break;
    // The added field 88 01 carries the low byte of the fid and makes this template three bytes
    // longer, 0x19 instead of 0x16: fid 0x1203 ends in 880103.
    case kDesKeyFile:
        text.Format("6219820211008302%04X8502%04X8608%s8801%02X", fid, size, attributes, fid & 0xFF);
        break;
    case kRsaPublicKeyFile:
        text.Format("6216820212008302%04X8502%04X8608%s", fid, size, attributes);
        break;
    case kRsaPrivateKeyFile:
        text.Format("6216820214008302%04X8502%04X8608%s", fid, size, attributes);
        break;
    // A type without a template leaves the text empty.
    default:
        break;
    }
    return text;
}

// Goes to the KSP directory, then into the named directory if there is one, selects the file and
// reads size and access codes from the returned FCI. info is written only when the selection
// succeeded.
unsigned int CSorvan22CardModule::getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info)
{
    if (info == nullptr || file == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CReaderTransaction transaction(m_reader);
    unsigned int status = beginResetAwareTransaction(transaction, 0);
    if (status != 0)
        return status;
    if (m_persoDesc != nullptr)
        m_persoDesc->goFromDefaultDFToKSPDF();
    // A null or empty directory name means the file lies directly in the KSP directory.
    const bool entered = directory != nullptr && directory[0] != '\0';
    if (entered)
        status = _selectDF(directory);
    // A name the view does not know has no file to select.
    const unsigned int fid = getEFIDFromLogicalName(file) & 0xFFFF;
    if (status == 0 && fid == 0)
        status = static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND);
    if (status == 0)
    {
        // P1 0x02 looks for the file under the current DF, which is why the directory has to be
        // selected first.
        m_sv22Builder.SetDefaultClassId(0x00);
        CAPDUCommand select = m_sv22Builder.SelectFile(0x02, 0x00, fid, 0);
        CAPDUResponse fci;
        CAPDUResponse sw;
        status = exchange(select, fci, sw);
        if (status == 0)
            status = analyseSW(sw);
        if (status == 0)
        {
            info->cbFileSize = getSizeFromFCI(fci);
            info->AccessCondition = getAccFromFCI(fci);
        }
        // Back out of the directory only when one was entered: the parent
        // of the default DF is not where the card should stay.
        if (entered)
            _selectParent();
    }
    // Runs after failures too, so that the next command finds the card in its default DF.
    if (m_persoDesc != nullptr)
        m_persoDesc->goFromKSPDFToDefaultDF();
    return status;
}
