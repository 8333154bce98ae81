// PINs, the administrator's challenge and key, and the re-presentation of a
// cached PIN after the card lost its state.
#include <string.h>

#include <algorithm>
#include <wchar.h>

#include "CReaderTransaction.h"
#include "CSorvan22CardModule.h"
#include "CSorvanPersonalisationDesc.h"
#include "CardModule/CPinEntryCalls.h"
#include "CardModule/CPinObject.h"
#include "CardModule/ModuleHelpers.h"
#include "IReader.h"
#include "PinDescription.h"
#include "Toolbox/CAPDUCommand.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"
#include "Toolbox/TextConversion.h"
#include "Toolbox/Win32Status.h"

namespace
{

// Logical names of the two PINs, compared exactly and with case.
const wchar_t kUser[] = L"user";
const wchar_t kAdmin[] = L"admin";
// Size of the padded field a PIN fills in a command, and also the upper length limit.
const unsigned int kPinBlock = 64;
const unsigned int kMinPin = 4;
const unsigned int kPinCoding = 2;
// Fills a block behind the PIN: four PIN bytes are followed by 60 bytes of FF.
const unsigned char kPad = 0xFF;
// Changing the administrator's PIN uses this reference, whereas verifying it uses the profile's
// getPUKID().
const unsigned char kAdminPinChangeReference = 0x04;
const unsigned int kTriesUnknown = 0xFFFFFFFF;
const unsigned int kCryptogramLength = 8;

// Cast once here, so that results, which are unsigned int, compare without a cast at each place.
const unsigned int kUnexpected = static_cast<unsigned int>(SCARD_E_UNEXPECTED);
const unsigned int kWrongPin = static_cast<unsigned int>(SCARD_W_WRONG_CHV);
const unsigned int kBlocked = static_cast<unsigned int>(SCARD_W_CHV_BLOCKED);
const unsigned int kInvalid = static_cast<unsigned int>(SCARD_E_INVALID_PARAMETER);

bool isUser(const wchar_t* name)
{
    return name != nullptr && wcscmp(name, kUser) == 0;
}

bool isAdmin(const wchar_t* name)
{
    return name != nullptr && wcscmp(name, kAdmin) == 0;
}

// A zero-filled record for the reader module; the PIN's place in the
// command data goes into the field at offset 1024.
void describePin(_PIN_DESCRIPTION& record, const wchar_t* name, unsigned int offset, unsigned int tries,
                 const void* module)
{
    CPinEntryCalls::describe(record, name, kPinBlock, kMinPin, kPinCoding, module, kPad);
    // Carries an offset here, not a length: 0 for the PIN of a VERIFY, 64 for the new PIN in the
    // second half of a change command.
    record.newPinMaxLength = offset;
    record.triesLeft = tries;
}

// A wrong PIN has its remaining tries in the low four bits of the status word: 63C2 gives 2. Every
// other result except a blocked PIN, success included, reports kTriesUnknown. Callers may pass
// null when they do not need the count.
void storeTries(unsigned int* tries, unsigned int result, const CAPDUResponse& status)
{
    if (tries == nullptr)
        return;
    if (result == kWrongPin)
        *tries = static_cast<unsigned int>(status.GetStatus() & 0x0F);
    else if (result == kBlocked)
        *tries = 0;
    else
        *tries = kTriesUnknown;
}

// A judged PIN verdict is final: sending the command again would spend a try.
bool isPinVerdict(unsigned int result)
{
    return result == kWrongPin || result == kBlocked;
}

} // namespace

bool CSorvan22CardModule::isValidPinLength(PinHolder* pin)
{
    return isPinLengthInRange(pin, kMinPin, kPinBlock);
}

// A non-zero result means the new transaction did not begin, so callers must leave at once.
unsigned int CSorvan22CardModule::restartAfterReset(CReaderTransaction& transaction)
{
    transaction.end();
    reInitCardStatus();
    return transaction.begin();
}

// Needs a profile, which the callers check first, and a block of kPinBlock bytes. Any name but the
// administrator's takes the user PIN's reference.
CAPDUCommand CSorvan22CardModule::verifyCommand(const wchar_t* name, unsigned char* block)
{
    CSorvanPersonalisationDesc* layout = profile();
    const unsigned int reference = isAdmin(name) ? layout->getPUKID() : layout->getPINID();
    // externalAuthenticate leaves class 0x04 in the shared builder, so it has to be set back here.
    m_sv22Builder.SetDefaultClassId(0x00);
    return m_sv22Builder.Verify(layout->isSpecificPin() == 1, static_cast<unsigned char>(reference), block,
                                static_cast<unsigned short>(kPinBlock));
}

// Verifies a PIN in one of two ways: one passed in is sent in a padded block, while a null or
// empty one is asked for at the reader through CPinEntryCalls. Success marks the login and caches
// the PIN for _reAuthenticate.
unsigned int CSorvan22CardModule::authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int length,
                                                  unsigned int* tries)
{
    cMutex lock(&m_mutex);
    // Checked before the PIN is copied into the fixed 64-byte block.
    if (length > kPinBlock)
        return kInvalid;
    const bool given = pin != nullptr && length != 0;
    if (given && !isValidPinLength(pin))
        return CKR_PIN_LEN_RANGE;
    if ((!isUser(name) && !isAdmin(name)) || m_reader == nullptr)
        return kInvalid;
    if (profile() == nullptr)
        return kUnexpected;

    _PIN_DESCRIPTION record;
    describePin(record, nullptr, 0, 0, this);
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    unsigned char block[kPinBlock];
    memset(block, kPad, sizeof(block));
    CharArray bytes = pinBytes(pin, length);
    if (given)
    {
        memcpy(block, bytes.data(), bytes.size());
    }
    else
    {
        // Asks for the PIN's state before anybody has to type. kUnexpected is taken as a reset
        // card, which is brought back and asked once more. Results other than the two tested
        // below, 0 included, go on to the entry.
        unsigned int ignored = 0;
        result = isPinVerified(name, &ignored);
        if (result == kUnexpected)
        {
            result = restartAfterReset(transaction);
            if (result != 0)
                return result;
            result = isPinVerified(name, &ignored);
        }
        // A blocked PIN is not offered to the person at the reader.
        if (result == kUnexpected || result == kBlocked)
            return result;
    }

    // Built once and sent again after a reset. The block can be wiped only after this, or zeros
    // would be sent instead of the PIN.
    CAPDUCommand verify = verifyCommand(name, block);
    CUtils::SecureZeroMemory(block, sizeof(block));
    // Cleared before the attempt, so it stays 0 if the PIN is refused.
    m_bioAuthenticated = 0;
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned char typed[kPinBlock];
    memset(typed, 0, sizeof(typed));
    unsigned int typedLength = 0;
    if (given)
    {
        // The old entry goes before the attempt: after a refusal no earlier PIN is left for
        // _reAuthenticate to present.
        m_pinCache.remove(CString(name));
        result = exchange(verify, data, status);
        if (result == 0)
            result = analyseSW(status);
        if (result == kUnexpected)
        {
            // The card was reset under the command: its state first, then once more.
            result = restartAfterReset(transaction);
            if (result != 0)
                return result;
            // Fresh responses, so that nothing of the first answer is taken for the second.
            data = CAPDUResponse();
            status = CAPDUResponse();
            result = exchange(verify, data, status);
            if (result == 0)
                result = analyseSW(status);
        }
    }
    else
    {
        describePin(record, name, 0, 0, this);
        // Goes in as the room in typed and is read afterwards as the number of bytes returned.
        typedLength = sizeof(typed);
        result = CPinEntryCalls::authenticatePIN(m_readerMethods, record, typed, typedLength, m_reader,
                                                 verify, status);
        if (result == 0)
            result = analyseSW(status);
    }
    storeTries(tries, result, status);
    if (result == 0)
    {
        m_authenticated = 1;
        // The security officer's state, which unblocking without a credential needs.
        if (isAdmin(name))
            m_adminAuthenticated = 1;
        if (given)
        {
            CharArray copy(bytes);
            m_pinCache.add(CString(name), copy.data(), static_cast<unsigned int>(copy.size()));
        }
        else if (typedLength != 0)
        {
            // A reader may keep the typed PIN to itself; the length is then 0 and nothing is
            // cached.
            m_pinCache.add(CString(name), typed, typedLength);
        }
    }
    // Reached after success and refusal alike. The returns above leave before anything was typed
    // into the buffer.
    CUtils::SecureZeroMemory(typed, sizeof(typed));
    return result;
}

// Type 1 replaces the administrator key, with oldPin as the cryptogram answering a challenge, and
// ignores name and tries. Type 2 changes a PIN. Length checks are skipped for null or empty PINs,
// because those are typed at the reader.
unsigned int CSorvan22CardModule::changeAuthenticator(const wchar_t* name, PinHolder* oldPin,
                                                      unsigned int oldLength, PinHolder* newPin,
                                                      unsigned int newLength, unsigned int flags,
                                                      unsigned int type, unsigned int* tries)
{
    if (flags != 0)
        return kInvalid;
    if (type == 1)
        return changeAdministratorKey(oldPin, oldLength, newPin, newLength);
    if (type != 2)
        return CKR_PIN_LEN_RANGE;
    if (oldPin != nullptr && oldLength != 0 && !isValidPinLength(oldPin))
        return CKR_PIN_LEN_RANGE;
    if (newPin != nullptr && newLength != 0 && !isValidPinLength(newPin))
        return CKR_PIN_LEN_RANGE;
    if ((!isUser(name) && !isAdmin(name)) || m_reader == nullptr)
        return kInvalid;
    if (profile() == nullptr)
        return kUnexpected;
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    result = changePin(name, oldPin, oldLength, newPin, newLength, tries);
    return result;
}

// Sends both PINs in one 128-byte block, the current one at 0 and the new one at 64, each padded
// with FF. Whether the reader asks for them depends on the new PIN alone. The caller has opened
// the transaction and checked the profile.
unsigned int CSorvan22CardModule::changePin(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                            PinHolder* newPin, unsigned int newLength, unsigned int* tries)
{
    unsigned char block[2 * kPinBlock];
    memset(block, kPad, sizeof(block));
    const bool given = newPin != nullptr && newLength != 0;
    if (given)
    {
        // The limit of 64 keeps each PIN inside its own half of the block.
        CharArray current = pinBytes(oldPin, std::min(oldLength, kPinBlock));
        CharArray replacement = pinBytes(newPin, std::min(newLength, kPinBlock));
        memcpy(block, current.data(), current.size());
        memcpy(block + kPinBlock, replacement.data(), replacement.size());
    }
    const unsigned char reference =
        isAdmin(name) ? kAdminPinChangeReference : static_cast<unsigned char>(profile()->getPINID());
    m_sv22Builder.SetDefaultClassId(0x00);
    // P1 0x00 tells the card that the current PIN comes before the new one.
    CAPDUCommand command = m_sv22Builder.ChangeReferenceData(0x00, reference, block, sizeof(block));
    CUtils::SecureZeroMemory(block, sizeof(block));
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result;
    if (given)
    {
        result = exchange(command, data, status);
        if (result == 0)
            result = analyseSW(status);
        // Three conditions guard the second attempt: the first failed, it was no PIN verdict,
        // which would cost another try, and the card did answer. A status of 0 means no status
        // word arrived, so a transport failure is not repeated.
        if (result != 0 && !isPinVerdict(result) && status.GetStatus() != 0)
        {
            // The card may have lost its directory or its login: restore both, once.
            _restoreContext();
            data = CAPDUResponse();
            status = CAPDUResponse();
            m_sv22Builder.SetDefaultClassId(0x00);
            result = exchange(command, data, status);
            if (result == 0)
                result = analyseSW(status);
        }
    }
    else
    {
        unsigned int ignored = 0;
        isPinVerified(name, &ignored);
        _PIN_DESCRIPTION current;
        _PIN_DESCRIPTION replacement;
        describePin(current, name, 0, 0, this);
        // Offset 64 puts the new PIN behind the current one, matching the block built above.
        describePin(replacement, nullptr, kPinBlock, 0, this);
        unsigned int length = 0;
        // No buffer is passed for the typed PINs, so there is nothing to cache afterwards.
        result = CPinEntryCalls::changePIN(m_readerMethods, current, replacement, nullptr, length, m_reader,
                                           command, status);
        if (result == 0)
            result = analyseSW(status);
    }
    storeTries(tries, result, status);
    // The cached PIN is the old one, and presenting it later would spend a try. Until the next
    // login _reAuthenticate has to ask at the reader for the user PIN.
    if (result == 0)
        m_pinCache.remove(CString(name));
    return result;
}

// Runs inside the caller's transaction and judges the answer only; setting login flags is left to
// the caller.
unsigned int CSorvan22CardModule::externalAuthenticate(const CharArray& cryptogram)
{
    CSorvanPersonalisationDesc* layout = profile();
    if (layout == nullptr)
        return kUnexpected;
    // Flips the top bit of the key index: index 1 becomes 0x81.
    const unsigned char p2 = static_cast<unsigned char>(layout->getAuthenticationKeyIndex() ^ 0x80);
    m_sv22Builder.SetDefaultClassId(0x04);
    m_bioAuthenticated = 0;
    CharArray copy(cryptogram);
    // An empty cryptogram is sent as length 0 with a null pointer.
    CAPDUCommand command(m_sv22Builder.GetDefaultClassId(), 0x82, 0x01, p2,
                         static_cast<unsigned int>(copy.size()), copy.empty() ? nullptr : copy.data());
    command.SetCmdName("EXTERNAL AUTHENTICATE");
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result = exchange(command, data, status);
    if (result != 0)
        return result;
    // Tested before analyseSW, so that a wrong answer looks to callers like a wrong PIN.
    return status.GetStatus() == SW_6985 ? kWrongPin : analyseSW(status);
}

// The card has to accept the cryptogram before the profile may write the new key, both in one
// transaction. A key of 20 bytes, for example, is refused before the card is contacted.
unsigned int CSorvan22CardModule::changeAdministratorKey(PinHolder* cryptogram, unsigned int cryptogramLength,
                                                         PinHolder* key, unsigned int keyLength)
{
    // Binary values, so their byte lengths are what counts.
    if (cryptogramLength != kCryptogramLength || (keyLength != 8 && keyLength != 16 && keyLength != 24))
        return CKR_PIN_LEN_RANGE;
    CharArray answer = pinBytes(cryptogram, cryptogramLength);
    CharArray newKey = pinBytes(key, keyLength);
    // Checks what pinBytes really delivered, as a holder with fewer bytes would otherwise give a
    // short key.
    if (answer.size() != cryptogramLength || newKey.size() != keyLength)
        return CKR_PIN_LEN_RANGE;
    if (m_reader == nullptr)
        return kInvalid;
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    result = externalAuthenticate(answer);
    // The profile needs no check of its own: externalAuthenticate returns kUnexpected without one.
    if (result == 0)
        result = profile()->changeAdministratorKey(newKey.data(), static_cast<unsigned int>(newKey.size()));
    return result;
}

unsigned int CSorvan22CardModule::unblockPin(const wchar_t* name, PinHolder* unblockPin,
                                             unsigned int unblockLength, PinHolder* newPin,
                                             unsigned int newLength, unsigned int, unsigned int mode)
{
    if (m_reader == nullptr)
        return kInvalid;
    if (isAdmin(name))
        return kInvalid;
    if (!isUser(name))
        return 0;
    if (profile() == nullptr)
        return kUnexpected;
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    // A null unblockPin passes on purpose: the profile then unblocks on the strength of an earlier
    // administrator login. One that is given must have a valid length.
    if (unblockPin != nullptr && !isValidPinLength(unblockPin))
        result = CKR_PIN_LEN_RANGE;
    else
        result = profile()->unlockPin(unblockPin, unblockLength, newPin, newLength, mode);
    return result;
}

// Accepts lengths from 1 to 256. The challenge holder is updated only on success, and *length is
// never changed.
unsigned int CSorvan22CardModule::getChallenge(PinHolder* challenge, unsigned int* length)
{
    if (challenge == nullptr || length == nullptr || *length == 0 || *length > 256)
        return kInvalid;
    if (m_reader == nullptr)
        return kInvalid;
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    m_sv22Builder.SetDefaultClassId(0x00);
    // 256 & 0xFF is 0, and a short command's length byte of 0 asks for 256 bytes. Shorter requests
    // pass unchanged.
    CAPDUCommand command = m_sv22Builder.GetChallenge(static_cast<unsigned short>(*length & 0xFF));
    CAPDUResponse data;
    CAPDUResponse status;
    result = exchange(command, data, status);
    if (result == 0)
        result = analyseSW(status);
    // Fewer bytes than asked for count as a failure, since *length bytes are read from the answer
    // below.
    if (result == 0 && data.GetLength() < static_cast<int>(*length))
        result = kUnexpected;
    if (result == 0)
        challenge->UpdatePin(data.GetLPBYTE(), *length);
    return result;
}

// Needs a getChallenge before it, whose answer the response is computed from. The tries argument
// is ignored.
unsigned int CSorvan22CardModule::authenticateChallenge(PinHolder* response, unsigned int length,
                                                        unsigned int*)
{
    if (m_reader == nullptr)
        return kInvalid;
    CharArray cryptogram = pinBytes(response, length);
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    result = externalAuthenticate(cryptogram);
    if (result == 0)
        m_authenticated = 1;
    return result;
}

// Presents the user PIN again, from the cache if it is there and otherwise through the reader.
// Without an earlier login there is nothing to restore and the result is 0. No transaction is
// opened here.
unsigned int CSorvan22CardModule::_reAuthenticate(bool silent, VirtualSlotMode)
{
    if (!m_authenticated)
        return 0;
    if (profile() == nullptr || m_reader == nullptr)
        return kUnexpected;
    m_bioAuthenticated = 0;
    unsigned char block[kPinBlock];
    memset(block, kPad, sizeof(block));
    CAPDUResponse data;
    CAPDUResponse status;
    unsigned int result;
    if (CPinObject* cached = m_pinCache.getPIN(CString(kUser)))
    {
        CBuffer value;
        cached->getValue(value);
        // Caps the copy at the block size; the bytes behind a shorter PIN keep their FF padding.
        const unsigned int count = std::min(static_cast<unsigned int>(value.GetLength()), kPinBlock);
        if (count != 0)
            memcpy(block, value.GetLPBYTE(), count);
        CAPDUCommand verify = verifyCommand(kUser, block);
        CUtils::SecureZeroMemory(block, sizeof(block));
        result = exchange(verify, data, status);
        // A refused cached PIN ends here: the reader is not asked as a second choice.
        return result != 0 ? result : analyseSW(status);
    }
    // A silent caller must not cause a prompt, so it gets an error in place of the PIN entry.
    if (silent)
        return NTE_SILENT_CONTEXT;
    // The block is still all FF; the typed PIN takes its place from offset 0.
    CAPDUCommand verify = verifyCommand(kUser, block);
    _PIN_DESCRIPTION record;
    describePin(record, nullptr, 0, kTriesUnknown, this);
    unsigned char typed[kPinBlock];
    memset(typed, 0, sizeof(typed));
    unsigned int typedLength = sizeof(typed);
    result = CPinEntryCalls::authenticatePIN(m_readerMethods, record, typed, typedLength, m_reader, verify,
                                             status);
    if (result == 0)
        result = analyseSW(status);
    if (result == 0 && typedLength != 0)
        m_pinCache.add(CString(kUser), typed, typedLength);
    CUtils::SecureZeroMemory(typed, sizeof(typed));
    return result;
}

// If the default DF can be entered straight away, nothing else is done and no PIN is presented.
// Otherwise the root file is selected, the move repeated and the login renewed.
unsigned int CSorvan22CardModule::_restoreContext()
{
    CSorvanPersonalisationDesc* layout = profile();
    if (layout == nullptr)
        return kUnexpected;
    if (layout->goFromMFToDefaultDF() == 0)
        return 0;
    unsigned int first = _selectRootFile();
    if (first == 0)
        first = layout->goFromMFToDefaultDF();
    // Runs even if the directory could not be restored, but the directory's error is reported
    // first. Not being silent, it may prompt at the reader.
    const unsigned int again = _reAuthenticate(false, 0);
    return first != 0 ? first : again;
}

unsigned int CSorvan22CardModule::cleanToken(PinHolder* soPin, unsigned int length)
{
    if (m_reader == nullptr)
        return kInvalid;
    {
        CReaderTransaction transaction(m_reader);
        unsigned int result = transaction.begin();
        if (result != 0)
            return result;
        // An empty credential leads to the PIN entry at the reader. The count of tries is not
        // wanted, hence the null.
        result = authenticatePin(kAdmin, soPin, length, nullptr);
        if (result != 0)
            return result;
    }
    // Stands outside the braces, so the transaction object above is gone before the base class
    // starts cleaning.
    return ICardModule::cleanToken(soPin, length);
}
