// PIN and biometric state, administrator and private-key operations.
#include "MSFTLibrary/MSFTCardModule.h"

#include "IReader.h"
#include "Toolbox/PcscStatus.h"

#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/Win32Status.h"

unsigned int MSFTCardModule::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    if (m_msftPersoDesc == nullptr)
        return SCARD_E_UNEXPECTED;
    return m_msftPersoDesc->isPinVerified(name, tries);
}

short MSFTCardModule::isAuthAdminUseExternalAuth()
{
    return 1;
}

unsigned int MSFTCardModule::getPinTryLeft(SPECIFIC_PIN_TYPE type)
{
    const bool global = type == PIN_TYPE_GLOBAL || (type == PIN_TYPE_DEFAULT && getDefaultPin() == 1);
    m_builder.SetDefaultClassId(0x00);
    CBuffer data;
    if (exchange(m_builder.GetDataCommand(0x3F, 0xFF, CString(global ? "5C027F71" : "5C027F72"), 0), &data) !=
        0)
        return 0xFFFFFFFF;
    if (data.GetLength() <= 10)
        return 0xFFFFFFFF;
    return data.GetLPBYTE()[10];
}

int MSFTCardModule::getBiometricStatus()
{
    m_builder.SetDefaultClassId(0x00);
    CBuffer data;
    const unsigned int status = exchange(m_builder.GetDataCommand(0x3F, 0xFF, CString("5C023FF2"), 0), &data);
    const CString hex =
        CUtils::HexToString(data.GetLPBYTE(), static_cast<unsigned int>(data.GetLength()), false);
    VELKA_LOGGER->writeLogs(SEV_DEBUG, " Response :%s\r\n", static_cast<const char*>(hex));
    if (status == 0)
        m_bioStatus = hex == CString("530101") ? 1 : 0;
    VELKA_LOGGER->writeLogs(SEV_DEBUG, " END: GetBiometricStatus :%s\r\n", m_bioStatus > 0 ? "ON" : "OFF");
    return m_bioStatus;
}

bool MSFTCardModule::isBioActivated()
{
    if (m_bioStatus == -1)
        getBiometricStatus();
    return m_bioStatus == 1;
}

unsigned int MSFTCardModule::readPINPolicy()
{
    return 0;
}

unsigned int MSFTCardModule::authenticatePin(const wchar_t*, PinHolder*, unsigned int, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTCardModule::getChallenge(PinHolder*, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTCardModule::authenticateChallenge(PinHolder*, unsigned int, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTCardModule::changeAuthenticator(const wchar_t*, PinHolder*, unsigned int, PinHolder*,
                                                 unsigned int, unsigned int, unsigned int, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTCardModule::unblockPin(const wchar_t*, PinHolder*, unsigned int, PinHolder*, unsigned int,
                                        unsigned int, unsigned int)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTCardModule::_sign(unsigned char*, unsigned int, unsigned char**, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int MSFTCardModule::_rsadecipher(unsigned char*, unsigned int, unsigned char**, unsigned int*)
{
    return ERROR_NOT_SUPPORTED;
}
