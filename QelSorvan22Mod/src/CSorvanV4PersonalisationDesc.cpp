#include "CSorvanV4PersonalisationDesc.h"

#include <string.h>
#include <wchar.h>

#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/PcscStatus.h"

namespace
{

const unsigned char kUserVerifyReference = 0x81;
const unsigned char kAdminVerifyReference = 0x84;
const unsigned int kTriesUnknown = 0xFF;
const unsigned char kOwnClass = 0x60;
const unsigned int kFileBuffer = 4096;
// The profile's files are cached under their bare identifiers.
const unsigned int kCacheDirectory = 0;

} // namespace

CSorvanV4PersonalisationDesc::CSorvanV4PersonalisationDesc(ICardModuleBase* module)
    : CSorvanPersonalisationDesc(module)
{
    m_logicalCardView->initialize(FIRST_EF_EFID, FIRST_DF_EFID);
}

CSorvanV4PersonalisationDesc::~CSorvanV4PersonalisationDesc() {}

unsigned int CSorvanV4PersonalisationDesc::goFromMFToDefaultDF()
{
    if (m_cardModule == nullptr)
        return SCARD_E_UNEXPECTED;
    return m_cardModule->_selectDF(DF_VELKA_EFID);
}

// DF 5011 is both the default DF and the product DF: no move.
unsigned int CSorvanV4PersonalisationDesc::goFromDefaultDFToVELKADF()
{
    return 0;
}

unsigned int CSorvanV4PersonalisationDesc::goFromVELKADFToDefaultDF()
{
    return 0;
}

unsigned int CSorvanV4PersonalisationDesc::goFromDefaultDFToKSPDF()
{
    return 0;
}

unsigned int CSorvanV4PersonalisationDesc::goFromKSPDFToDefaultDF()
{
    return 0;
}

unsigned int CSorvanV4PersonalisationDesc::createKSPStructure()
{
    return 0;
}

unsigned int CSorvanV4PersonalisationDesc::readDirectoryIndex()
{
    return 0;
}

unsigned int CSorvanV4PersonalisationDesc::readFileIndex(const char*)
{
    return 0;
}

unsigned int CSorvanV4PersonalisationDesc::getAuthenticationKeyIndex()
{
    return 9;
}

unsigned int CSorvanV4PersonalisationDesc::isSpecificPin()
{
    return 1;
}

unsigned int CSorvanV4PersonalisationDesc::isPinVerified(const wchar_t* pinName, unsigned int* triesLeft)
{
    if (triesLeft != nullptr)
        *triesLeft = kTriesUnknown;
    CISOCmdBuilder* builder = m_cardModule != nullptr ? m_cardModule->getApduBuilder() : nullptr;
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    unsigned char reference;
    if (pinName != nullptr && wcscmp(pinName, L"user") == 0)
        reference = kUserVerifyReference;
    else if (pinName != nullptr && wcscmp(pinName, L"admin") == 0)
        reference = kAdminVerifyReference;
    else
        return SCARD_E_INVALID_PARAMETER;
    IReader* reader = m_cardModule->getReader();
    if (reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    builder->SetDefaultClassId(0x00);
    // Without data VERIFY only asks for the state; it spends no try.
    CAPDUCommand command(builder->GetDefaultClassId(), 0x20, 0x00, reference);
    command.SetCmdName("VERIFY");
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int result = reader->transmitAPDU(command, data, status, kOwnClass, false, true);
    if (result != 0)
        return result;
    if (triesLeft != nullptr && (status.GetStatus() & 0xFF00) == 0x6300)
        *triesLeft = static_cast<unsigned int>(status.GetStatus() & 0x0F);
    return m_cardModule->analyseSW(status);
}

unsigned int CSorvanV4PersonalisationDesc::readTokenInfo(CK_TOKEN_INFO* info)
{
    if (info == nullptr || m_cardModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    goFromDefaultDFToVELKADF();
    unsigned char buffer[kFileBuffer];
    unsigned char* content = buffer;
    unsigned int length = sizeof(buffer);
    unsigned int status = m_cardModule->_readFile(EFID_EF_TOKEN_INFO, &content, length, kCacheDirectory);
    if (status == 0 && length < TOKEN_INFO_RECORD_SIZE)
        status = SCARD_E_UNEXPECTED;
    if (status == 0)
    {
        memcpy(info->label, content, sizeof(info->label));
        const unsigned char* flags = content + sizeof(info->label);
        info->flags = static_cast<CK_FLAGS>(flags[0]) << 24 | static_cast<CK_FLAGS>(flags[1]) << 16 |
                      static_cast<CK_FLAGS>(flags[2]) << 8 | flags[3];
    }
    goFromVELKADFToDefaultDF();
    return status;
}
