// The PIN side of the PIV module: logins with the user PIN and the PUK, PIN
// change and unblock, PIN coding, retry counters and the access conditions
// that key operations check before they touch the card.
#include <openssl/crypto.h>
#include <string.h>
#include <wchar.h>

#include "BioApi/BioAPI.h"
#include "CReaderTransaction.h"
#include "CardModule/COpacityReaderAdapter.h"
#include "CardModule/CPinEntryCalls.h"
#include "Cryptoki/CryptokiTypes.h"
#include "IReader.h"
#include "PIVCardModule.h"

#include "CardModule/ModuleHelpers.h"
#include "PIVPersonalisationDesc.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/Win32Status.h"

namespace
{

const wchar_t kUser[] = L"user";
const wchar_t kAdmin[] = L"admin";
// Every PIN, PUK and new PIN goes to the card as an 8-byte block.
const unsigned int kPinBlock = 8;
// What a PIN-pad reader module may hand back.
const unsigned int kTypedPinCapacity = 16;
// Fills the unused tail of every PIN block and is also handed to the PIN descriptions, so a block
// built here and one described to a reader are padded alike.
const unsigned char kPad = 0xFF;
// All ones stands for "no count". Compare against it before doing arithmetic on a count, since it
// would otherwise pass for a very large number.
const unsigned int kTriesUnknown = 0xFFFFFFFFu;
const unsigned int kCodingBcd = 1;
const unsigned int kCodingCharacters = 2;
// A policy byte packs two things: the low nibble is the minimum length and bits 4 and 5 select the
// coding. For example 0x16 means at least 6 characters, coded as kCodingAsEntered8.
const PinPolicy kPolicyMinLength = 0x0F;
const PinPolicy kPolicyCoding = 0x30;
const PinPolicy kCodingAsEntered8 = 0x10;
const PinPolicy kCodingPackedBcd = 0x20;
const PinPolicy kCodingNone = 0x30;
const unsigned char kSecureClass = 0x60;
const unsigned int kUnlockKindSecond = 1;
const unsigned int kUnlockKindUser = 2;
const unsigned int kChangeMode = 2;
const unsigned char kApplicationPinReference = 0x80;
const unsigned char kGlobalPinReference = 0x00;
const unsigned char kApplicationPukReference = 0x82;
const unsigned char kGlobalPukReference = 0x02;
const unsigned char kNpivpPukReference = 0x81;
const unsigned char kPairingCodeReference = 0x98;
// These numbers must stay in step with getDefaultPin(), whose result of 0 or 1 is passed where a
// type is expected. The value 2 leaves the choice to the card's policy.
const SPECIFIC_PIN_TYPE kApplicationPin = 0;
const SPECIFIC_PIN_TYPE kGlobalPin = 1;
const SPECIFIC_PIN_TYPE kDefaultPinType = 2;
const AUTH_TYPE kPromptForEveryUse = 1;
const AUTH_TYPE kPromptForLogin = 3;
const unsigned char kFirstPolicyApplicationPin = 0x40;
const unsigned char kFirstPolicyGlobalPin = 0x20;
const unsigned char kFirstPolicyOcc = 0x10;
const unsigned char kSecondPolicyGlobalPrimary = 0x20;
const unsigned short kVciMask = 0x0C00;
const unsigned short kVciWithPairingCode = 0x0800;
// A zero-based offset into the answer, so at least 11 bytes are needed before it may be read.
const unsigned int kTryCounterByte = 10;

// The match is exact and case-sensitive. A null name matches neither role, so callers can pass it
// without a check of their own.
bool isNamed(const wchar_t* name, const wchar_t* wanted)
{
    return name != nullptr && wcscmp(name, wanted) == 0;
}

// Both limits are themselves allowed: with 6 and 8, the lengths 6, 7 and 8 are inside.
bool outside(unsigned int length, unsigned int minimum, unsigned int maximum)
{
    return length < minimum || length > maximum;
}

} // namespace

// Policies and references.

short PIVCardModule::useLocalPIN()
{
    // Until the discovery object has been read the policy field means nothing, so the application
    // PIN is assumed.
    if (!m_discoveryRead)
        return 1;
    const unsigned char first = static_cast<unsigned char>(m_pinUsagePolicy >> 8);
    const unsigned char second = static_cast<unsigned char>(m_pinUsagePolicy & 0xFF);
    // Global wins only if the card both allows it and names it primary. A policy of 0x6020 splits
    // into 0x60 and 0x20 and gives 0 (global); 0x4000 gives 1 (application).
    return second == kSecondPolicyGlobalPrimary && (first & kFirstPolicyGlobalPin) != 0 ? 0 : 1;
}

// Runs opposite to useLocalPIN(): here 1 is the global PIN and 0 the application PIN. Mixing up
// the two results selects the wrong PIN.
int PIVCardModule::getDefaultPin()
{
    return useLocalPIN() == 0 ? 1 : 0;
}

bool PIVCardModule::AcrAllowCardApplicationPIN()
{
    // Without a discovery object the application PIN is the one permitted way in; the global PIN
    // and on-card comparison below then answer false.
    return !m_discoveryRead || ((m_pinUsagePolicy >> 8) & kFirstPolicyApplicationPin) != 0;
}

bool PIVCardModule::AcrAllowGlobalPIN()
{
    return m_discoveryRead && ((m_pinUsagePolicy >> 8) & kFirstPolicyGlobalPin) != 0;
}

bool PIVCardModule::AcrAllowOCC()
{
    return m_discoveryRead && ((m_pinUsagePolicy >> 8) & kFirstPolicyOcc) != 0;
}

bool PIVCardModule::isPairingCodeRequired()
{
    // Both masked bits count, not just one: 0x4800 masks to 0x0800 and needs the code, while
    // 0x4C00 masks to 0x0C00 and does not.
    return m_discoveryRead && (m_pinUsagePolicy & kVciMask) == kVciWithPairingCode;
}

PinPolicy PIVCardModule::getPIVPinPolicy()
{
    // The slot follows the default PIN, so the answer can change once the discovery object is
    // read. Read that object before relying on lengths or coding.
    return m_chvInfo
        .policies[getDefaultPin() == 1 ? ChvManagementInfo::kGlobalPin : ChvManagementInfo::kApplicationPin];
}

unsigned int PIVCardModule::getPinMaxLength()
{
    return kPinBlock;
}

unsigned int PIVCardModule::getPinMinLength()
{
    return static_cast<unsigned int>(getPIVPinPolicy() & kPolicyMinLength);
}

unsigned int PIVCardModule::getPinCoding()
{
    // Only packed BCD is told apart; every other coding value, kCodingNone included, is reported
    // as characters.
    return (getPIVPinPolicy() & kPolicyCoding) == kCodingPackedBcd ? kCodingBcd : kCodingCharacters;
}

PinPolicy PIVCardModule::getSoPinPolicy()
{
    return m_chvInfo
        .policies[getDefaultPin() == 1 ? ChvManagementInfo::kGlobalPuk : ChvManagementInfo::kApplicationPuk];
}

unsigned int PIVCardModule::getSoPinMinLength()
{
    // With the 16 returned by getSoPinMaxLength() this gives a range of 8 to 16, but the logins
    // and changes below cap the length at one block, which leaves exactly 8.
    if (isNPIVP())
        return kPinBlock;
    return static_cast<unsigned int>(getSoPinPolicy() & kPolicyMinLength);
}

unsigned int PIVCardModule::getSoPinMaxLength()
{
    if (isNPIVP())
        return 2 * kPinBlock;
    // A policy may permit up to 16 here, yet authenticatePin() and changeAuthenticator() compare
    // against kPinBlock instead, because they send one 8-byte block per PIN.
    return (getSoPinPolicy() & kPolicyCoding) == kCodingAsEntered8 ? kPinBlock : 2 * kPinBlock;
}

unsigned int PIVCardModule::getSoPinCoding()
{
    return (getSoPinPolicy() & kPolicyCoding) == kCodingPackedBcd ? kCodingBcd : kCodingCharacters;
}

unsigned char PIVCardModule::getPINID()
{
    // useLocalPIN() returns a short used as a truth value: 1 selects the application reference, 0
    // the global one.
    return useLocalPIN() ? kApplicationPinReference : kGlobalPinReference;
}

unsigned char PIVCardModule::getPUKID()
{
    // This test comes first because an NPIVP card has its own PUK reference, whatever the usage
    // policy says.
    if (isNPIVP())
        return kNpivpPukReference;
    return useLocalPIN() ? kApplicationPukReference : kGlobalPukReference;
}

unsigned char PIVCardModule::getPINReferenceID(bool user)
{
    return user ? getPINID() : getPUKID();
}

unsigned char PIVCardModule::getPINReferenceID(bool user, SPECIFIC_PIN_TYPE type)
{
    // An explicit type overrides both the usage policy and the NPIVP case. Any value other than
    // the two named types falls back to the card's default reference.
    if (type == kGlobalPin)
        return user ? kGlobalPinReference : kGlobalPukReference;
    if (type == kApplicationPin)
        return user ? kApplicationPinReference : kApplicationPukReference;
    return getPINReferenceID(user);
}

int PIVCardModule::encodePin(const unsigned char* pin, unsigned int length, unsigned int count, CBuffer& out,
                             PinPolicy policy)
{
    // A null PIN produces a block of zeros and the result 0, which differs from a block that is
    // all padding. changeAuthenticator() passes null on purpose when no PIN was supplied.
    if (pin == nullptr)
    {
        out.SetBuffer(static_cast<int>(count), 0x00);
        return 0;
    }
    out.SetBuffer(static_cast<int>(count), kPad);
    unsigned char* block = out.GetLPBYTE();
    const PinPolicy coding = policy & kPolicyCoding;
    // Character codings copy the bytes as they are. With a count of 8, "123456" becomes 31 32 33
    // 34 35 36 FF FF. An NPIVP card takes this branch whatever its policy says.
    if (isNPIVP() || coding != kCodingPackedBcd)
    {
        // Under kCodingNone on other cards nothing is copied and the block stays pure padding.
        // Input longer than the block is cut to count, so callers have to check the length first.
        if (isNPIVP() || coding != kCodingNone)
            memcpy(block, pin, length < count ? length : count);
        return 1;
    }
    // Two digits a byte, the first in the high nibble; an odd last digit is
    // closed by nibble F.
    const unsigned int digits = length < 2 * count ? length : 2 * count;
    // Each even digit writes F into the low nibble and the next digit replaces it, so no closing
    // step is needed. "12345" gives 1F, 12, 3F, 34, 5F in turn and ends as 12 34 5F followed by
    // padding.
    for (unsigned int i = 0; i < digits; ++i)
    {
        const unsigned char digit = static_cast<unsigned char>(pin[i] & 0x0F);
        unsigned char& target = block[i / 2];
        target = (i % 2 == 0) ? static_cast<unsigned char>((digit << 4) | 0x0F)
                              : static_cast<unsigned char>((target & 0xF0) | digit);
    }
    return 1;
}

// Counters and state.

unsigned int PIVCardModule::getPinTryLeft(SPECIFIC_PIN_TYPE type)
{
    if (m_reader == nullptr)
        return kTriesUnknown;
    bool global = type == kGlobalPin;
    // The default type is resolved here, so the object read below is the one for the PIN the card
    // prefers.
    if (type == kDefaultPinType)
        global = getDefaultPin() == 1;
    m_apduBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command =
        m_apduBuilder.GetDataCommand(0x3F, 0xFF, CString(global ? "5C027F71" : "5C027F72"), 0);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, data, status, 0x00, false, false);
    if (result == 0)
        result = analyseSW(status);
    // A failed read, a refusal by the card and an answer that is too short all end as "unknown",
    // never as 0, so that callers do not mistake them for a blocked PIN.
    if (result != 0 || data.GetLength() <= static_cast<int>(kTryCounterByte))
        return kTriesUnknown;
    return data.GetLPBYTE()[kTryCounterByte];
}

AccessCondition PIVCardModule::getCurACVerified()
{
    return m_currentAccessCondition;
}

void PIVCardModule::setCurAccessCondition(AccessCondition ac)
{
    // States 1 (PIN) and 2 (fingerprint) merge into 3, in either order. Any other new value simply
    // replaces the old one, so both proofs are on record only when they arrive through this
    // method.
    const unsigned char current = m_currentAccessCondition;
    if ((current == 2 && ac == 1) || (current == 1 && ac == 2))
        m_currentAccessCondition = AccessCondition(3);
    else
        m_currentAccessCondition = ac;
}

unsigned int PIVCardModule::logout()
{
    // Clearing the one-shot flag together with the condition matters: otherwise a PIN verified
    // before the logout could still satisfy the next check of rule 4 or 5.
    m_currentAccessCondition = AccessCondition::never;
    m_freshUserVerify = false;
    return 0;
}

// Sends a VERIFY without a PIN, which asks the card for its state instead of presenting a value.
// The result is the card's answer, and the remaining tries come from the status word or from a
// separate read.
unsigned int PIVCardModule::isPinVerified(const wchar_t* name, unsigned int* tries)
{
    const bool user = isNamed(name, kUser);
    if (!user && !isNamed(name, kAdmin))
        return SCARD_E_INVALID_PARAMETER;
    if (m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    m_apduBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command =
        m_apduBuilder.Verify(useLocalPIN() == 1, user ? getPINID() : getPUKID(), CString());
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int sent = m_reader->transmitSecureAPDU(this, command, data, status, kSecureClass, 0, 0);
    // A transport error leaves *tries untouched, because no status word arrived to read a count
    // from.
    if (sent != 0)
        return sent;
    const unsigned int result = analyseSW(status);
    const unsigned char sw1 = status.GetSW1();
    unsigned int left;
    // These answers carry the count in the low nibble of the second byte: 63 C2 means 2 tries
    // left.
    if (sw1 == 0x63 || sw1 == 0x6C)
    {
        left = status.GetSW2() & 0x0F;
    }
    else
    {
        left = getPinTryLeft(getDefaultPin());
        // A contactless link reports the offset on top; an unknown count
        // stays unknown and the count never goes below 0.
        const int offset = m_chvInfo.contactlessTryOffset;
        // With an offset of 2, a count of 5 is reported as 3 and a count of 1 as 0. The comparison
        // comes before the subtraction because the values are unsigned and would wrap.
        if (offset > 0 && left != kTriesUnknown && isContactLess())
            left = left > static_cast<unsigned int>(offset) ? left - static_cast<unsigned int>(offset) : 0;
    }
    if (tries != nullptr)
        *tries = left;
    return result;
}

// Repeats the query once after re-initialising the card state, and only for SCARD_E_UNEXPECTED.
// The caller must have a reader set and, when passing true for endAndBegin, an open transaction,
// since that one is closed and reopened around the re-initialisation.
unsigned int PIVCardModule::askPinVerified(const wchar_t* name, bool endAndBegin)
{
    unsigned int result = isPinVerified(name, nullptr);
    if (result == static_cast<unsigned int>(SCARD_E_UNEXPECTED))
    {
        if (endAndBegin)
            m_reader->endTransaction();
        reInitCardStatus();
        if (endAndBegin)
            m_reader->beginTransaction();
        result = isPinVerified(name, nullptr);
    }
    return result;
}

unsigned int PIVCardModule::sendVerify(CAPDUCommand& command, CAPDUResponse& status)
{
    // Runs at most twice. Only SCARD_E_UNEXPECTED on the first pass leads to a resend; a wrong PIN
    // returns at once, so a refusal does not cost a second try. The caller reads the tries from
    // status, which holds the last answer.
    for (int attempt = 0;; ++attempt)
    {
        CAPDUResponse data;
        unsigned int result = m_reader->transmitSecureAPDU(this, command, data, status, kSecureClass, 0, 0);
        if (result == 0)
            result = analyseSW(status);
        if (result != static_cast<unsigned int>(SCARD_E_UNEXPECTED) || attempt > 0)
            return result;
        reInitCardStatus();
    }
}

void PIVCardModule::forgetStoredAdminPin()
{
    if (m_storedAdminPin != nullptr)
    {
        // The content is cleared before the memory is released, and the pointer is set to null
        // afterwards, so calling this twice does no harm.
        m_storedAdminPin->Clear();
        delete m_storedAdminPin;
    }
    m_storedAdminPin = nullptr;
}

void PIVCardModule::keepStoredAdminPin(const unsigned char* bytes, unsigned int length)
{
    // The old holder goes first, so bytes must not point into it.
    forgetStoredAdminPin();
    if (bytes == nullptr || length == 0)
    {
        // No bytes still leaves a holder in place. A non-null pointer therefore does not prove
        // that a PUK is stored, which is why initializePin() tests the length as well.
        m_storedAdminPin = new PinHolder();
        return;
    }
    // The holder takes its own copy; the caller's bytes stay the caller's.
    CharArray copy(length);
    memcpy(copy.data(), bytes, length);
    m_storedAdminPin = new PinHolder(copy.data(), length);
}

// Logins.

unsigned int PIVCardModule::authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int length,
                                            unsigned int* tries)
{
    // Held for the whole call, dialogs included. popPin() takes the same mutex, so two threads
    // cannot prompt at once.
    cMutex dialogLock(&m_mutex);
    // Only the VERIFY of this call can grant the next use.
    m_freshUserVerify = false;
    if (m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    {
        CReaderTransaction transaction(m_reader);
        transaction.begin();
        m_apduBuilder.SetDefaultClassId(0x00);
        // Has to run before the length checks below: the minimum lengths and the PIN references
        // are chosen by the usage policy this read supplies. The enclosing scope ends this
        // transaction object before the next one is built.
        readDiscoverObject();
        COpacityReaderAdapter* adapter = getOpacityAdapter();
        if (isSPE() && adapter != nullptr)
            adapter->enableSm();
    }

    const bool admin = isNamed(name, kAdmin);
    const bool user = isNamed(name, kUser);
    // Every PIN goes out as one 8-byte block: a longer one would be cut.
    if (length != 0)
    {
        // A wrong length is answered here without reaching the card, so it costs no try. On an
        // NPIVP card the two limits meet and the PUK must be exactly 8 long. A length of 0 means
        // no PIN was given and skips the check.
        if (admin && outside(length, getSoPinMinLength(), kPinBlock))
            return SCARD_W_WRONG_CHV;
        if (!admin && outside(length, getPinMinLength(), kPinBlock))
            return SCARD_W_WRONG_CHV;
    }
    const bool given = pin != nullptr && length != 0;

    if (admin)
    {
        if (!given)
        {
            keepStoredAdminPin(nullptr, 0);
            if (tries != nullptr)
                *tries = kTriesUnknown;
            return 0;
        }
        CharArray bytes = pinBytes(pin, length);
        CBuffer encoded;
        encodePin(bytes.data(), static_cast<unsigned int>(bytes.size()), kPinBlock, encoded,
                  getSoPinPolicy());
        if (isNPIVP())
        {
            // The card learns the PUK only when it is used to unblock; the
            // administrator counts as logged in once the card took it.
            keepStoredAdminPin(encoded.GetLPBYTE(), static_cast<unsigned int>(encoded.GetLength()));
            if (tries != nullptr)
                *tries = kTriesUnknown;
            return 0;
        }
        CReaderTransaction transaction(m_reader);
        transaction.begin();
        m_apduBuilder.SetDefaultClassId(0x00);
        CString hex = encoded.GetString();
        CAPDUCommand command = m_apduBuilder.Verify(useLocalPIN() == 1, getPINReferenceID(false), hex);
        // The command has been built from the text by now, so the readable copy can be wiped
        // before anything is sent.
        wipeText(hex);
        CAPDUResponse data;
        CAPDUResponse status;
        const unsigned int sent =
            m_reader->transmitSecureAPDU(this, command, data, status, kSecureClass, 0, 0);
        return sent != 0 ? sent : analyseSW(status);
    }

    CReaderTransaction transaction(m_reader);
    transaction.begin();
    _PIN_DESCRIPTION description;
    CPinEntryCalls::describe(description, user ? kUser : name, getPinMaxLength(), getPinMinLength(),
                             getPinCoding(), this, kPad);
    const PinPolicy policy = getPIVPinPolicy();
    unsigned char typed[kTypedPinCapacity];
    memset(typed, 0, sizeof(typed));
    unsigned int typedLength = 0;
    CharArray givenBytes = pinBytes(pin, length);
    CBuffer block;
    unsigned int result = 0;
    bool verified = false;
    // Stays true as long as a VERIFY is to be sent. It turns false when the query below finds the
    // card out of reach or the PIN blocked, so nobody is asked for a PIN that could not succeed.
    bool counted = true;

    if (given)
    {
        encodePin(givenBytes.data(), static_cast<unsigned int>(givenBytes.size()), kPinBlock, block, policy);
    }
    else
    {
        // With no PIN from the caller the block is only padding for now. The command built from it
        // goes to the PIN-pad path, while the dialog path builds its own.
        block.SetBuffer(static_cast<int>(getPinMaxLength()), kPad);
        result = askPinVerified(name, true);
        if (result == static_cast<unsigned int>(SCARD_E_UNEXPECTED) ||
            result == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
            counted = false;
    }

    CAPDUResponse status;
    if (counted)
    {
        m_bioAuthenticated = 0;
        m_apduBuilder.SetDefaultClassId(0x00);
        CString hex = block.GetString();
        CAPDUCommand command = m_apduBuilder.Verify(useLocalPIN() == 1, getPINReferenceID(user), hex);
        wipeText(hex);
        if (given)
        {
            m_pinCache.remove(CString(name));
            result = sendVerify(command, status);
        }
        else if (m_reader->useProtectedAuthenticationPath())
        {
            // The typed PIN goes out too: a refused one must not stay cached.
            m_pinCache.remove(CString(name));
            // Goes in as the capacity of the buffer and is read further down as the number of
            // bytes typed.
            typedLength = sizeof(typed);
            result = CPinEntryCalls::authenticatePIN(m_readerMethods, description, typed, typedLength,
                                                     m_reader, command, status);
            if (result == 0)
                result = analyseSW(status);
        }
        else
        {
            CDialogGetOnePin dialog(m_dllHandle, this);
            dialog.SetPinPolicy(policy, description);
            // Cancelling leaves the cached PIN as it was, because the entry is removed only once a
            // new value is about to be sent.
            if (dialog.doModal(nullptr, kPromptForLogin) != CDialogGetOnePin::kEntered)
            {
                OPENSSL_cleanse(typed, sizeof(typed));
                return ERROR_CANCELLED;
            }
            const int entered = dialog.GetPinLength();
            typedLength =
                static_cast<unsigned int>(entered < static_cast<int>(kPinBlock) ? entered : kPinBlock);
            if (typedLength > 0)
                memcpy(typed, dialog.GetPin(), typedLength);
            if (typedLength > 0)
                encodePin(typed, typedLength, kPinBlock, block, policy);
            CString dialogHex = block.GetString();
            // A new command is needed here: the earlier one holds only padding, and the dialog
            // lets the person pick the PIN, which can change the reference.
            CAPDUCommand dialogCommand =
                m_apduBuilder.VerifyPIN(getPINReferenceID(user, dialog.GetPinType()), dialogHex);
            wipeText(dialogHex);
            m_pinCache.remove(CString(name));
            CAPDUResponse data;
            result = m_reader->transmitSecureAPDU(this, dialogCommand, data, status, kSecureClass, 0, 0);
            if (result == 0)
                result = analyseSW(status);
        }
        verified = result == 0;
        // The administrator has returned above, so 6 is recorded for any name other than the
        // user's. The value is assigned directly and does not merge with an earlier fingerprint
        // state.
        if (verified)
            m_currentAccessCondition = AccessCondition(user ? 1 : 6);

        if (tries != nullptr)
        {
            // The status word carries a count only after a refusal: 63 C2 is reported as 2.
            // Success and transport errors report the count as unknown.
            if (result == static_cast<unsigned int>(SCARD_W_WRONG_CHV))
                *tries = status.GetSW2() & 0x0F;
            else if (result == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
                *tries = 0;
            else
                *tries = kTriesUnknown;
        }
    }

    // Grants a single use: checkAC() consumes the flag at its next call. Only a user PIN verified
    // in this very call sets it.
    m_freshUserVerify = verified && user;
    if (verified && user)
    {
        m_authenticated = 1;
        if (given)
        {
            CharArray copy = givenBytes;
            // The cache gets the PIN as supplied, not the padded block, so it can be encoded again
            // later under the policy then in force.
            m_pinCache.add(CString(name), copy.data(), static_cast<unsigned int>(copy.size()));
        }
        else if (typedLength > 0)
        {
            m_pinCache.add(CString(name), typed, typedLength);
        }
    }
    // Both ways out after typed is filled wipe it; a new early return has to do so too.
    OPENSSL_cleanse(typed, sizeof(typed));
    return result;
}

unsigned int PIVCardModule::authenticateChallenge(PinHolder*, unsigned int, unsigned int*)
{
    return 0;
}

unsigned int PIVCardModule::unblockPin(const wchar_t*, PinHolder*, unsigned int, PinHolder*, unsigned int,
                                       unsigned int, unsigned int)
{
    return 0;
}

// Changes the user PIN or the PUK with one command holding the old and the new value. Lengths are
// checked before the reader is touched; then the command is sent directly when the old PIN was
// supplied, or completed through the PIN-entry calls when it was not.
unsigned int PIVCardModule::changeAuthenticator(const wchar_t* name, PinHolder* oldPin,
                                                unsigned int oldLength, PinHolder* newPin,
                                                unsigned int newLength, unsigned int flags, unsigned int mode,
                                                unsigned int*)
{
    const bool admin = isNamed(name, kAdmin);
    const bool user = isNamed(name, kUser);
    const PinPolicy policy = admin ? getSoPinPolicy() : getPIVPinPolicy();
    const unsigned int minimum = admin ? getSoPinMinLength() : getPinMinLength();
    // Both PINs travel as 8-byte blocks; a longer one would be cut short.
    const unsigned int maximum = kPinBlock;
    const unsigned int coding = admin ? getSoPinCoding() : getPinCoding();
    _PIN_DESCRIPTION oldDescription;
    _PIN_DESCRIPTION newDescription;
    CPinEntryCalls::describe(oldDescription, nullptr, maximum, minimum, coding, this, kPad);
    CPinEntryCalls::describe(newDescription, nullptr, maximum, minimum, coding, this, kPad);

    if (flags != 0)
        return SCARD_E_INVALID_PARAMETER;
    // The PUK of an NPIVP card cannot be changed through here, so this is refused before any
    // length is judged.
    if (isNPIVP() && admin)
        return CKR_TOKEN_WRITE_PROTECTED;
    if (oldLength != 0 && outside(oldLength, minimum, maximum))
        return SCARD_W_WRONG_CHV;
    if (newLength != 0)
    {
        // An NPIVP card takes 6 to 8 characters whatever its policy says. A bad new length gets a
        // different code from a bad old one, so the caller can tell which entry to ask for again.
        if (isNPIVP() ? outside(newLength, 6, kPinBlock) : outside(newLength, minimum, maximum))
            return CKR_PIN_LEN_RANGE;
    }
    if (m_reader == nullptr)
        return SCARD_E_UNEXPECTED;

    CReaderTransaction transaction(m_reader);
    transaction.begin();
    CharArray oldBytes = pinBytes(oldPin, oldLength);
    CharArray newBytes = pinBytes(newPin, newLength);
    // Other modes and other names send nothing, so nobody becomes logged in.
    if (mode != kChangeMode || (!admin && !user))
        return 0;

    m_apduBuilder.SetDefaultClassId(0x00);
    CBuffer oldBlock;
    CBuffer newBlock;
    // Null is passed explicitly for an empty array, so a missing PIN becomes a block of zeros
    // rather than padding.
    encodePin(oldBytes.empty() ? nullptr : oldBytes.data(), static_cast<unsigned int>(oldBytes.size()),
              kPinBlock, oldBlock, policy);
    encodePin(newBytes.empty() ? nullptr : newBytes.data(), static_cast<unsigned int>(newBytes.size()),
              kPinBlock, newBlock, policy);
    // The order is fixed: old first, new second, 16 bytes in all. Changing 123456 to 654321 in
    // characters gives 31 32 33 34 35 36 FF FF 36 35 34 33 32 31 FF FF.
    CBuffer both = oldBlock + newBlock;
    CString hex = both.GetString();
    if (user)
        m_bioAuthenticated = 0;
    CAPDUCommand command =
        m_apduBuilder.ChangeReferenceDataCommand(0x00, user ? getPINID() : getPUKID(), hex);
    wipeText(hex);

    unsigned int result = 0;
    CAPDUResponse status;
    if (oldPin != nullptr && oldLength != 0)
    {
        CAPDUResponse data;
        result = m_reader->transmitSecureAPDU(this, command, data, status, kSecureClass, 0, 0);
    }
    else
    {
        isPinVerified(name, nullptr);
        // The first descriptions carried no name; these name the role, since here a person is
        // asked to type.
        CPinEntryCalls::describe(oldDescription, admin ? kAdmin : kUser, maximum, minimum, coding, this,
                                 kPad);
        CPinEntryCalls::describe(newDescription, admin ? kAdmin : kUser, maximum, minimum, coding, this,
                                 kPad);
        unsigned char typed[kTypedPinCapacity];
        memset(typed, 0, sizeof(typed));
        unsigned int typedLength = sizeof(typed);
        result = CPinEntryCalls::changePIN(m_readerMethods, oldDescription, newDescription, typed,
                                           typedLength, m_reader, command, status);
        OPENSSL_cleanse(typed, sizeof(typed));
    }
    if (result == 0)
        result = analyseSW(status);
    if (result != 0)
        return result;

    // Stored values are replaced only after the card accepted the change. PINs typed during the
    // change leave newBytes empty, so nothing is stored for them.
    if (admin && !newBytes.empty())
        keepStoredAdminPin(newBytes.data(), static_cast<unsigned int>(newBytes.size()));
    if (user && !newBytes.empty())
    {
        CharArray copy = newBytes;
        m_pinCache.add(CString(kUser), copy.data(), static_cast<unsigned int>(copy.size()));
    }
    m_authenticated = 1;
    if (admin)
        m_adminAuthenticated = 1;
    return 0;
}

// Unblocking.

unsigned int PIVCardModule::unlockUserPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                                          unsigned int newLength, unsigned int kind)
{
    // Resets the retry counter of the user PIN and sets a new PIN. With a PUK the command carries
    // both values; without one it carries only the new PIN and relies on an authorisation the card
    // already holds.
    _PIN_DESCRIPTION description;
    if (isNPIVP())
    {
        CPinEntryCalls::describe(description, kUser, kPinBlock, 6, kCodingCharacters, this, kPad);
        description.newPinMaxLength = kPinBlock;
    }
    else
    {
        CPinEntryCalls::describe(description, nullptr, getPinMaxLength(), getPinMinLength(), getPinCoding(),
                                 this, kPad);
    }
    COpacityReaderAdapter* adapter = getOpacityAdapter();
    if (isSPE() && adapter != nullptr)
        adapter->enableSm();
    if (m_reader == nullptr || kind == kUnlockKindSecond)
        return SCARD_E_UNEXPECTED;
    if (kind != kUnlockKindUser)
        return 0;

    CharArray pukBytes = pinBytes(puk, pukLength);
    CharArray newBytes = pinBytes(newPin, newLength);
    // Each goes into an 8-byte half of the block: a longer one would spill.
    if (pukBytes.size() > kPinBlock || newBytes.size() > kPinBlock)
        return CKR_PIN_LEN_RANGE;
    unsigned char block[2 * kPinBlock];
    // Padding goes in first, so a shorter value is closed by FF without a further step.
    memset(block, kPad, sizeof(block));
    unsigned int blockLength = kPinBlock;
    unsigned char p1 = 0x02;
    // PUK 12345678 with new PIN 123456 gives 31 to 38, then 31 to 36 FF FF: 16 bytes with p1 0x00.
    // Without a PUK only the 8-byte new PIN is sent, with p1 0x02. The length and p1 have to
    // change together.
    if (pukLength != 0)
    {
        if (!pukBytes.empty())
            memcpy(block, pukBytes.data(), pukBytes.size());
        if (!newBytes.empty())
            memcpy(block + kPinBlock, newBytes.data(), newBytes.size());
        blockLength = 2 * kPinBlock;
        p1 = 0x00;
    }
    else if (!newBytes.empty())
    {
        memcpy(block, newBytes.data(), newBytes.size());
    }
    CBuffer data(block, static_cast<int>(blockLength));
    // This relies on the CBuffer above having taken its own copy; the hex text is made from that
    // copy.
    OPENSSL_cleanse(block, sizeof(block));
    CString hex = data.GetString();
    m_apduBuilder.SetDefaultClassId(0x00);
    // The application PIN is named here even when the usage policy prefers the global one.
    CAPDUCommand command = m_apduBuilder.ResetRetryCounterCommand(p1, kApplicationPinReference, hex);
    wipeText(hex);

    CAPDUResponse response;
    CAPDUResponse status;
    unsigned int result;
    // Without a new PIN from the caller the block has only padding in its place, so the command
    // goes through the PIN-entry calls to be completed.
    if (newLength != 0 && !newBytes.empty())
    {
        result = m_reader->transmitSecureAPDU(this, command, response, status, kSecureClass, 0, 0);
    }
    else
    {
        description.triesLeft = kTriesUnknown;
        result =
            CPinEntryCalls::unblockPIN(m_readerMethods, description, command, m_reader, response, status);
    }
    if (result == 0)
        result = analyseSW(status);
    return result;
}

unsigned int PIVCardModule::initializePin(const wchar_t* name, PinHolder* pin, unsigned int length)
{
    if (m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    // A card whose user PIN was never set is handled by the personalisation profile, inside its
    // own transaction and without the length check below.
    if ((m_tokenInfo.flags & CKF_USER_PIN_INITIALIZED) == 0)
    {
        CReaderTransaction transaction(m_reader);
        transaction.begin();
        return m_persoDesc != nullptr ? m_persoDesc->initializePin(name, pin, length) : 0;
    }
    if (length != 0 && outside(length, getPinMinLength(), kPinBlock))
        return CKR_PIN_LEN_RANGE;
    const bool npivp = isNPIVP() != 0;
    // An NPIVP card needs the PUK kept by an earlier administrator login through
    // authenticatePin(). An empty holder from a login without a PUK counts as none.
    if (npivp && (m_storedAdminPin == nullptr || m_storedAdminPin->GetLength() == 0))
        return SCARD_W_CARD_NOT_AUTHENTICATED;
    unsigned int result;
    {
        CReaderTransaction transaction(m_reader);
        transaction.begin();
        // Only the NPIVP case hands over the stored PUK. Other cards were given theirs at login,
        // so none is sent again.
        result = npivp ? unlockUserPin(m_storedAdminPin, m_storedAdminPin->GetLength(), pin, length,
                                       kUnlockKindUser)
                       : unlockUserPin(nullptr, 0, pin, length, kUnlockKindUser);
    }
    // The holder is dropped whether or not the unblock worked, so a stored PUK serves one attempt.
    // It has to happen after unlockUserPin(), which still reads from it.
    if (m_storedAdminPin != nullptr)
    {
        forgetStoredAdminPin();
        // Only a PUK the card took makes the administrator logged in.
        if (result == 0)
            m_adminAuthenticated = 1;
    }
    return result;
}

// Access conditions.

unsigned int PIVCardModule::checkAC(AccessCondition ac)
{
    const unsigned char current = m_currentAccessCondition;
    // A PIN presented for this use (a context-specific login) is spent here.
    const bool fresh = m_freshUserVerify;
    // Cleared on every check, not just those that need it. After a login, a check of rule 2
    // followed by one of rule 4 prompts, because the first check already used up the flag.
    m_freshUserVerify = false;
    switch (static_cast<unsigned char>(ac))
    {
    case 0x00:
        return SCARD_W_SECURITY_VIOLATION;
    case 1:
        return current == 1 || current == 3 ? 0 : popPin(kPromptForEveryUse);
    case 2:
        return current == 1 || current == 2 || current == 3 ? 0 : popPin(kPromptForLogin);
    case 3:
        if (current == 2)
            return popPin(kPromptForEveryUse);
        // With a PIN on record and a sensor available, the fingerprint completes the pair:
        // setCurAccessCondition() turns 1 and 2 into 3. From 2 the PIN prompt above reaches 3 the
        // same way, and later checks then pass without a prompt.
        if (current == 1 && isBioAvailable())
        {
            const unsigned int result = popBio();
            if (result == 0)
                setCurAccessCondition(AccessCondition(2));
            return result;
        }
        return 0;
    case 4:
        // The remembered condition does not count here. popPin() does not set the one-shot flag
        // either, so its success covers this use and the next check asks again. Rule 5 differs
        // only in the kind of prompt.
        return fresh ? 0 : popPin(kPromptForEveryUse);
    case 5:
        return fresh ? 0 : popPin(kPromptForLogin);
    case 8:
        // The one rule that also accepts state 6, set by a login under a name other than the
        // user's.
        return current == 1 || current == 2 || current == 3 || current == 6 ? 0 : popPin(kPromptForLogin);
    default:
        return 0;
    }
}

// Asks for the user PIN on the PIN pad or in a dialog, verifies it and records the new state. A
// result of 0 means the card accepted it, so checkAC() can return it unchanged.
unsigned int PIVCardModule::popPin(AUTH_TYPE type)
{
    cMutex dialogLock(&m_mutex);
    if (m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    CReaderTransaction transaction(m_reader);
    transaction.begin();
    _PIN_DESCRIPTION description;
    CPinEntryCalls::describe(description, kUser, getPinMaxLength(), getPinMinLength(), getPinCoding(), this,
                             kPad);
    m_apduBuilder.SetDefaultClassId(0x00);
    readDiscoverObject();

    // The block is FF-padded to 8 bytes over either interface.
    unsigned char block[kPinBlock];
    memset(block, kPad, sizeof(block));
    // Over contacts the query shows first whether the card still answers. Only SCARD_E_UNEXPECTED
    // stops here; "not verified" is an expected answer and leads on to the prompt.
    if (!isContactLess())
    {
        const unsigned int state = askPinVerified(kUser, true);
        if (state == static_cast<unsigned int>(SCARD_E_UNEXPECTED))
            return state;
    }

    CAPDUResponse status;
    unsigned int result;
    if (m_reader->useProtectedAuthenticationPath())
    {
        m_apduBuilder.SetDefaultClassId(0x00);
        CString hex = CBuffer(block, sizeof(block)).GetString();
        CAPDUCommand command = m_apduBuilder.Verify(useLocalPIN() == 1, getPINReferenceID(true), hex);
        wipeText(hex);
        unsigned char typed[kTypedPinCapacity];
        memset(typed, 0, sizeof(typed));
        unsigned int typedLength = sizeof(typed);
        result = CPinEntryCalls::authenticatePIN(m_readerMethods, description, typed, typedLength, m_reader,
                                                 command, status);
        if (result == 0)
            result = analyseSW(status);
        if (result == 0)
        {
            // Goes through the merging setter, so a fingerprint already on record turns into state
            // 3 instead of being lost.
            setCurAccessCondition(AccessCondition(1));
            if (typedLength > 0)
                m_pinCache.add(CString(kUser), typed, typedLength);
        }
        OPENSSL_cleanse(typed, sizeof(typed));
        return result;
    }

    CDialogGetOnePin dialog(m_dllHandle, this);
    dialog.SetPinPolicy(getPIVPinPolicy(), description);
    if (dialog.doModal(nullptr, type) != CDialogGetOnePin::kEntered)
        return ERROR_CANCELLED;
    const int entered = dialog.GetPinLength();
    // A longer entry is refused before anything is sent. Cutting 9 characters to 8 would present a
    // different PIN and cost a try.
    if (entered > static_cast<int>(kPinBlock))
        return SCARD_W_WRONG_CHV;
    if (entered > 0)
        memcpy(block, dialog.GetPin(), static_cast<size_t>(entered));
    // The reference follows the PIN the person chose.
    unsigned char reference = getPINReferenceID(true);
    // If the dialog reports neither type, the reference from the usage policy stays.
    if (dialog.GetPinType() == kApplicationPin)
        reference = kApplicationPinReference;
    else if (dialog.GetPinType() == kGlobalPin)
        reference = kGlobalPinReference;
    m_apduBuilder.SetDefaultClassId(0x00);
    CString hex = CBuffer(block, sizeof(block)).GetString();
    OPENSSL_cleanse(block, sizeof(block));
    CAPDUCommand command = m_apduBuilder.VerifyPIN(reference, hex);
    wipeText(hex);
    CAPDUResponse data;
    result = m_reader->transmitSecureAPDU(this, command, data, status, kSecureClass, 0, 0);
    if (result == 0)
        result = analyseSW(status);
    // A PIN from the dialog is not put in the cache here, unlike one typed on a PIN pad above.
    if (result == 0)
        setCurAccessCondition(AccessCondition(1));
    return result;
}

// Biometrics.

short PIVCardModule::isBioSupported()
{
    // The applet must compare fingerprints on card before a sensor is asked.
    PIVPersonalisationDesc* profile = getPIVProfile();
    // Any missing part, whether profile, applet support or reader, answers "no" before the sensor
    // library is started.
    if (profile == nullptr || !profile->isBioSupported() || m_reader == nullptr)
        return 0;
    // The library is given the reader's name first, because the base class is asked only
    // afterwards.
    BioAPI::initializeBio(CString(m_reader->getName()));
    return ICardModule::isBioSupported();
}

bool PIVCardModule::isBioAvailable()
{
    return isBioSupported() != 0;
}

unsigned int PIVCardModule::popBio()
{
    if (!isBioAvailable() || m_reader == nullptr)
        return SCARD_W_CARD_NOT_AUTHENTICATED;
    // The comparison runs on the card connection already open, and a nonzero result is passed on
    // as it is. Success sets only m_bioAuthenticated; recording the access condition is left to
    // checkAC().
    const uint32_t result = BioAPI::verify(static_cast<uint32_t>(m_reader->getCardContext()),
                                           static_cast<uint32_t>(m_reader->getCardHandle()), getAppletAid(),
                                           nullptr, nullptr, false);
    if (result != 0)
        return result;
    m_bioAuthenticated = 1;
    return 0;
}

bool PIVCardModule::getBiometricStatus()
{
    if (m_reader == nullptr)
        return false;
    m_apduBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_apduBuilder.GetDataCommand(0x3F, 0xFF, CString("5C023FF2"), 0);
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = m_reader->transmitAPDU(command, data, status, 0x00, false, false);
    if (result == 0)
        result = analyseSW(status);
    // The whole answer must match, so a longer one gives false. False also covers a failed read
    // and does not prove that the feature is off.
    return result == 0 && data.GetString().CompareNoCase("530101") == 0;
}

// The pairing code over a contactless link.

unsigned int PIVCardModule::pairWithCard()
{
    if (m_reader == nullptr)
        return SCARD_E_UNEXPECTED;
    m_apduBuilder.SetDefaultClassId(0x00);
    CAPDUCommand counter = m_apduBuilder.GetDataCommand(0x3F, 0xFF, CString("5C027F72"), 0);
    CAPDUResponse data;
    CAPDUResponse status;
    const unsigned int sent = m_reader->transmitSecureAPDU(this, counter, data, status, kSecureClass, 0, 0);
    unsigned int outcome = analyseSW(status);
    // A refused code leads to a new prompt. The loop ends when the person cancels or enters
    // nothing, when the card accepts the code, or when sending fails.
    for (;;)
    {
        cMutex dialogLock(&m_mutex);
        CDialogGetOnePin dialog(m_dllHandle);
        if (dialog.doModal(nullptr, CDialogGetOnePin::kPairingCode) != CDialogGetOnePin::kEntered ||
            dialog.GetPinLength() <= 0)
            break;
        // The code goes as typed, without padding.
        CBuffer code(dialog.GetPin(), static_cast<int>(dialog.GetPinLength()));
        CString hex = code.GetString();
        OPENSSL_cleanse(code.GetLPBYTE(), static_cast<size_t>(code.GetLength()));
        unsigned char blank[CDialogGetOnePin::kPinCapacity - 1] = {};
        // The dialog keeps its own copy of the code, so it is overwritten with zeros first and
        // only then emptied.
        dialog.SetPin(blank, sizeof(blank));
        dialog.SetPin(nullptr, 0);
        CAPDUCommand verify = m_apduBuilder.Verify(true, kPairingCodeReference, hex);
        wipeText(hex);
        CAPDUResponse verifyData;
        const unsigned int verifySent =
            m_reader->transmitSecureAPDU(this, verify, verifyData, status, kSecureClass, 0, 0);
        // The command holds the code too and can be wiped only after it has been sent.
        OPENSSL_cleanse(verify.GetLPBYTE(), static_cast<size_t>(verify.GetLength()));
        // A card that went away is not asked again.
        outcome = verifySent != 0 ? verifySent : analyseSW(status);
        if (outcome == 0 || verifySent != 0)
            break;
    }
    COpacityReaderAdapter* adapter = getOpacityAdapter();
    // Without an accepted code the adapter is switched off again. If the person cancels at the
    // first prompt, the outcome of the counter read above decides.
    if (outcome != 0 && adapter != nullptr)
        adapter->disableSm();
    return sent;
}
