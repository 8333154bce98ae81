// The V4 layout's security-officer tasks: the user PIN reset with the
// card's reset code and the token-information record.
#include "CSorvanV4PersonalisationDesc.h"

#include <string.h>

#include "CSorvan22CardModule.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"

namespace
{

// The name under which authenticatePin is asked for the administrator PIN.
const wchar_t kAdmin[] = L"admin";
// The profile's files are cached under their bare identifiers.
const unsigned int kCacheDirectory = 0;

} // namespace

// The reset is done by CSorvan22CardModule, so the module must be of that type. A null module
// fails the same cast and also returns SCARD_E_UNEXPECTED. The mode is ignored.
unsigned int CSorvanV4PersonalisationDesc::unlockPin(PinHolder* adminPin, unsigned int adminLength,
                                                     PinHolder* newPin, unsigned int newLength, unsigned int)
{
    CSorvan22CardModule* module = dynamic_cast<CSorvan22CardModule*>(m_cardModule);
    if (module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return module->resetUserPin(adminPin, adminLength, newPin, newLength);
}

unsigned int CSorvanV4PersonalisationDesc::writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin,
                                                          unsigned int length)
{
    if (info == nullptr || m_cardModule == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned char record[TOKEN_INFO_RECORD_SIZE];
    // The label is copied at its full fixed width with no terminator. In PKCS#11 it is 32 bytes,
    // which puts the flags at bytes 32 to 35.
    memcpy(record, info->label, sizeof(info->label));
    unsigned char* flags = record + sizeof(info->label);
    // The low 32 bits go high byte first: 0x0000040D is stored as 00 00 04 0D.
    flags[0] = static_cast<unsigned char>(info->flags >> 24);
    flags[1] = static_cast<unsigned char>(info->flags >> 16);
    flags[2] = static_cast<unsigned char>(info->flags >> 8);
    flags[3] = static_cast<unsigned char>(info->flags);
    // With length 0 no login is made, and the write depends on rights already gained.
    if (length != 0)
    {
        m_cardModule->_selectDF(DF_VELKA_EFID);
        const unsigned int result = m_cardModule->authenticatePin(kAdmin, adminPin, length, nullptr);
        if (result != 0)
            return result;
    }
    unsigned int result = m_cardModule->_selectFile(EFID_EF_TOKEN_INFO);
    if (result != 0)
        return result;
    unsigned char* data = record;
    return m_cardModule->_updateFile(EFID_EF_TOKEN_INFO, 0, &data, TOKEN_INFO_RECORD_SIZE, 0,
                                     kCacheDirectory);
}
