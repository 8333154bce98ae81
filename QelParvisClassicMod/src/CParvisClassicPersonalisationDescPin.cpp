// The security officer's operations of CParvisClassicPersonalisationDesc:
// setting a new user PIN after an unblock or a token cleaning, the first
// PIN value, the token-information record and the wiping of the token's
// lists and objects.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "CParvisClassicCardModule.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CardModule/CPinEntryCalls.h"
#include "CardModule/ModuleHelpers.h"
#include "CardModule/SmCrypto.h"
#include "IReader.h"
#include "PinDescription.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

namespace
{

const unsigned int kPinBlock = 64;
const unsigned int kMinPin = 4;
const unsigned int kPinCoding = 2;
const unsigned char kPad = 0xFF;
const unsigned int kInvalidNewPin = 0xA2;
const unsigned int kModeReset = 0;
const unsigned int kModeAdministrator = 1;
const unsigned int kModeNewPin = 2;
const unsigned char kResetTriesOnly = 0x03;
const unsigned char kChangeValue = 0x01;
const unsigned int kObjectSlots = 30;
// Security objects per slot: DES keys, RSA moduli and RSA private exponents.
const unsigned int kSlotBsos[] = {0x200C, 0x2000, 0x2100};
// EFs per slot: data objects, RSA public keys, certificates, DES key and RSA
// private key attributes.
const unsigned int kSlotFiles[] = {0x5000, 0x5100, 0x1000, 0x1100, 0x4000, 0x4100, 0xA10C, 0x3100};

// The new-PIN block as hex text: the PIN's bytes, then FF to 64 bytes.
CString newPinBlock(const CharArray& pin)
{
    unsigned char block[kPinBlock];
    memset(block, kPad, sizeof(block));
    if (!pin.empty())
        memcpy(block, pin.data(), std::min<size_t>(pin.size(), kPinBlock));
    CString text = CUtils::HexToString(block, kPinBlock, false);
    SmCrypto::wipe(block, sizeof(block));
    return text;
}

} // namespace

unsigned int CParvisClassicPersonalisationDesc::sendJudged(CAPDUCommand& command, bool secured)
{
    CParvisClassicCardModule* module = static_cast<CParvisClassicCardModule*>(m_cardModule);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result;
    if (secured)
        result = module->transmitSecured(command, data, status, false);
    else
        result = module->getReader() != nullptr
                     ? module->getReader()->transmitAPDU(command, data, status, 0x60, false, true)
                     : static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    return result != 0 ? result : module->analyseSW(status);
}

unsigned int CParvisClassicPersonalisationDesc::unlockPin(PinHolder* credential,
                                                          unsigned int credentialLength, PinHolder* newPin,
                                                          unsigned int newPinLength, unsigned int mode)
{
    CParvisClassicCardModule* module = static_cast<CParvisClassicCardModule*>(m_cardModule);
    const bool pinGiven = newPin != nullptr && newPinLength != 0;
    if (module != nullptr && pinGiven && !module->isValidPinLength(newPin))
        return kInvalidNewPin;
    CISOCmdBuilder* builder = module != nullptr ? module->getApduBuilder() : nullptr;
    if (builder == nullptr)
        return SCARD_E_UNEXPECTED;
    CParvisClassicCmdBuilder* parvis = static_cast<CParvisClassicCmdBuilder*>(builder);
    if (mode != kModeReset && mode != kModeAdministrator && mode != kModeNewPin)
        return 0;

    CharArray pin = pinBytes(newPin, pinGiven ? newPinLength : 0);
    CString block = newPinBlock(pin);
    unsigned int result = 0;
    if (mode == kModeNewPin)
    {
        builder->SetDefaultClassId(0x00);
        CAPDUCommand change = parvis->ChangeReferenceData(kChangeValue, BSO_PIN_ID, block);
        wipeText(block);
        if (pinGiven)
            return sendJudged(change, true);
        // The pin pad collects the new PIN into the block's first bytes.
        unsigned int adminTries = 0;
        isPinVerified(L"admin", &adminTries);
        _PIN_DESCRIPTION description;
        CPinEntryCalls::describe(description, L"user", kPinBlock, kMinPin, kPinCoding, module, kPad);
        description.triesLeft = adminTries;
        CAPDUResponse data;
        CAPDUResponse status;
        result = CPinEntryCalls::unblockPIN(module->getSpecificReaderMethod(), description, change,
                                            module->getReader(), data, status);
        return result != 0 ? result : module->analyseSW(status);
    }

    if (mode == kModeAdministrator)
    {
        if (credential == nullptr || credentialLength == 0)
        {
            wipeText(block);
            return SCARD_E_INVALID_PARAMETER;
        }
        CharArray key = pinBytes(credential, credentialLength);
        CString text = CUtils::HexToString(key.data(), static_cast<unsigned int>(key.size()), false);
        builder->SetDefaultClassId(0x00);
        CAPDUCommand proof = builder->ExternalAuthenticate(0x00, BSO_KEYADMIN_ID, text);
        wipeText(text);
        result = sendJudged(proof, false);
        if (result == 0)
            module->setAuthenticatedAdmin(1);
    }
    else
    {
        // The framework's token cleaning: the security officer's PUK
        // authorises the reset of the user PIN to its default value.
        if (credential == nullptr || credentialLength == 0)
        {
            wipeText(block);
            return SCARD_E_INVALID_PARAMETER;
        }
        result = module->authenticatePin(L"admin", credential, credentialLength, nullptr);
    }
    if (result == 0)
    {
        builder->SetDefaultClassId(0x00);
        CAPDUCommand reset = builder->ResetRetryCounter(kResetTriesOnly, BSO_PIN_ID, CString());
        result = sendJudged(reset, true);
    }
    if (result == 0)
    {
        builder->SetDefaultClassId(0x00);
        CAPDUCommand change = parvis->ChangeReferenceData(kChangeValue, BSO_PIN_ID, block);
        result = sendJudged(change, true);
    }
    wipeText(block);
    return result;
}

unsigned int CParvisClassicPersonalisationDesc::writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin,
                                                               unsigned int length)
{
    if (info == nullptr || m_cardModule == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    unsigned char record[TOKEN_INFO_RECORD_SIZE];
    writeTokenInfoRecord(*info, record, sizeof(record));
    if (length != 0)
    {
        m_cardModule->_selectDF(DF_VELKA_EFID);
        const unsigned int status = m_cardModule->authenticatePin(L"admin", adminPin, length, nullptr);
        if (status != 0)
            return status;
    }
    unsigned int status = m_cardModule->_selectFile(EFID_EF_TOKEN_INFO);
    if (status == 0)
    {
        unsigned char* data = record;
        status = m_cardModule->_updateFile(EFID_EF_TOKEN_INFO, 0, &data, sizeof(record), 0, 0);
    }
    return status;
}

unsigned int CParvisClassicPersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return 0;
}

unsigned int CParvisClassicPersonalisationDesc::cleanToken(PinHolder*, unsigned int)
{
    if (m_cardModule == nullptr)
        return SCARD_E_UNEXPECTED;
    CParvisClassicCardModule* module = static_cast<CParvisClassicCardModule*>(m_cardModule);
    // Every step is best effort: whatever remains is outside the lists.
    for (unsigned int list :
         {EF_CONTAINER_LIST_EFID, EF_PUBLIC_OBJECT_LIST_EFID, EF_PRIVATE_OBJECT_LIST_EFID})
    {
        unsigned int size = 0;
        if (module->_selectFile(list, size) != 0 || size == 0)
            continue;
        std::vector<unsigned char> zeros(size, 0);
        unsigned char* data = zeros.data();
        module->_updateFile(list, 0, &data, size, 0, 0);
    }
    for (unsigned int k = 0; k < kObjectSlots; ++k)
    {
        for (unsigned int base : kSlotBsos)
        {
            char reference[5];
            snprintf(reference, sizeof(reference), "%04X", (base + k) & 0xFFFF);
            module->_deleteBSO(CString(reference));
        }
        for (unsigned int base : kSlotFiles)
            module->_deleteFile(base + k);
    }
    return 0;
}
