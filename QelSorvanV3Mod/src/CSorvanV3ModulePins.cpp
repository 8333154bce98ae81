// The PIN operations of CSorvanV3Module: change (typed or on the reader's
// PIN pad), unblock, the verified-state reset and the challenge pair.
#include <cstring>
#include <string>

#include "CReaderTransaction.h"
#include "CSorvanV3Module.h"
#include "CardModule/CPinEntryCalls.h"
#include "IReader.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/Win32Status.h"

namespace
{

const unsigned char kGetResponseOwnClass = 0x60;
const int kAnswerCapacity = 258;
// This limits the typed PINs and also sizes the buffers in both PIN change methods. They must stay
// the same size, because one method copies up to this many bytes into the other's array.
const unsigned int kMaxTypedPin = 64;
// The card is asked for this many bytes whatever the caller wants, and a caller may not want more.
const unsigned int kChallengeLength = 8;

// The bytes are zeroed before the length is cut, because the length tells how much to zero.
void wipe(CBuffer& buffer)
{
    CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
    buffer.SetLength(0);
}

// Unlike the buffer version this keeps the length, so a wiped command is a run of zeros and must
// not be sent again.
void wipe(CAPDUCommand& command)
{
    CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
}

} // namespace

// Returns null without a profile or a name, so callers must check the result before using it.
CP15AuthenticationPwdObject* CSorvanV3Module::pinObject(const wchar_t* name)
{
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    if (profile == nullptr || name == nullptr)
        return nullptr;
    return profile->getAuthenticationPwdObject(name);
}

// The check comes before the base class sees the PIN. A name without a PIN object passes it,
// because smRequiredWithoutKeys answers false for null, and the base class then decides.
unsigned int CSorvanV3Module::authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int pinLength,
                                              unsigned int* tries)
{
    // A PIN that travels under secure messaging never goes in clear.
    if (smRequiredWithoutKeys(pinObject(name)))
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return IP15CardModule::authenticatePin(name, pin, pinLength, tries);
}

unsigned int CSorvanV3Module::_reAuthenticate(bool silent, VirtualSlotMode mode)
{
    // Modes 0 and 1 are checked against the user PIN, modes from 2 on against the signature PIN.
    // The check is skipped while nobody is logged in.
    if (isAuthenticate() && smRequiredWithoutKeys(pinObject(mode >= 2 ? L"signature" : L"user")))
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    return IP15CardModule::_reAuthenticate(silent, mode);
}

// Formats the PIN into a block, sends VERIFY and turns the outcome into one result: a transport
// error is returned as it is, and the status word is judged only when the exchange itself worked.
unsigned int CSorvanV3Module::verifyPinObject(CP15AuthenticationPwdObject* pin, PinHolder* value,
                                              unsigned int length)
{
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    if (pin == nullptr || profile == nullptr || m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (smRequiredWithoutKeys(pin))
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CBuffer block(0);
    if (const unsigned int formatted = profile->formatPinBlock(value, length, block, pin); formatted != 0)
    {
        // A formatting that failed halfway may already have put PIN bytes into the block.
        wipe(block);
        return formatted;
    }
    // This must come before sending: isSMActivated looks at the active PIN's description to decide
    // whether secure messaging applies.
    setPinDescActive(pin);
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CAPDUCommand verify =
        m_sorvanBuilder.Verify(false, static_cast<unsigned char>(pin->GetP15PinReference()),
                               block.GetLPBYTE(), static_cast<unsigned short>(block.GetLength()));
    // The command has to hold its own copy of the PIN block by now, since the block is zeroed
    // before the command is sent.
    wipe(block);
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    CAPDUResponse status;
    unsigned int result =
        m_reader->transmitSecureAPDU(this, verify, answer, status, kGetResponseOwnClass, 0, 0);
    // Wiped before the result is looked at, so a failed transmission clears the PIN bytes too.
    wipe(verify);
    if (result == 0)
        result = analyseSW(status);
    return result;
}

// The name is resolved to the card's own PIN reference. An unknown name ends with
// SCARD_E_INVALID_PARAMETER before anything is sent.
unsigned int CSorvanV3Module::deauthenticate(const wchar_t* name, unsigned int)
{
    CP15AuthenticationPwdObject* pin = pinObject(name);
    if (pin == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CAPDUCommand reset =
        m_sorvanBuilder.ResetVerificationFlag(static_cast<unsigned char>(pin->GetP15PinReference()));
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    return exchange(reset, answer);
}

// Changes the PIN either from the two values passed in or through the reader's PIN pad, then logs
// in again with the new PIN. On success the caller therefore gets the result of that login, not of
// the change.
unsigned int CSorvanV3Module::changeAuthenticatorPin(const wchar_t* name, PinHolder* oldPin,
                                                     unsigned int oldLength, PinHolder* newPin,
                                                     unsigned int newLength, unsigned int mode, unsigned int,
                                                     unsigned int* tries)
{
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CP15AuthenticationPwdObject* pin = pinObject(name);
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    if (pin == nullptr || profile == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    setPinDescActive(pin);
    if (mode != 0)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (smRequiredWithoutKeys(pin))
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);

    // Both PINs must be present with 1 to 64 bytes for the typed way. If either is missing, for
    // example an old PIN of 4 bytes with a new length of 0, the change goes to the reader's PIN
    // pad.
    const bool typed = oldPin != nullptr && newPin != nullptr && oldLength > 0 && newLength > 0 &&
                       oldLength <= kMaxTypedPin && newLength <= kMaxTypedPin;
    // The transaction object lives until the method returns, so the change and the login after it
    // fall into the same scope.
    CReaderTransaction transaction(m_reader);
    if (const unsigned int begun = transaction.begin(); begun != 0)
        return begun;

    unsigned int result = 0;
    CAPDUResponse status;
    PinHolder typedOnReader;
    unsigned int loginLength = newLength;
    // The login after the change uses the caller's new PIN unless the PIN pad branch hands back
    // another one.
    PinHolder* login = newPin;
    if (typed)
    {
        CBuffer oldBlock(0);
        CBuffer newBlock(0);
        result = profile->formatPinBlock(oldPin, oldLength, oldBlock, pin);
        if (result == 0)
            result = profile->formatPinBlock(newPin, newLength, newBlock, pin);
        // Just the new PIN's block is enciphered under the DEK; the old one goes into the command
        // as formatted. This has to happen before the command is built, because it replaces the
        // block's content and may change its length.
        if (result == 0 && isSMActivated())
            result = encipherUnderDek(newBlock);
        if (result != 0)
        {
            // Nothing reached the card.
            wipe(oldBlock);
            wipe(newBlock);
            return result;
        }
        // The DEK's INITIALIZE UPDATE may have left class 80.
        m_sorvanBuilder.SetDefaultClassId(0x00);
        CAPDUCommand change = m_sorvanBuilder.ChangeReferenceData(
            static_cast<unsigned char>(pin->GetP15PinReference()), oldBlock.GetLPBYTE(),
            static_cast<unsigned short>(oldBlock.GetLength()), newBlock.GetLPBYTE(),
            static_cast<unsigned short>(newBlock.GetLength()));
        // Both blocks are cleared as soon as the command carries their bytes, and the command
        // itself is cleared right after sending.
        wipe(oldBlock);
        wipe(newBlock);
        CAPDUResponse answer;
        answer.SetLength(kAnswerCapacity);
        result = m_reader->transmitSecureAPDU(this, change, answer, status, kGetResponseOwnClass, 0, 0);
        wipe(change);
        if (result == 0)
            result = analyseSW(status);
    }
    else
    {
        // Sized to kMaxTypedPin because the callee copies up to that many bytes without being told
        // the size.
        unsigned char entered[kMaxTypedPin] = {};
        unsigned int enteredLength = 0;
        result = changeAuthenticatorWithSpecificReader(name, newPin, entered, enteredLength, status);
        // A length of 0 means that no PIN came back from the reader, and the login falls back on
        // the caller's new PIN.
        if (enteredLength > 0)
        {
            typedOnReader.UpdatePin(entered, enteredLength);
            login = &typedOnReader;
            loginLength = enteredLength;
        }
        CUtils::SecureZeroMemory(entered, sizeof(entered));
    }
    // Written before the login below, which gets the same pointer and may replace the count with
    // its own. The earlier returns leave the caller's value untouched.
    if (tries != nullptr)
        *tries = triesFrom(result, status);

    // The host's login flags are dropped whether or not the change worked. After a success the
    // login with the new PIN has to establish the state again.
    m_authenticated = 0;
    m_bioAuthenticated = 0;
    if (result == 0)
        return authenticatePin(name, login, loginLength, tries);
    // A successful change has already returned above, so this is reached only after a failed one.
    if (name != nullptr && std::wstring(name) == L"admin")
        m_adminAuthenticated = 0;
    return result;
}

// Builds a CHANGE REFERENCE DATA command filled with pad characters and lets the PIN entry call
// run it on the reader. The PIN that comes back is handed over through entered, which must have
// room for kMaxTypedPin bytes.
unsigned int CSorvanV3Module::changeAuthenticatorWithSpecificReader(const wchar_t* name, PinHolder* newPin,
                                                                    unsigned char* entered,
                                                                    unsigned int& enteredLength,
                                                                    CAPDUResponse& status)
{
    enteredLength = 0;
    CP15AuthenticationPwdObject* pin = pinObject(name);
    if (pin == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    _PIN_DESCRIPTION current;
    _PIN_DESCRIPTION fresh;
    fillPinDescription(current, pin);
    fillPinDescription(fresh, pin);
    setPinName(current, name);
    setPinName(fresh, name);
    // The new PIN stands behind the current one in the command's data.
    fresh.newPinMaxLength = fresh.maxLength;

    // The placeholder fixes the layout of the command. With a padded length of 8, the data are 16
    // pad bytes, the current PIN in the first eight and the new one behind it. Without padding the
    // minimum length is used.
    const int placeholder = pin->needsPadding() ? pin->getPinPaddedLength() : pin->getMinLength();
    CBuffer block(0);
    block.SetBuffer(placeholder, pin->getPadChar());
    m_sorvanBuilder.SetDefaultClassId(0x00);
    CAPDUCommand change = m_sorvanBuilder.ChangeReferenceData(
        static_cast<unsigned char>(pin->GetP15PinReference()), block.GetLPBYTE(),
        static_cast<unsigned short>(block.GetLength()), block.GetLPBYTE(),
        static_cast<unsigned short>(block.GetLength()));

    CharArray given;
    if (newPin != nullptr)
        newPin->GetPin(given);
    unsigned char buffer[kMaxTypedPin] = {};
    // A longer PIN is cut to the buffer: of 70 bytes, 64 are copied.
    unsigned int length = static_cast<unsigned int>(std::min<size_t>(given.size(), kMaxTypedPin));
    if (length > 0)
        std::memcpy(buffer, given.data(), length);
    // The length goes in as the size of the PIN given or, without one, as the full size of the
    // buffer, and is read after the call as the number of bytes to hand back.
    if (length == 0)
        length = kMaxTypedPin;
    unsigned int result =
        CPinEntryCalls::changePIN(m_readerMethods, current, fresh, buffer, length, m_reader, change, status);
    wipe(change);
    if (result == 0)
    {
        // A reported length of 0 or above the buffer's size is not copied, and enteredLength then
        // stays 0.
        if (length > 0 && length <= kMaxTypedPin && entered != nullptr)
        {
            std::memcpy(entered, buffer, length);
            enteredLength = length;
        }
        // The status word is judged after the copy, so enteredLength can be set although the card
        // refused the change. The caller must go by the result first.
        result = analyseSW(status);
    }
    CUtils::SecureZeroMemory(buffer, sizeof(buffer));
    return result;
}

// Just two PINs can be unblocked: "user" passes 0 to the profile and "signature" passes 1. Other
// names, and null, which becomes an empty name, are rejected before the card is touched.
unsigned int CSorvanV3Module::unBlockPin(const wchar_t* name, PinHolder* unblockCode,
                                         unsigned int unblockLength, PinHolder* newPin,
                                         unsigned int newLength, unsigned int, unsigned int)
{
    const std::wstring pin = name != nullptr ? name : L"";
    unsigned int which = 0;
    if (pin == L"signature")
        which = 1;
    else if (pin != L"user")
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (m_persoDesc == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    CReaderTransaction transaction(m_reader);
    if (const unsigned int begun = transaction.begin(); begun != 0)
        return begun;
    return m_persoDesc->unlockPin(unblockCode, unblockLength, newPin, newLength, which);
}

// length is read and never written back. A caller that wants 4 bytes gets the first 4 of the 8
// requested, and a null length counts as 0.
unsigned int CSorvanV3Module::getChallenge(PinHolder* challenge, unsigned int* length)
{
    const unsigned int wanted = length != nullptr ? *length : 0;
    if (challenge == nullptr || wanted > kChallengeLength)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CReaderTransaction transaction(m_reader);
    if (const unsigned int begun = transaction.begin(); begun != 0)
        return begun;
    CAPDUCommand command = ICmdBuilder::Create(0x00, 0x84, 0x80, 0x00, 0, nullptr, kChallengeLength);
    command.SetCmdName("GET CHALLENGE");
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    unsigned int result = exchange(command, answer);
    // An answer of 6 bytes when 8 are wanted is turned into an error, so UpdatePin never reads
    // behind the bytes received.
    if (result == 0 && static_cast<unsigned int>(answer.GetLength()) < wanted)
        result = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (result == 0)
        challenge->UpdatePin(answer.GetLPBYTE(), wanted);
    wipe(answer);
    return result;
}

// Sends the caller's response to the challenge as EXTERNAL AUTHENTICATE. A zero result sets
// m_authenticated, while the biometric flag is cleared before the command goes out and stays
// cleared on failure.
unsigned int CSorvanV3Module::authenticateChallenge(PinHolder* response, unsigned int length, unsigned int*)
{
    if (response == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    CReaderTransaction transaction(m_reader);
    if (const unsigned int begun = transaction.begin(); begun != 0)
        return begun;
    CharArray bytes;
    response->GetPin(bytes);
    // The smaller of the claimed and the held length counts: 8 bytes held with a length of 24 give
    // 8, so nothing is read past the array.
    const unsigned int count = static_cast<unsigned int>(std::min<size_t>(bytes.size(), length));
    m_bioAuthenticated = 0;
    CString text = CUtils::HexToString(bytes.data(), static_cast<unsigned short>(count), false);
    m_cmdBuilder.SetDefaultClassId(0x00);
    // This text is the response again in hex, so it is zeroed once the command is built, and the
    // command is wiped after the exchange.
    CAPDUCommand external = m_cmdBuilder.ExternalAuthenticate(0x00, 0x02, text);
    CUtils::SecureZeroMemory(const_cast<char*>(static_cast<const char*>(text)),
                             static_cast<unsigned long>(text.GetLength()));
    CAPDUResponse answer;
    answer.SetLength(kAnswerCapacity);
    unsigned int result = exchange(external, answer);
    wipe(external);
    // Status 6985 is reported to the caller as a wrong PIN; other failures keep the code that
    // exchange gave them.
    if (result != 0 && answer.GetStatus() == SW_6985)
        result = static_cast<unsigned int>(SCARD_W_WRONG_CHV);
    if (result == 0)
        m_authenticated = 1;
    return result;
}
