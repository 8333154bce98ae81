// The PIN state query and the retry-counter reset of the Sorvan V3 profile.
#include <string>

#include "CSorvanV3Module.h"
#include "CardModule/CPinEntryCalls.h"
#include "IReader.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "Perso/CSorvanV3PersonalisationDesc.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"

namespace
{

// Asks the card for the state of a PIN and resets a PIN's retry counter with a new value.
// isPinVerified sends a VERIFY without data and turns the status word into a result and a tries
// count. unlockPin verifies an unblocking PIN if one is given, then builds a RESET RETRY COUNTER
// either around the caller's new PIN or around a placeholder for entry at the reader. Both use the
// module's shared command builder, so they set its class byte before building a command. Copies of
// the new PIN made on the way are overwritten as soon as they have served.
const unsigned char kGetResponseOwnClass = 0x60;
const int kAnswerCapacity = 258;
// All bits set, so it cannot be confused with a real count, which is 0 to 15 here.
const unsigned int kTriesUnknown = 0xFFFFFFFF;

void wipe(CBuffer& buffer)
{
    // The bytes are overwritten first, because after SetLength(0) the length would no longer cover
    // them.
    CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
    buffer.SetLength(0);
}

} // namespace

unsigned int CSorvanV3PersonalisationDesc::isPinVerified(const wchar_t* pinName, unsigned int* triesLeft)
{
    CP15AuthenticationPwdObject* pin = pinName != nullptr ? getAuthenticationPwdObject(pinName) : nullptr;
    if (pin == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CISOCmdBuilder* builder = m_module != nullptr ? m_module->getApduBuilder() : nullptr;
    IReader* reader = m_module != nullptr ? m_module->getReader() : nullptr;
    if (builder == nullptr || reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    builder->SetDefaultClassId(0x00);
    // The interindustry text form: P2 masked with 1F, no data, never wrapped.
    const CString none;
    // A VERIFY without data only asks for the state and does not use up a try.
    CAPDUCommand verify = builder->Verify(false, static_cast<unsigned char>(pin->GetP15PinReference()), none);
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    CAPDUResponse status;
    const unsigned int sent = reader->transmitAPDU(verify, answer, status, kGetResponseOwnClass, false, true);
    // If the transmission fails there is no status word to read, so triesLeft keeps the caller's
    // value.
    if (sent != 0)
        return sent;
    const unsigned int result = m_module->analyseSW(status);
    // The low four bits of SW2 hold the count: 63C2 gives 2. A 9000 carries no counter, so a
    // verified PIN reports kTriesUnknown.
    if (triesLeft != nullptr)
    {
        // A blocked PIN has no tries left, whatever its status word.
        if (result == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
            *triesLeft = 0;
        else if (status.GetStatus() != SW_9000 && status.GetSW1() == 0x63)
            *triesLeft = status.GetSW2() & 0x0F;
        else
            *triesLeft = kTriesUnknown;
    }
    return result;
}

unsigned int CSorvanV3PersonalisationDesc::unlockPin(PinHolder* unblockCode, unsigned int unblockLength,
                                                     PinHolder* newPin, unsigned int newLength,
                                                     unsigned int kind)
{
    if (m_module == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CP15AuthenticationPwdObject* pin = getAuthenticationPwdObject(kind == 1 ? L"signature" : L"user");
    if (pin == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    // The unblocking PIN proves itself against the administrator PIN first;
    // without that proof no RESET RETRY COUNTER goes out.
    if (unblockCode != nullptr && unblockLength > 0)
    {
        const unsigned int proved =
            m_module->verifyPinObject(getAuthenticationPwdObject(L"admin"), unblockCode, unblockLength);
        if (proved != 0)
            return proved;
    }
    // The record describes the PIN to the reader and is used only when the new PIN is entered
    // there.
    _PIN_DESCRIPTION record;
    m_module->describePin(record, L"user", pin);
    m_module->setPinDescActive(pin);
    if (m_module->smRequiredWithoutKeys(pin))
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CISOCmdBuilder* builder = m_module->getApduBuilder();
    IReader* reader = m_module->getReader();
    if (builder == nullptr || reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    builder->SetDefaultClassId(0x00);

    // Decides the path for the rest of the method: a PIN from the caller is formatted and sent
    // here, while a missing or empty one is entered at the reader.
    const bool given = newPin != nullptr && newLength > 0;
    CBuffer block(0);
    if (given)
    {
        // The PIN is padded into its block first, and the finished block is enciphered only under
        // active secure messaging. A failure of either step wipes the block, which may already
        // hold the PIN.
        unsigned int result = formatPinBlock(newPin, newLength, block, pin);
        if (result == 0 && m_module->isSMActivated())
            result = m_module->encipherUnderDek(block);
        if (result != 0)
        {
            wipe(block);
            return result;
        }
    }
    else
    {
        // The placeholder consists of pad characters at the length the card expects: a PIN padded
        // to 8 gets 8 of them. Without padding the PIN's own length is used, and the record's
        // maximum is set to match.
        const int length = pin->needsPadding() ? pin->getPinPaddedLength() : pin->getLength();
        if (!pin->needsPadding())
            record.maxLength = pin->getLength();
        block.SetBuffer(length, pin->getPadChar());
    }
    // The DEK's INITIALIZE UPDATE may have left class 80.
    builder->SetDefaultClassId(0x00);
    CString text =
        CUtils::HexToString(block.GetLPBYTE(), static_cast<unsigned short>(block.GetLength()), false);
    // The hex text now carries the block's content, so the binary copy can go.
    wipe(block);
    // P1 02: new reference data only.
    CAPDUCommand reset =
        builder->ResetRetryCounter(0x02, static_cast<unsigned char>(pin->GetP15PinReference()), text);
    // The text is a further copy of the PIN, no longer needed once the command is built. The cast
    // allows it to be overwritten in place.
    CUtils::SecureZeroMemory(const_cast<char*>(static_cast<const char*>(text)),
                             static_cast<unsigned long>(text.GetLength()));

    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    CAPDUResponse status;
    unsigned int result = 0;
    if (given)
    {
        result = reader->transmitSecureAPDU(m_module, reset, answer, status, kGetResponseOwnClass, 0, 0);
    }
    else
    {
        unsigned int adminTries = kTriesUnknown;
        isPinVerified(L"admin", &adminTries);
        result = CPinEntryCalls::unblockPIN(m_module->getSpecificReaderMethod(), record, reset, reader,
                                            answer, status);
    }
    // The command holds the PIN block too, so it is wiped before the result is examined, which
    // covers a failed transmission as well.
    CUtils::SecureZeroMemory(reset.GetLPBYTE(), static_cast<unsigned long>(reset.GetLength()));
    if (result != 0)
        return result;
    if (status.GetStatus() == SW_6985)
    {
        VELKA_LOGGER->writeLogs(SEV_WARNING, "SorvanV3: RESET RETRY COUNTER answered 6985, taken as done");
        return 0;
    }
    return m_module->analyseSW(status);
}
