/*
 * Describes a card profile whose default and product DF are one, so the moves between them do
 * nothing, and implements the query for a PIN's state, the reading of the token information and
 * the unblocking of the user PIN. unlockPin first needs administrator rights, then reads the reset
 * code from the card and sends it with the new PIN in one block. It calls isPinVerified to get the
 * administrator's remaining tries for PIN entry at the reader, and to settle an ambiguous answer.
 * The secrets it handles are overwritten after use.
 */
#include "CSorvanV4PersonalisationDesc.h"

#include <string.h>

#include <algorithm>
#include <vector>
#include <wchar.h>

#include "CSorvan22CardModule.h"
#include "CSorvanObjectStorage.h"
#include "CardModule/CPinEntryCalls.h"
#include "CardModule/ModuleHelpers.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

namespace
{

const unsigned char kUserVerifyReference = 0x81;
const unsigned char kAdminVerifyReference = 0x84;
// Reported when the card names no count; a real count comes from four bits and is at most 15.
const unsigned int kTriesUnknown = 0xFF;
const unsigned char kOwnClass = 0x60;
const unsigned int kFileBuffer = 4096;
// The PKCS#11 code CKR_PIN_LEN_RANGE, returned beside the SCARD codes.
const unsigned int kPinLengthRange = 0xA2;
// Sized for a 16-byte reset code and a 64-byte PIN field: 16 + 64 = 80.
const unsigned int kUnblockBlock = 80;
const unsigned char kPad = 0xFF;
const unsigned int kPinBlock = 64;
const unsigned int kMinPin = 4;
const unsigned int kPinCoding = 2;
const unsigned int kResetCodeOffset = 16;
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

// Accepts exactly "user" and "admin"; another name or null is refused before anything is sent.
// triesLeft may be null; otherwise it starts at 0xFF, so it holds a defined value on every error
// path.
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
    // 0x63C2 leaves two tries: the low four bits are the count. Other status words, such as
    // 0x9000, keep 0xFF.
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
    // A record shorter than the fixed size is refused before it is parsed, so info is not filled
    // from bytes that were not read.
    if (status == 0 && length < TOKEN_INFO_RECORD_SIZE)
        status = SCARD_E_UNEXPECTED;
    if (status == 0)
        readTokenInfoRecord(content, length, info);
    goFromVELKADFToDefaultDF();
    return status;
}

// The new PIN's length, the builder and the reader are checked before the administrator PIN is
// sent, so a new PIN of the wrong length spends no administrator try. An absent or empty newPin
// means that it is typed at the reader.
unsigned int CSorvanV4PersonalisationDesc::unlockPin(PinHolder* credential, unsigned int credentialLength,
                                                     PinHolder* newPin, unsigned int newPinLength,
                                                     unsigned int)
{
    CSorvan22CardModule* card = CSorvanObjectStorage::sorvan(m_cardModule);
    if (card == nullptr)
        return SCARD_E_UNEXPECTED;
    const bool typed = newPin == nullptr || newPinLength == 0;
    if (!typed && !card->isValidPinLength(newPin))
        return kPinLengthRange;
    CISOCmdBuilder* builder = card->getApduBuilder();
    IReader* reader = card->getReader();
    if (builder == nullptr || reader == nullptr)
        return SCARD_E_UNEXPECTED;
    // The security officer first: the credential given, else the state an
    // earlier administrator verification left. Nothing is sent without.
    if (credential != nullptr && credentialLength != 0)
    {
        const unsigned int verified = card->authenticatePin(L"admin", credential, credentialLength, nullptr);
        if (verified != 0)
            return verified;
    }
    else if (!card->isAuthenticateAdmin())
    {
        return SCARD_W_SECURITY_VIOLATION;
    }
    builder->SetDefaultClassId(0x00);
    unsigned int size = 0;
    unsigned int status = card->_selectFile(EF_RESET_CODE_EFID, size);
    if (status != 0)
        return status;
    // At least one byte, so that an empty file still gives a valid pointer.
    std::vector<unsigned char> code(std::max(size, 1u));
    unsigned char* bytes = code.data();
    unsigned int length = size;
    // The reset code's answer is traced by its length only.
    card->setSecretReads(true);
    status = card->_readBinary(&bytes, &length);
    // Reset at once, so that the setting covers this one read.
    card->setSecretReads(false);
    // Caps the reported length at the buffer, as it is used for the copy below.
    length = std::min(length, size);
    CharArray pin;
    if (!typed)
        newPin->GetPin(pin);
    // From here errors are kept in status instead of returned, so the wiping below runs first. A
    // 16-byte code leaves at most 64 bytes for the PIN.
    if (status == 0 && length + pin.size() > kUnblockBlock)
        status = kPinLengthRange;
    unsigned char block[kUnblockBlock];
    // Layout: reset code, PIN, then 0xFF to the end. A 16-byte code and an 8-byte PIN leave 56
    // bytes of padding; a PIN still to be typed leaves 64.
    memset(block, kPad, sizeof(block));
    if (status == 0)
    {
        memcpy(block, code.data(), length);
        if (!pin.empty())
            memcpy(block + length, pin.data(), pin.size());
    }
    CUtils::SecureZeroMemory(code.data(), static_cast<unsigned long>(code.size()));
    if (!pin.empty())
        CUtils::SecureZeroMemory(pin.data(), static_cast<unsigned long>(pin.size()));
    if (status != 0)
        return status;
    CAPDUCommand command(0x00, 0x2C, 0x00, 0x01, kUnblockBlock, block);
    command.SetCmdName("RESET RETRY COUNTER");
    CUtils::SecureZeroMemory(block, sizeof(block));
    CAPDUResponse data;
    CAPDUResponse answer;
    if (!typed)
    {
        status = reader->transmitAPDU(command, data, answer, 0x00, false, true);
    }
    else
    {
        unsigned int adminTries = kTriesUnknown;
        // The result is ignored: if the query fails, 0xFF goes into the record as an unknown
        // count.
        isPinVerified(L"admin", &adminTries);
        _PIN_DESCRIPTION record;
        CPinEntryCalls::describe(record, L"user", kPinBlock, kMinPin, kPinCoding, card, kPad);
        // The reader puts the typed PIN after the 16-byte reset code.
        record.newPinMaxLength = kResetCodeOffset;
        record.triesLeft = adminTries;
        status = CPinEntryCalls::unblockPIN(card->getSpecificReaderMethod(), record, command, reader, data,
                                            answer);
    }
    // The command carried the reset code and perhaps the PIN, so it is wiped before the status is
    // evaluated.
    CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
    if (status != 0)
        return status;
    if (answer.GetStatus() == 0x6985)
    {
        // Taken as done only when the user PIN is not blocked after it.
        unsigned int tries = 0;
        return isPinVerified(L"user", &tries) == SCARD_W_CHV_BLOCKED ? SCARD_W_CHV_BLOCKED : 0;
    }
    return card->analyseSW(answer);
}
