/*
 * Presents, changes and initialises PINs on PKCS#15 smart cards, and empties a token or moves raw
 * files and random bytes when asked. Most operations follow one path: find the PIN object in the
 * profile, build a command with the shared builder, send it through the reader, then let analyseSW
 * turn the card's status word into a result. A successful login leaves its PIN in m_pinCache,
 * where re-authentication finds it when the card has lost its state. The active PIN descriptor is
 * shared state too, and has to name the PIN in question before a secure transmit. Copies of a PIN
 * are wiped as soon as the next step holds its own, so the order of those lines matters.
 */
#include "IASLibrary/IP15CardModule.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "CReaderTransaction.h"
#include "CardModule/CGlobalCache.h"
#include "CardModule/CPinObject.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/TextConversion.h"
#include "Toolbox/Win32Status.h"

namespace
{

// A GET RESPONSE class of 0x60 stands for the command's own class byte.
const unsigned char GET_RESPONSE_OWN_CLASS = 0x60;
const unsigned long SW_OK = 0x9000;
// What a "TALVO" reader module answers when it ran the VERIFY its own way.
const unsigned int TALVO_PIN_ENTERED = 0x800F;
// The user PIN a cleaned token gets when the settings name none.
const char kDefaultUserPin[] = "8426";

// A null name matches nothing, so callers may pass an optional name straight in. The comparison is
// exact, including case.
bool isName(const wchar_t* name, const wchar_t* expected)
{
    return name != nullptr && std::wcscmp(name, expected) == 0;
}

// Has to run while the buffer still owns its bytes. An empty buffer is skipped, so its pointer is
// not touched.
void wipe(CBuffer& buffer)
{
    if (buffer.GetLength() > 0)
        CUtils::SecureZeroMemory(buffer.GetLPBYTE(), static_cast<unsigned long>(buffer.GetLength()));
}

void wipe(CString& text)
{
    if (text.GetLength() > 0)
        CUtils::SecureZeroMemory(text.GetBuffer(), static_cast<unsigned long>(text.GetLength()));
}

// Room the reader module gets for the typed PIN.
unsigned int typedPinCapacity(CP15AuthenticationPwdObject* pin)
{
    // A padded PIN needs room for the whole padded block, an unpadded one only for its longest
    // value. With a padded length of 8 the result is 8; without padding and a maximum of 12 it is
    // 12.
    unsigned int capacity = pin->needsPadding() ? pin->getPinPaddedLength() : pin->getMaxLengthInByte();
    // A length of 0 becomes 1, so that the array built from it has a byte for the reader module's
    // pointer to refer to.
    return std::max(capacity, 1u);
}

} // namespace

// Expects the result that analyseSW made of the same status. For 63C2 with a wrong PIN, SW2 is
// 0xC2 and the mask leaves 2. Any other result, success included, gives TRIES_UNKNOWN, which
// callers must not take for a real count.
unsigned int IP15CardModule::triesFrom(unsigned int result, const CAPDUResponse& status)
{
    if (result == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
        return 0;
    if (result == static_cast<unsigned int>(SCARD_W_WRONG_CHV))
        return status.GetSW2() & 0x0F;
    return TRIES_UNKNOWN;
}

// The settings are read once, here. A setting changed later has no effect on a module that already
// exists.
IP15CardModule::IP15CardModule()
    : m_activePinDesc(nullptr), m_bioProtectedPath(1), m_disablePinFormatCheck(0), m_specificSerialNumber(0),
      m_ignoreCase(0)
{
    // The field is inherited, so it cannot stand in the initialiser list. It must be null until a
    // profile exists, because getP15PersoDesc casts it and the destructor deletes it.
    m_persoDesc = nullptr;
    // The sense is inverted: the setting switched on stores 0, which means no protected path for
    // biometric devices.
    m_bioProtectedPath = VelkaSettings.getBool(VelkaKeys::Pkcs11NoProtectedPathForBioDevice) ? 0 : 1;
    m_disablePinFormatCheck = VelkaSettings.getBool(VelkaKeys::PinDisablePinFormatCheck) ? 1 : 0;
    m_ignoreCase = VelkaSettings.getBool(VelkaKeys::PinIgnoreCaseSensitive) ? 1 : 0;
}

// The module owns its profile. The pointer is cleared after the delete because the base class
// destructors still run after this body and would otherwise see a dangling address.
IP15CardModule::~IP15CardModule()
{
    cMutex lock(&m_mutex);
    delete m_persoDesc;
    m_persoDesc = nullptr;
}

// Gives null both when no profile is set and when the profile is not a PKCS#15 one. Callers test
// for null before they use the result.
IP15PersonalisationDesc* IP15CardModule::getP15PersoDesc()
{
    return dynamic_cast<IP15PersonalisationDesc*>(m_persoDesc);
}

// Only the pointer is stored, and the destructor does not delete it. It must be cleared or
// replaced before the PIN object behind it goes away, as cleanToken does before it lists the card
// again.
void IP15CardModule::setPinDescActive(CP15AuthenticationPwdObject* pin)
{
    m_activePinDesc = pin;
}

// Only the four names in the list reach the reader module. Any other name, or null, leaves the
// field as an empty string.
void IP15CardModule::setPinName(_PIN_DESCRIPTION& record, const wchar_t* name)
{
    std::memset(record.name, 0, sizeof(record.name));
    if (name == nullptr)
        return;
    for (const wchar_t* known : {L"user", L"admin", L"signature", L"signature_puk"})
    {
        if (std::wcscmp(name, known) == 0)
        {
            // The size is counted in characters, not bytes, and one is held back. Together with
            // the memset above this guarantees a terminating zero.
            std::wcsncpy(record.name, known, sizeof(record.name) / sizeof(record.name[0]) - 1);
            return;
        }
    }
}

// Clears the whole record first, the name included, so setPinName has to come after this call. The
// same goes for a known number of tries, which would be reset to TRIES_UNKNOWN.
void IP15CardModule::fillPinDescription(_PIN_DESCRIPTION& record, CP15AuthenticationPwdObject* pin)
{
    std::memset(&record, 0, sizeof(record));
    record.newPinMaxLength = 0;
    record.maxLength = pin->needsPadding() ? pin->getPinPaddedLength() : pin->getMaxLength();
    record.minLength = pin->getMinLength();
    unsigned int coding = 0;
    CUtils::SetPinCoding(coding, pin->getPwdType());
    record.coding = coding;
    record.triesLeft = TRIES_UNKNOWN;
    // The cast to ICardModuleBase comes before the conversion to an integer because a base part
    // may lie at another address than the object itself. Whoever turns the number back into a
    // pointer must use that same type.
    record.module = reinterpret_cast<uint64_t>(static_cast<ICardModuleBase*>(this));
    record.noPadding = pin->needsPadding() ? 0 : 1;
    record.padChar = pin->getPadChar();
    record.caseSensitive = pin->isCaseSenstive() ? 1 : 0;
}

unsigned int IP15CardModule::verifyBiometric()
{
    // No biometric helper in this build: the library counts as not loaded.
    return E_FAIL;
}

// Also proves that the profile and the PIN object exist, since it returns false when either is
// absent. The front ends below rely on this when they use the profile without a null test of their
// own.
bool IP15CardModule::isValidPinLength(const wchar_t* name, PinHolder* pin)
{
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    if (profile == nullptr || pin == nullptr)
        return false;
    CP15AuthenticationPwdObject* descriptor = profile->getAuthenticationPwdObject(name);
    if (descriptor == nullptr)
        return false;
    CharArray bytes;
    pin->GetPin(bytes);
    int characters = 0;
    // With no output buffer the call only returns the number of characters needed. A PIN of four
    // characters, one of them an accented letter of two bytes, has five bytes but counts as 4. An
    // empty PIN is not passed on, as the function rejects a length of 0, and counts as 0.
    if (!bytes.empty())
        characters = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<int>(bytes.size()), nullptr, 0);
    return characters >= static_cast<int>(descriptor->getMinLength()) &&
           characters <= static_cast<int>(descriptor->getMaxLength());
}

// The block has the PIN's stored length and holds nothing but pad characters: a length of 8 with
// pad character 0xFF gives eight bytes of FF.
CAPDUCommand IP15CardModule::padFilledVerify(CISOCmdBuilder& builder, CP15AuthenticationPwdObject* pin)
{
    std::vector<unsigned char> block(pin->getLength(), pin->getPadChar());
    return builder.Verify(pin->isLocal(), static_cast<unsigned char>(pin->GetP15PinReference()), block.data(),
                          static_cast<unsigned short>(block.size()));
}

// Reports on three levels that the caller has to check in turn. The return value says whether the
// reader module could be asked at all, readerResult is what the module answered, and status is
// what the card answered.
unsigned int IP15CardModule::verifyOnReader(CP15AuthenticationPwdObject* pin, CAPDUCommand& command,
                                            _PIN_DESCRIPTION& record, CharArray& typed, CAPDUResponse& status,
                                            unsigned int& readerResult)
{
    _SPECIFICREADERMETHOD* methods = getSpecificReaderMethod();
    if (methods == nullptr || methods->authenticatePIN == nullptr)
        return ERROR_NOT_SUPPORTED;
    CharArray buffer(typedPinCapacity(pin));
    unsigned int typedLength = 0;
    readerResult =
        methods->authenticatePIN(&record, buffer.data(), &typedLength, m_reader, &command, &status);
    // A reader module never gets to name more bytes than it was given.
    typedLength = std::min<unsigned int>(typedLength, static_cast<unsigned int>(buffer.size()));
    typed.assign(buffer.begin(), buffer.begin() + typedLength);
    return 0;
}

// Logs in with a given PIN, or without one by biometric match or entry on the reader. Returns that
// come before the command is sent leave *tries untouched, so the caller should set it beforehand.
unsigned int IP15CardModule::authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int pinLength,
                                             unsigned int* tries)
{
    cMutex lock(&m_mutex);
    CISOCmdBuilder* builder = getApduBuilder();
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    // A copy is taken because the name may be replaced by the fallback below. A null name becomes
    // an empty one and is looked up like any other.
    std::wstring pinName = name != nullptr ? name : L"";
    CCryptoObject* object = nullptr;
    CP15AuthenticationPwdObject* descriptor =
        profile != nullptr ? profile->getAuthenticationPwdObject(pinName.c_str(), &object) : nullptr;
    if (descriptor == nullptr && pinName == L"signature_puk")
    {
        // A card without its own signature PUK unblocks with the administrator PIN.
        pinName = L"admin";
        descriptor = profile->getAuthenticationPwdObject(pinName.c_str(), &object);
    }
    if (descriptor == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    setPinDescActive(descriptor);
    // The length is checked before anything is sent, so a PIN that cannot fit costs the user no
    // try on the card.
    if (pin != nullptr && !isValidPinLength(pinName.c_str(), pin))
        return CKR_PIN_LEN_RANGE;
    if (builder == nullptr || m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);

    _PIN_DESCRIPTION record;
    fillPinDescription(record, descriptor);
    CReaderTransaction transaction(m_reader);
    if (unsigned int status = transaction.begin(); status != 0)
        return status;

    // A PIN that belongs to an application other than the default one is presented inside it. The
    // application is therefore selected before the VERIFY, and the profile is told that the
    // selection has changed.
    if (object != nullptr && object->getAdfType() != ADF_DEFAULT)
    {
        CString aid = profile->getAdfAid(object->getAdfType());
        if (aid.GetLength() > 0)
        {
            unsigned int status = _selectDF(aid);
            if (status != 0)
                return status;
            profile->setAdfQualifiedSelected(true);
        }
    }
    builder->SetDefaultClassId(0x00);

    const bool given = pin != nullptr && pinLength != 0;
    CBuffer block;
    if (given)
    {
        unsigned int status = profile->formatPinBlock(pin, pinLength, block, descriptor);
        if (status != 0)
        {
            // A format step that failed halfway may have left part of the PIN in the block.
            wipe(block);
            return status;
        }
    }
    else
    {
        // Asks for the PIN's state before the user is bothered, and fills in the tries left for
        // the record that goes to the reader module.
        unsigned int status = isPinVerified(pinName.c_str(), &record.triesLeft);
        if (status == static_cast<unsigned int>(SCARD_E_UNEXPECTED) &&
            !m_reader->useProtectedAuthenticationPath())
        {
            // The card lost its state: start again from the root.
            transaction.end();
            // The status is rebuilt outside the transaction, and a new one is begun before the
            // card is asked again. This is tried once: the same error a second time ends the
            // login.
            reInitCardStatus();
            if (unsigned int begun = transaction.begin(); begun != 0)
                return begun;
            status = isPinVerified(pinName.c_str(), &record.triesLeft);
            if (status == static_cast<unsigned int>(SCARD_E_UNEXPECTED))
                return status;
        }
        // A blocked PIN ends here, before the user is asked to type it. Other answers, such as a
        // PIN not yet verified, are no obstacle to the login.
        if (status == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
            return status;
        block.SetBuffer(static_cast<int>(descriptor->getLength()), descriptor->getPadChar());
    }

    setPinName(record, pinName.c_str());
    CAPDUCommand command =
        builder->Verify(descriptor->isLocal(), static_cast<unsigned char>(descriptor->GetP15PinReference()),
                        block.GetLPBYTE(), static_cast<unsigned short>(block.GetLength()));
    // This relies on the command holding its own copy of the block, because it is sent only after
    // the wipe.
    wipe(block);

    unsigned int result = 0;
    CAPDUResponse response;
    CAPDUResponse status;
    CharArray typed;
    bool biometric = false;
    if (given)
    {
        m_bioAuthenticated = 0;
        // The cached value goes before the attempt, not after it. If the card refuses the new PIN,
        // no older one is left for _reAuthenticate to send.
        m_pinCache.remove(CString(pinName.c_str()));
        result = m_reader->transmitSecureAPDU(this, command, response, status, GET_RESPONSE_OWN_CLASS, 0, 0);
        if (result == 0)
            result = analyseSW(status);
        // The error may come from the transport or from the card's status. Either way the card
        // state is rebuilt and the same command is sent once more, which is why the command is not
        // wiped until both attempts are over.
        if (result == static_cast<unsigned int>(SCARD_E_UNEXPECTED))
        {
            reInitCardStatus();
            result =
                m_reader->transmitSecureAPDU(this, command, response, status, GET_RESPONSE_OWN_CLASS, 0, 0);
            if (result == 0)
                result = analyseSW(status);
        }
    }
    else if (pinName == L"user" && isBioSupported())
    {
        biometric = true;
        result = verifyBiometric();
        if (result == 0)
            m_bioAuthenticated = 1;
    }
    else
    {
        // A failure named by the reader module goes first. The card's status word is looked at
        // only when the module reports 0.
        unsigned int readerResult = 0;
        result = verifyOnReader(descriptor, command, record, typed, status, readerResult);
        if (result == 0)
            result = readerResult != 0 ? readerResult : analyseSW(status);
    }
    CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));

    // Written after success as well as failure. A wrong PIN answered with 63C1 gives 1, a blocked
    // one gives 0, and a successful login gives TRIES_UNKNOWN.
    if (tries != nullptr)
        *tries = triesFrom(result, status);
    if (result != 0)
        return result;

    if (given)
    {
        // The PIN is cached as it was given, not as the formatted block, because _reAuthenticate
        // formats it again.
        CharArray bytes;
        pin->GetPin(bytes);
        if (!bytes.empty())
            m_pinCache.add(CString(pinName.c_str()), bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
    else if (!biometric && !typed.empty())
    {
        m_pinCache.add(CString(pinName.c_str()), typed.data(), static_cast<unsigned int>(typed.size()));
    }
    // The name tested is the one actually used. A signature_puk login that fell back to the
    // administrator PIN therefore counts as an administrator login, while the signature PIN sets
    // neither flag.
    if (pinName == L"user")
        m_authenticated = 1;
    if (pinName == L"admin")
        m_adminAuthenticated = 1;
    return 0;
}

// Restores a login in order of effort: the cached PIN first, then the biometric match or the
// reader, both of which are barred when silent is set.
unsigned int IP15CardModule::_reAuthenticate(bool silent, VirtualSlotMode mode)
{
    // Without an earlier user login there is nothing to restore, and that counts as success.
    if (!m_authenticated)
        return 0;
    m_activePinDesc = nullptr;
    const wchar_t* name = mode >= 2 ? L"signature" : L"user";
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    CP15AuthenticationPwdObject* descriptor =
        profile != nullptr ? profile->getAuthenticationPwdObject(name) : nullptr;
    // A profile without this PIN is no error either. The active PIN was cleared above and stays
    // null in that case.
    if (descriptor == nullptr)
        return 0;
    // The secure transmit asks the active PIN whether it travels under
    // secure messaging: the one verified again, never a PIN in clear that
    // the card would only accept wrapped.
    setPinDescActive(descriptor);
    CISOCmdBuilder* builder = getApduBuilder();
    if (builder == nullptr || m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    // Another command may have left the builder on a proprietary class.
    builder->SetDefaultClassId(0x00);
    const unsigned char reference = static_cast<unsigned char>(descriptor->GetP15PinReference());

    CAPDUResponse response;
    CAPDUResponse status;
    if (CPinObject* cached = m_pinCache.getPIN(CString(name)))
    {
        // The PIN passes through several copies: value, holder, block, text and command. Each
        // buffer is wiped once the next one is filled, so the length has to be read before value
        // is cleared.
        CBuffer value;
        cached->getValue(value);
        PinHolder holder(value.GetLPBYTE(), static_cast<unsigned int>(value.GetLength()));
        const unsigned int length = static_cast<unsigned int>(value.GetLength());
        wipe(value);
        CBuffer block;
        unsigned int result = profile->formatPinBlock(&holder, length, block, descriptor);
        if (result != 0)
        {
            wipe(block);
            return result;
        }
        m_bioAuthenticated = 0;
        CString text = block.GetString(0);
        wipe(block);
        CAPDUCommand command = builder->Verify(descriptor->isLocal(), reference, text);
        wipe(text);
        result = m_reader->transmitSecureAPDU(this, command, response, status, GET_RESPONSE_OWN_CLASS, 0, 0);
        CUtils::SecureZeroMemory(command.GetLPBYTE(), static_cast<unsigned long>(command.GetLength()));
        return result != 0 ? result : analyseSW(status);
    }
    // The cached PIN was the only way that needs no user, so a silent caller stops here.
    if (silent)
        return NTE_SILENT_CONTEXT;

    const CString installType = VelkaSettings.getValue(VelkaKeys::InstallTypeType);
    m_bioAuthenticated = 0;
    if (isBioSupported())
    {
        unsigned int result = verifyBiometric();
        if (result == 0)
            m_bioAuthenticated = 1;
        return result;
    }

    unsigned int ignored = 0;
    isPinVerified(name, &ignored);
    CAPDUCommand command = padFilledVerify(*builder, descriptor);
    _PIN_DESCRIPTION record;
    fillPinDescription(record, descriptor);
    record.triesLeft = TRIES_UNKNOWN;
    setPinName(record, name);
    CharArray typed;
    unsigned int readerResult = 0;
    unsigned int result = verifyOnReader(descriptor, command, record, typed, status, readerResult);
    if (result != 0)
        return result;
    if (readerResult == TALVO_PIN_ENTERED && installType.CompareNoCase("TALVO") == 0)
    {
        // That reader module says it verified the PIN without showing the
        // card's answer: the card itself must confirm the login.
        CAPDUCommand query = builder->Verify(descriptor->isLocal(), reference, nullptr, 0);
        // By ISO 7816-4 a VERIFY without data only asks for the state. It presents no PIN and uses
        // up no try.
        CAPDUResponse queryResponse;
        CAPDUResponse queryStatus;
        result =
            m_reader->transmitAPDU(query, queryResponse, queryStatus, GET_RESPONSE_OWN_CLASS, false, false);
        if (result == 0 && queryStatus.GetStatus() != SW_OK)
        {
            // Some status words other than 9000 may be mapped to 0 by analyseSW. Such an answer is
            // turned into a security violation so that it cannot pass for a confirmed login.
            result = analyseSW(queryStatus);
            if (result == 0)
                result = static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
        }
    }
    else
    {
        // With any other install type 0x800F gets no special treatment: being nonzero, it is
        // returned as a failure.
        result = readerResult != 0 ? readerResult : analyseSW(status);
    }
    if (result != 0)
        return result;
    // A reader module may keep the typed PIN to itself. Nothing is cached then, and the next
    // re-authentication has to ask the user again.
    if (!typed.empty())
        m_pinCache.add(CString(name), typed.data(), static_cast<unsigned int>(typed.size()));
    return 0;
}

// Checks what can be checked without the card, then leaves the change to changeAuthenticatorPin. A
// PIN that is null or has length 0 skips its checks and is passed on as it is.
unsigned int IP15CardModule::changeAuthenticator(const wchar_t* name, PinHolder* oldPin,
                                                 unsigned int oldLength, PinHolder* newPin,
                                                 unsigned int newLength, unsigned int retries,
                                                 unsigned int flags, unsigned int* tries)
{
    if (oldPin != nullptr && oldLength != 0 && !isValidPinLength(name, oldPin))
        return CKR_PIN_LEN_RANGE;
    if (newPin != nullptr && newLength != 0)
    {
        if (!isValidPinLength(name, newPin))
            return CKR_PIN_LEN_RANGE;
        IP15PersonalisationDesc* profile = getP15PersoDesc();
        // Only the new PIN has its value checked, as the old one is already on the card. The
        // profile can be used directly because isValidPinLength has just succeeded with it.
        if (!m_disablePinFormatCheck &&
            !profile->validatePinValue(profile->getAuthenticationPwdObject(name), newPin, newLength))
            return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    }
    return changeAuthenticatorPin(name, oldPin, oldLength, newPin, newLength, retries, flags, tries);
}

// The front end to unBlockPin, whose name differs only in the capital B. The unblock code is
// checked for length alone, the new PIN for length and, unless the setting turns it off, for its
// value.
unsigned int IP15CardModule::unblockPin(const wchar_t* name, PinHolder* unblockCode,
                                        unsigned int unblockLength, PinHolder* newPin, unsigned int newLength,
                                        unsigned int retries, unsigned int flags)
{
    if (unblockCode != nullptr && unblockLength != 0 && !isValidPinLength(name, unblockCode))
        return CKR_PIN_LEN_RANGE;
    if (newPin != nullptr && newLength != 0)
    {
        if (!isValidPinLength(name, newPin))
            return CKR_PIN_LEN_RANGE;
        IP15PersonalisationDesc* profile = getP15PersoDesc();
        if (!m_disablePinFormatCheck &&
            !profile->validatePinValue(profile->getAuthenticationPwdObject(name), newPin, newLength))
            return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    }
    return unBlockPin(name, unblockCode, unblockLength, newPin, newLength, retries, flags);
}

// Serves both the first PIN and a later reset. The token flag decides between them, so m_tokenInfo
// has to be up to date when this is called.
unsigned int IP15CardModule::initializePin(const wchar_t* name, PinHolder* pin, unsigned int length)
{
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    if (profile == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    CReaderTransaction transaction(m_reader);
    if (unsigned int status = transaction.begin(); status != 0)
        return status;
    if (pin != nullptr && length != 0)
    {
        if (!isValidPinLength(name, pin))
            return CKR_PIN_LEN_RANGE;
        if (!m_disablePinFormatCheck &&
            !profile->validatePinValue(profile->getAuthenticationPwdObject(name), pin, length))
            return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    }
    // A user PIN that already exists is reset without an unblock code. The last argument is 0 for
    // the user PIN and 1 for any other name, null included.
    if (m_tokenInfo.flags & CKF_USER_PIN_INITIALIZED)
        return profile->unlockPin(nullptr, 0, pin, length, isName(name, L"user") ? 0 : 1);
    return profile->initializePin(name, pin, length);
}

// Works in a fixed order: reset the user PIN with the SO PIN, log in with it, remove the objects,
// let the profile clean the card, then drop the cache entry and list the card afresh. A failure in
// the first two steps leaves the objects alone.
unsigned int IP15CardModule::cleanToken(PinHolder* soPin, unsigned int length)
{
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    if (profile == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);

    // The default PIN exists only as the setting's default; it is never traced.
    CString text = VelkaSettings.getValue(VelkaKeys::PinDefaultValue);
    if (text.GetLength() == 0)
        text = kDefaultUserPin;
    const unsigned int defaultLength = static_cast<unsigned int>(text.GetLength());
    // The holder must have its own copy, since the text is wiped on the next line. The length was
    // taken beforehand because it is needed again for the unlock and the login.
    PinHolder defaultPin(static_cast<const char*>(text), defaultLength);
    wipe(text);

    unsigned int status = 0;
    {
        // The inner block limits this transaction to the unlock, as authenticatePin begins one of
        // its own.
        CReaderTransaction transaction(m_reader);
        status = transaction.begin();
        if (status == 0)
            status = profile->unlockPin(soPin, length, &defaultPin, defaultLength, 0);
    }
    if (status != 0)
        return status;
    // Goes through the normal login, so it also caches the default PIN and marks the user as
    // authenticated.
    status = authenticatePin(L"user", &defaultPin, defaultLength, nullptr);
    if (status != 0)
        return status;

    if (CLogicalCardView* view = getLogicalCardView())
    {
        // The objects are collected before any is removed. getNextObject keeps its position inside
        // the view, and removing objects during the walk could disturb it.
        std::vector<CCryptoObject*> objects;
        for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
            objects.push_back(object);
        for (CCryptoObject* object : objects)
        {
            try
            {
                profile->removeObject(object);
            }
            catch (...)
            {
                // An object that cannot go stays on the card; the token is cleaned anyway.
            }
        }
        view->removeAllContainer();
        view->removeAllObject();
    }

    CReaderTransaction transaction(m_reader);
    status = transaction.begin();
    if (status == 0)
    {
        // A card the profile left half rebuilt is no clean token: its
        // failure goes back to C_InitToken, after the view is read again.
        status = profile->cleanToken(soPin, length);
        // Runs even when the profile's cleaning failed, since the card may have changed by then
        // and the cached content can no longer be relied on.
        if (CGlobalCache* cache = m_cacheStorage.getCache(); cache != nullptr && isCacheActived())
        {
            _updateCacheID();
            cache->deleteSmardCard(m_tokenInfo.serialNumber);
        }
        // The card is read again from scratch: PINs the profile kept or
        // re-read would otherwise stand twice in the view.
        if (CLogicalCardView* view = getLogicalCardView())
            view->removeAllCredential();
        // The credentials have just been taken out of the view, so the old pointer must not
        // outlive them. listObjects then builds the new ones.
        m_activePinDesc = nullptr;
        profile->listObjects(0);
    }
    return status;
}

// The value in *length is the number of bytes wanted. It is not written back, so a shorter answer
// shows only in the holder.
unsigned int IP15CardModule::getChallenge(PinHolder* challenge, unsigned int* length)
{
    CISOCmdBuilder* builder = getApduBuilder();
    if (challenge == nullptr || length == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    if (builder == nullptr || m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    builder->SetDefaultClassId(0x00);
    CReaderTransaction transaction(m_reader);
    if (unsigned int status = transaction.begin(); status != 0)
        return status;
    CAPDUCommand command = builder->GetChallenge(static_cast<unsigned short>(*length));
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result =
        m_reader->transmitAPDU(command, response, status, GET_RESPONSE_OWN_CLASS, false, false);
    if (result == 0)
        result = analyseSW(status);
    if (result == 0)
    {
        // A negative length counts as 0, and the smaller of the two lengths is copied. With 8
        // bytes wanted and 6 received, 6 are taken and nothing is read past the response.
        const unsigned int available = static_cast<unsigned int>(std::max(response.GetLength(), 0));
        challenge->UpdatePin(response.GetLPBYTE(), std::min(*length, available));
    }
    wipe(response);
    return result;
}

// Opens no transaction, so a caller that needs the file to stay selected has to hold one. The
// buffer is filled only on success and otherwise keeps its old content.
unsigned int IP15CardModule::selectFile(unsigned int fid, CBuffer& fcp)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    m_cmdBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_cmdBuilder.SelectFile(0x01, 0x04, fid, 0);
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result =
        m_reader->transmitAPDU(command, response, status, GET_RESPONSE_OWN_CLASS, false, false);
    if (result != 0)
        return result;
    result = analyseSW(status);
    if (result == 0)
        fcp.SetBuffer(response.GetLPBYTE(), response.GetLength());
    return result;
}

// The parameters go to the card as the caller built them, without any check here.
unsigned int IP15CardModule::createFile(CBuffer& fcp)
{
    if (m_reader == nullptr)
        return static_cast<unsigned int>(SCARD_E_NO_SMARTCARD);
    m_cmdBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_cmdBuilder.CreateFile(0x00, 0x00, fcp.GetString(0));
    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result =
        m_reader->transmitAPDU(command, response, status, GET_RESPONSE_OWN_CLASS, false, false);
    return result != 0 ? result : analyseSW(status);
}

// The profile knows the mechanisms; without one the answer is SCARD_E_UNEXPECTED and neither
// output is touched.
unsigned int IP15CardModule::_getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count)
{
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    return profile != nullptr ? profile->_getSupportedMechanisms(mechanisms, count)
                              : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int IP15CardModule::_getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info)
{
    IP15PersonalisationDesc* profile = getP15PersoDesc();
    return profile != nullptr ? profile->_getMechanismInfo(mechanism, info)
                              : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned char IP15CardModule::getMaxBinaryReadLength()
{
    return DEFAULT_MAX_BINARY_READ_LENGTH;
}

short IP15CardModule::isSpecificSerialNumber()
{
    return m_specificSerialNumber;
}

void IP15CardModule::setSpecificSerialNumber(short specific)
{
    m_specificSerialNumber = specific;
}

short IP15CardModule::disablePinFormatCheck()
{
    return m_disablePinFormatCheck;
}

short IP15CardModule::ignoreCaseSensitive()
{
    return m_ignoreCase;
}

// readCacheIdFile calls this when the file is absent. A card module that does not override it
// therefore gets ERROR_NOT_SUPPORTED from that path.
unsigned int IP15CardModule::_createFile(unsigned int, unsigned int, CString&)
{
    return ERROR_NOT_SUPPORTED;
}

// The caller's buffer must hold CACHE_ID_SIZE bytes, and the right DF must already be current,
// because the file is selected by its identifier alone.
unsigned int IP15CardModule::readCacheIdFile(unsigned char* cacheId, CString& securityAttributes)
{
    if (cacheId == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int size = 0;
    unsigned int status = _selectFile(IPersonalisationDesc::EF_CACHE_EFID, size);
    if (status == static_cast<unsigned int>(SCARD_E_FILE_NOT_FOUND))
    {
        status = _createFile(CACHE_ID_SIZE, IPersonalisationDesc::EF_CACHE_EFID, securityAttributes);
        if (status != 0)
            return status;
        unsigned char fresh[CACHE_ID_SIZE];
        status = _generateRandom(fresh, CACHE_ID_SIZE);
        // The random bytes are written to the card first and copied to the caller only if that
        // worked. The caller thus never holds an identifier that the card does not have.
        if (status == 0)
            status = _updateBinary(0u, fresh, CACHE_ID_SIZE, 0);
        if (status == 0)
            std::memcpy(cacheId, fresh, CACHE_ID_SIZE);
        return status;
    }
    if (status != 0)
        return status;
    // The caller's identifier holds 8 bytes, whatever the file's size.
    unsigned int length = size < CACHE_ID_SIZE ? size : CACHE_ID_SIZE;
    // A file of 20 bytes gives a length of 8 and one of 5 gives 5, in which case only those bytes
    // are read. For an empty file the call succeeds and the caller's buffer stays as it was.
    if (length == 0)
        return 0;
    return _readBinary(&cacheId, &length);
}

// Unlike the read, this does not create a missing file but returns the error of the selection. It
// writes 8 bytes in any case, so the caller has to supply that many.
unsigned int IP15CardModule::updateCacheIdFile(unsigned char* cacheId)
{
    if (cacheId == nullptr)
        return static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);
    unsigned int size = 0;
    const unsigned int status = _selectFile(IPersonalisationDesc::EF_CACHE_EFID, size);
    if (status != 0)
        return status;
    return _updateBinary(0u, cacheId, CACHE_ID_SIZE, 0);
}
