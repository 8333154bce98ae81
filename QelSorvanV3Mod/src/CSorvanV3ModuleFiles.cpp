// The Sorvan V3 file operations of CSorvanV3Module.
#include <cstdlib>
#include <cstring>

#include "CSorvanV3Module.h"
#include "IReader.h"
#include "Toolbox/CAPDUResponse.h"

namespace
{

// The same room is reserved for the answers to SELECT, resize and token initialisation below, so
// lowering it affects all three.
const int kFcpCapacity = 258;
// At most this many characters of a textual file identifier are read.
const int kMaxFidText = 254;

} // namespace

// The other two select methods go through here. On success the whole answer is also kept in
// m_lastResponse; after a failure that member still holds the earlier one.
unsigned int CSorvanV3Module::selectElementaryFile(unsigned int fid, CAPDUResponse& answer)
{
    // The builder is a member and keeps its default class between calls, so the class is set
    // before the command is built.
    m_cmdBuilder.SetDefaultClassId(0x00);
    CAPDUCommand select = m_cmdBuilder.SelectFile(0x02, 0x00, fid & 0xFFFF, 0);
    answer.SetLength(kFcpCapacity);
    const unsigned int result = exchange(select, answer);
    if (result == 0)
        m_lastResponse = answer;
    return result;
}

// size is written only on success. A caller that needs a known value after a failure must set it
// beforehand, as readSecretFile does with 0.
unsigned int CSorvanV3Module::_selectFile(unsigned int fid, unsigned int& size)
{
    CAPDUResponse answer;
    const unsigned int result = selectElementaryFile(fid, answer);
    if (result == 0)
        size = getSizeOfCurrentFile(answer);
    return result;
}

unsigned int CSorvanV3Module::selectFile(unsigned int fid, CBuffer& fcp)
{
    CAPDUResponse answer;
    const unsigned int result = selectElementaryFile(fid, answer);
    if (result == 0)
        fcp.SetBuffer(answer.GetLPBYTE(), answer.GetLength());
    return result;
}

// The template is built as hex text, so a byte count is the text length halved. With size 0x30,
// fid 0x8008 and attributes "0102", the inner text is 80020030 820101 83028008 86020102, fifteen
// bytes, and the result starts with 620f. Both computed lengths are written as a single byte, so
// the inner part must stay below 256 bytes.
CString CSorvanV3Module::buildCreateEFParameter(FILETYPE, unsigned int fid, unsigned int size,
                                                CString securityAttributes)
{
    CString inner;
    inner.Format("8002%04X8201018302%04X86%02X%s", size & 0xFFFF, fid & 0xFFFF,
                 static_cast<unsigned int>(securityAttributes.GetLength() / 2),
                 static_cast<const char*>(securityAttributes));
    CString fcp;
    fcp.Format("62%02x%s", static_cast<unsigned int>(inner.GetLength() / 2), static_cast<const char*>(inner));
    return fcp;
}

// The module builds no other control parameters.
CString CSorvanV3Module::buildCreateEFParameter(FILETYPE, unsigned int, unsigned int,
                                                QEL_CARD_FILE_ACCESS_CONDITION)
{
    return CString();
}

CString CSorvanV3Module::buildCreateDFParameter(CString, unsigned int, QEL_CARD_DIRECTORY_ACCESS_CONDITION)
{
    return CString();
}

CString CSorvanV3Module::buildCreateDFParameter(unsigned int, unsigned int, CString)
{
    return CString();
}

// The security attributes must already be hex text, since they are pasted unchanged into the
// template. The file type passed on is a filler that the template builder ignores.
unsigned int CSorvanV3Module::_createFile(unsigned int size, unsigned int fid, CString& securityAttributes)
{
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    const CString fcp = buildCreateEFParameter(static_cast<FILETYPE>(0), fid, size, securityAttributes);
    builder->SetDefaultClassId(0x00);
    CAPDUCommand create = builder->CreateFile(0x00, 0x00, fcp);
    CAPDUResponse status;
    return exchangeStatus(create, status);
}

// The identifier is read as hexadecimal: "8008" gives 0x8008. Reading stops at the first character
// that is not a hex digit, and text without any gives 0.
unsigned int CSorvanV3Module::_resizeFile(CString fid, unsigned short size)
{
    char text[kMaxFidText + 1];
    std::strncpy(text, static_cast<const char*>(fid), kMaxFidText);
    // strncpy writes no terminator when the source fills the whole count, so strtoul would run
    // past the array without this one.
    text[kMaxFidText] = '\0';
    return _resizeFile(static_cast<unsigned int>(std::strtoul(text, nullptr, 16)), size);
}

unsigned int CSorvanV3Module::_resizeFile(unsigned int fid, unsigned short size)
{
    CAPDUCommand resize = m_sorvanBuilder.resizeBinary(static_cast<unsigned short>(fid & 0xFFFF), size);
    CAPDUResponse answer;
    answer.SetLength(kFcpCapacity);
    return exchange(resize, answer);
}

unsigned int CSorvanV3Module::getFileInfo(char*, char*, QEL_CARD_FILE_INFO* info)
{
    // The card reports nothing per file; the caller gets a clean record.
    if (info != nullptr)
        std::memset(info, 0, sizeof(*info));
    return 0;
}

unsigned int CSorvanV3Module::initToken()
{
    CAPDUCommand init = m_sorvanBuilder.InitToken(0x00);
    CAPDUResponse answer;
    answer.SetLength(kFcpCapacity);
    return exchange(init, answer);
}
