#include "MSFTLibrary/MSFTPersonalisationDesc.h"

#include "IReader.h"
#include "MSFTLibrary/MSFTCardModule.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/Win32Status.h"

#include <cwchar>

MSFTPersonalisationDesc::MSFTPersonalisationDesc(MSFTCardModule* module)
    : IPersonalisationDesc(module), m_module(module)
{
}

MSFTPersonalisationDesc::~MSFTPersonalisationDesc() {}

unsigned int MSFTPersonalisationDesc::getPINID()
{
    return 0x80;
}

unsigned int MSFTPersonalisationDesc::isPinVerified(const wchar_t* pinName, unsigned int* triesLeft)
{
    IReader* reader = m_module->getReader();
    if (reader == nullptr)
        return SCARD_E_UNEXPECTED;
    if (pinName == nullptr || std::wcscmp(pinName, L"user") != 0)
    {
        if (pinName != nullptr && std::wcscmp(pinName, L"admin") == 0 && triesLeft != nullptr)
            *triesLeft = 0xFFFFFFFF;
        return 0;
    }
    MSFTCmdBuilder& builder = m_module->getBuilder();
    builder.SetDefaultClassId(0x00);
    // The empty VERIFY asks for the state of the PIN the card makes the user's.
    CAPDUCommand query = builder.VerifyPIN(m_module->useLocalPIN() ? 0x80 : 0x00, CString(""));
    CAPDUResponse response;
    CAPDUResponse status;
    const unsigned int rc = reader->transmitSecureAPDU(m_module, query, response, status, 0, 0, 0);
    if (rc != 0)
        return rc;
    const unsigned int result = m_module->analyseSW(status);
    const unsigned int sw = static_cast<unsigned int>(status.GetStatus());
    if (triesLeft != nullptr)
    {
        if (sw != 0x9000 && ((sw >> 8) == 0x6C || (sw >> 8) == 0x63))
            *triesLeft = sw & 0x0F;
        else
            *triesLeft = m_module->getPinTryLeft(static_cast<SPECIFIC_PIN_TYPE>(m_module->getDefaultPin()));
    }
    return result;
}

unsigned int MSFTPersonalisationDesc::unlockPin(PinHolder*, unsigned int, PinHolder*, unsigned int,
                                                unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

CKeyContainer* MSFTPersonalisationDesc::createContainer(unsigned int, unsigned int)
{
    return nullptr;
}

CCertificate* MSFTPersonalisationDesc::createCertificate()
{
    return nullptr;
}

unsigned int MSFTPersonalisationDesc::changeAdministratorKey(unsigned char*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::readVirtualFile(CFile*, unsigned char*, unsigned int* length)
{
    // The card keeps no virtual files.
    if (length != nullptr)
        *length = 0;
    return 0;
}

unsigned int MSFTPersonalisationDesc::writeVirtualFile(CFile*, unsigned char*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::createVirtualFile(CFile*, CApplication*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::deleteVirtualFile(CFile*, CApplication*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::createFile(CFile*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::deleteFile(CFile*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::resizeFile(CFile*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::createDirectory(CApplication*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::deleteDirectory(CApplication*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::createContainerKeyGen(CKeyContainer*, short, CKeyPair*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::createContainerKeyImport(unsigned int, CKeyContainer*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::deleteContainer(CKeyContainer*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::createObject(CCardObject*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::removeObject(CCardObject*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::readTokenInfo(CK_TOKEN_INFO*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::updateObjectPrivateList(CCardObject*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::updateObjectPublicList(CCardObject*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::updateObjectContainerList(CKeyContainer*, short, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTPersonalisationDesc::readContainerIndex(short)
{
    return 0;
}

unsigned int MSFTPersonalisationDesc::readObjectsIndex()
{
    return 0;
}
