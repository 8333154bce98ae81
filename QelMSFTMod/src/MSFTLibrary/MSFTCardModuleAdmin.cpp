// PIN change and reset, the administrator's authentication, card challenges
// and the PIN policy.
#include "MSFTLibrary/MSFTCardModule.h"

#include "CReaderTransaction.h"
#include "CardModule/CPinEntryCalls.h"
#include "CardModule/ModuleHelpers.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "MSFTLibrary/MSFTPersonalisationDesc.h"
#include "Objects/CCryptoObject.h"
#include "PersoDef/CPinPolicy.h"
#include "Toolbox/CInstallPaths.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"

#include <cstring>
#include <cwchar>

namespace
{

// Size of one PIN field in the change command and of the binary response in authenticateChallenge.
// Shorter values are filled up with FF.
const unsigned int kBlockLength = 8;
const unsigned int kChallengeLength = 8;
// Algorithm and key reference for the administrator's challenge. A caller that asks getChallenge
// for a challenge to be answered through authenticateChallenge has to pass this same pair, because
// the answer is sent with it.
const unsigned char kAdminAlgorithm = 0x03;
const unsigned char kAdminKey = 0x9B;
// This value and the next are PKCS #11 return codes, while the other failures here are mostly
// SCARD codes, so callers must expect both families.
const unsigned int kPinLenRange = 0xA2;
const unsigned int kFunctionNotSupported = 0x54;

// A null name matches nothing, and the comparison is case-sensitive.
bool named(const wchar_t* name, const wchar_t* expected)
{
    return name != nullptr && std::wcscmp(name, expected) == 0;
}

// The PIN bytes followed by FF up to the block.
void padInto(unsigned char* block, const CharArray& pin)
{
    // The fill comes first and the PIN overlays it, so 123456 becomes 31 32 33 34 35 36 FF FF.
    // Bytes past the eighth are dropped, and an empty PIN leaves the whole block at FF.
    std::memset(block, 0xFF, kBlockLength);
    if (!pin.empty())
        std::memcpy(block, pin.data(), pin.size() < kBlockLength ? pin.size() : kBlockLength);
}

} // namespace

// Checks the lengths and the policy before it touches the card, then sends old and new PIN in one
// command. An old PIN passed in goes out directly; without one the PINs are entered through the
// reader by CPinEntryCalls::changePIN. Only mode 2 with the name "user" reaches the card, so a
// result of 0 alone does not prove that a PIN was changed.
unsigned int MSFTCardModule::changeAuthenticator(const wchar_t* name, PinHolder* oldPin,
                                                 unsigned int oldLength, PinHolder* newPin,
                                                 unsigned int newLength, unsigned int reserved,
                                                 unsigned int mode, unsigned int*)
{
    const bool admin = named(name, L"admin");
    const unsigned int minLength = admin ? getSoPinMinLength() : getPinMinLength();
    const unsigned int maxLength = admin ? getSoPinMaxLength() : getPinMaxLength();
    const unsigned int coding = admin ? getSoPinCoding() : getPinCoding();
    // Both descriptions are used only by the reader entry branch further down; they carry the same
    // limits and coding.
    _PIN_DESCRIPTION current;
    _PIN_DESCRIPTION fresh;
    CPinEntryCalls::describe(current, nullptr, maxLength, minLength, coding, this, 0xFF);
    CPinEntryCalls::describe(fresh, nullptr, maxLength, minLength, coding, this, 0xFF);
    fresh.newPinMaxLength = maxLength;
    if (reserved != 0)
        return SCARD_E_INVALID_PARAMETER;
    // An old length of 0 is let through because it selects entry on the reader instead of a PIN
    // from the caller.
    if (oldLength != 0 && (oldLength < minLength || oldLength > maxLength))
        return SCARD_W_WRONG_CHV;
    // A new PIN must fit its 8-byte block.
    if (newLength < minLength || newLength > maxLength)
        return kPinLenRange;
    CharArray freshBytes = pinBytes(newPin, newLength);
    // Without a loaded policy only the length limits apply; readPINPolicy is what fills
    // m_msftPinPolicy.
    if (m_msftPinPolicy != nullptr && !m_msftPinPolicy->validatePin(freshBytes.data(), newLength))
        return SCARD_W_WRONG_CHV;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    // Other modes end here with success after the checks alone, with no card traffic.
    if (mode != 2)
        return 0;
    // The administrator value is changed by the card's own tools only.
    if (admin)
        return kFunctionNotSupported;
    if (!named(name, L"user"))
        return 0;
    CReaderTransaction transaction(m_reader);
    transaction.begin();
    CharArray currentBytes = pinBytes(oldPin, oldLength);
    // Old PIN first, new PIN second, eight bytes each. Changing 123456 to 87654321 gives 31..36 FF
    // FF followed by 38 37 36 35 34 33 32 31.
    unsigned char blocks[2 * kBlockLength];
    padInto(blocks, currentBytes);
    padInto(blocks + kBlockLength, freshBytes);
    m_builder.SetDefaultClassId(0x00);
    setBioAuthenticated(0);
    CString hex = CUtils::HexToString(blocks, sizeof(blocks), false);
    CAPDUCommand change =
        m_builder.ChangeReferenceDataCommand(0x00, static_cast<unsigned char>(getPINReferenceID(true)), hex);
    // The hex text holds both PINs in readable form, so it is wiped once the command has been
    // built from it.
    wipeText(hex);
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result = 0;
    if (!currentBytes.empty())
    {
        result = m_reader->transmitSecureAPDU(this, change, response, status, 0, 0, 0);
    }
    else
    {
        isPinVerified(name, nullptr);
        // The count of 5 takes in the terminating null after the four letters.
        std::wcsncpy(current.name, L"user", 5);
        unsigned char typed[kBlockLength];
        std::memset(typed, 0xFF, sizeof(typed));
        unsigned int typedLength = sizeof(typed);
        result = CPinEntryCalls::changePIN(getSpecificReaderMethod(), current, fresh, typed, typedLength,
                                           m_reader, change, status);
        CUtils::SecureZeroMemory(typed, sizeof(typed));
    }
    // A result of 0 so far only means that the exchange went through; the card's verdict is in the
    // status words.
    if (result == 0)
        result = analyseSW(status);
    if (result == 0)
    {
        setAuthenticated(1);
        // The old entry goes first, so the cache cannot keep a PIN the card no longer accepts. If
        // the caller supplied no new PIN bytes, nothing is put in its place.
        m_pinCache.remove(CString(name));
        if (!freshBytes.empty())
            m_pinCache.add(CString(name), freshBytes.data(), static_cast<unsigned int>(freshBytes.size()));
    }
    transaction.end();
    CUtils::SecureZeroMemory(blocks, sizeof(blocks));
    return result;
}

// Sets the user PIN by one of two routes, chosen by the token flag. No administrator value is
// passed on either route, so a caller such as cleanToken authenticates beforehand.
unsigned int MSFTCardModule::initializePin(const wchar_t* name, PinHolder* pin, unsigned int length)
{
    if (m_reader == nullptr || m_msftPersoDesc == nullptr)
        return SCARD_E_UNEXPECTED;
    const bool initialised = (m_tokenInfo.flags & CKF_USER_PIN_INITIALIZED) != 0;
    // The range is checked only for a PIN that is already initialised, and a length of 0 skips the
    // check.
    if (initialised && length != 0 && (length < getPinMinLength() || length > getPinMaxLength()))
        return kPinLenRange;
    CReaderTransaction transaction(m_reader);
    transaction.begin();
    // unlockPin gets a null first PIN with length 0, and the name is not used on this route.
    if (initialised)
        return m_msftPersoDesc->unlockPin(nullptr, 0, pin, length, 2);
    return m_msftPersoDesc->initializePin(name, pin, length);
}

// Authenticates the administrator, resets the user PIN to the configured value and then empties
// the card. The value returned is that of the PIN reset; the outcome of the removals is not part
// of it.
unsigned int MSFTCardModule::cleanToken(PinHolder* adminPin, unsigned int length)
{
    if (m_reader == nullptr || m_msftPersoDesc == nullptr)
        return SCARD_E_UNEXPECTED;
    // An empty setting falls back to the built-in default, so the PIN length is taken only after
    // this choice.
    CString text = VelkaSettings.getValue(CLEAN_TOKEN_PIN);
    if (text.GetLength() == 0)
        text = CLEAN_TOKEN_PIN.textDefault;
    const unsigned int pinLength = static_cast<unsigned int>(text.GetLength());
    PinHolder pin(static_cast<const char*>(text), pinLength);
    CUtils::SecureZeroMemory(text.GetBuffer(), static_cast<unsigned long>(pinLength));

    // This comes before any change, so a wrong administrator value leaves objects and user PIN as
    // they were. The null argument means the remaining tries are not wanted.
    const unsigned int authenticated = authenticateChallenge(adminPin, length, nullptr);
    if (authenticated != 0)
        return authenticated;
    CReaderTransaction transaction(m_reader);
    transaction.begin();
    // A failed reset is reported; the card is emptied all the same.
    const unsigned int result = initializePin(L"user", &pin, pinLength);
    CLogicalCardView* view = getLogicalCardView();
    if (view != nullptr)
    {
        // The loop walks the view's own list, so the view may be emptied only after each object
        // has been handed to removeObject.
        for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
            m_msftPersoDesc->removeObject(object);
        view->removeAllContainer();
        view->removeAllObject();
    }
    m_msftPersoDesc->cleanToken(&pin, pinLength);
    transaction.end();
    return result;
}

unsigned int MSFTCardModule::unblockPin(const wchar_t*, PinHolder*, unsigned int, PinHolder*, unsigned int,
                                        unsigned int, unsigned int)
{
    // Not this card's way: the administrator resets the PIN (initializePin).
    return kFunctionNotSupported;
}

// This overload leaves its arguments untouched and reports an error; the one that takes an
// algorithm and a key does the work.
unsigned int MSFTCardModule::getChallenge(PinHolder*, unsigned int*)
{
    return SCARD_E_UNEXPECTED;
}

// Sends a dynamic authentication template with an empty tag 81, which asks the card to fill in a
// challenge. Both output pointers may be null.
unsigned int MSFTCardModule::getChallenge(unsigned char p1, unsigned char p2, PinHolder* challenge,
                                          unsigned int* length)
{
    // Cleared first, so that each failure path reports a length of 0.
    if (length != nullptr)
        *length = 0;
    m_builder.SetDefaultClassId(0x00);
    CBuffer data;
    const unsigned int status =
        exchange(m_builder.GeneralAuthenticateCommand(p1, p2, CString("7C028100"), 0), &data);
    if (status != 0)
        return status;
    // 7C L 81 08 and the eight bytes.
    const unsigned char* bytes = data.GetLPBYTE();
    // The length test stands first because the byte tests index into the answer. The shortest
    // accepted answer is 12 bytes: 7C 0A 81 08 and the eight challenge bytes.
    if (data.GetLength() < static_cast<int>(4 + kChallengeLength) || bytes[0] != 0x7C || bytes[2] != 0x81 ||
        bytes[3] != kChallengeLength)
        return SCARD_E_UNEXPECTED;
    if (challenge != nullptr)
        challenge->UpdatePin(data.GetLPBYTE() + 4, kChallengeLength);
    if (length != nullptr)
        *length = kChallengeLength;
    return 0;
}

// Builds random data from card challenges, one exchange for up to eight bytes. A length of 20
// takes three rounds of 8, 8 and 4 bytes. On failure the buffer may be partly filled, and a length
// of 0 succeeds without using the card.
unsigned int MSFTCardModule::_generateRandom(unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr && length > 0)
        return SCARD_E_INVALID_PARAMETER;
    unsigned int filled = 0;
    while (filled < length)
    {
        PinHolder challenge;
        unsigned int got = 0;
        const unsigned int status = getChallenge(kAdminAlgorithm, kAdminKey, &challenge, &got);
        if (status != 0)
            return status;
        CharArray bytes = pinBytes(&challenge, got);
        const unsigned int take =
            length - filled < bytes.size() ? length - filled : static_cast<unsigned int>(bytes.size());
        // An empty challenge would add nothing and keep the loop running forever.
        if (take == 0)
            return SCARD_E_UNEXPECTED;
        std::memcpy(buffer + filled, bytes.data(), take);
        filled += take;
    }
    return 0;
}

// Takes the response as hex text, turns it into eight bytes and sends them to the card. The early
// returns leave tries unwritten.
unsigned int MSFTCardModule::authenticateChallenge(PinHolder* response, unsigned int length,
                                                   unsigned int* tries)
{
    // The SO PIN limits count bytes and the response has two hex digits per byte, hence the
    // doubling.
    if (length < 2 * getSoPinMinLength() || length > 2 * getSoPinMaxLength())
        return SCARD_W_WRONG_CHV;
    if (m_reader == nullptr)
        return SCARD_E_NO_SMARTCARD;
    unsigned char block[kBlockLength];
    std::memset(block, 0xFF, sizeof(block));
    CharArray text = pinBytes(response, length);
    // Each pair of digits makes one byte: '4' and 'F' give (4 << 4) | 15 = 0x4F. An odd last digit
    // is ignored, and digits past the sixteenth are not used.
    for (size_t i = 0; i + 1 < text.size() && i / 2 < kBlockLength; i += 2)
    {
        const int high = cvthex(static_cast<char>(text[i]));
        const int low = cvthex(static_cast<char>(text[i + 1]));
        // A character that is not a hex digit is reported like a wrong value, without using up a
        // try on the card.
        if (high < 0 || low < 0)
        {
            CUtils::SecureZeroMemory(block, sizeof(block));
            return SCARD_W_WRONG_CHV;
        }
        block[i / 2] = static_cast<unsigned char>((high << 4) | low);
    }
    CAPDUCommand command = m_builder.AuthenticateChallenge(kAdminAlgorithm, kAdminKey, block);
    CUtils::SecureZeroMemory(block, sizeof(block));
    CAPDUResponse answer;
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, answer, status, 0, false, true);
    if (result == 0)
        result = analyseSW(status);
    // For a wrong value the count is the low digit of the status word, so 63C2 gives 2. Success
    // and a blocked PIN both give 0, so tries has to be read together with the result; 0xFFFFFFFF
    // means the count is unknown.
    if (tries != nullptr)
    {
        if (result == 0)
            *tries = 0;
        else if (result == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
            *tries = 0;
        else if (result == static_cast<unsigned int>(SCARD_W_WRONG_CHV))
            *tries = static_cast<unsigned int>(status.GetStatus()) & 0x0F;
        else
            *tries = 0xFFFFFFFF;
    }
    // The access condition is raised only after the card has accepted the response.
    if (result == 0)
        setCurAccessCondition(AccessCondition(6));
    return result;
}

// Loads the policy once and keeps it for later calls. The card object comes first, then the
// installed policy file is merged in, and the timeout is read last.
unsigned int MSFTCardModule::readPINPolicy()
{
    if (m_msftPinPolicy != nullptr)
        return 0;
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "===> readPINPolicy\r\n");
    CBuffer object;
    const unsigned int status = readDataObject(0xFD0000, object);
    // An object of two bytes or fewer leaves the policy null although the status is 0; the next
    // call then tries again.
    if (status == 0 && object.GetLength() > 2)
    {
        m_msftPinPolicy = CPinPolicy::getInstance(object.GetLPBYTE() + 2,
                                                  static_cast<unsigned int>(object.GetLength() - 2));
        if (m_msftPinPolicy != nullptr)
        {
            const CString policyFile = CInstallPaths::getInstallFile(CInstallPaths::kP15PinPolicyFileName);
            CPinPolicy* filePolicy = CPinPolicy::getInstance(static_cast<const char*>(policyFile));
            if (filePolicy != nullptr)
            {
                // The file policy is deleted straight after the merge, so mergeWith must not keep
                // a pointer into it.
                m_msftPinPolicy->mergeWith(filePolicy);
                delete filePolicy;
            }
            const CString settings = CInstallPaths::getInstallFile(CInstallPaths::kMiddlewareConfFileName);
            m_msftPinPolicy->readTimeout(static_cast<const char*>(settings));
        }
    }
    VELKA_LOGGER->writeLogs(SEV_DEBUG, "<=== readPINPolicy (dwStatus: 0x%08X)\r\n", status);
    return status;
}
