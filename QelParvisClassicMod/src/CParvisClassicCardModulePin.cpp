// The PINs and the administrator key of CParvisClassicCardModule: VERIFY of
// the user PIN and the PUK (under secure messaging when the card has it),
// PIN and administrator-key changes, de-authentication, the administrator's
// challenge and response, and the re-presentation of a cached PIN.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <memory>

#include "CParvisClassicCardModule.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CReaderTransaction.h"
#include "CardModule/CPinEntryCalls.h"
#include "CardModule/CPinObject.h"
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
#include "Toolbox/Win32Status.h"
#include "Toolbox/crypto/cipher/SecretKey.h"

namespace
{

const unsigned int kPinBlock = 64;
const unsigned int kMinPin = 4;
const unsigned int kPinCoding = 2;
const unsigned char kPad = 0xFF;
const unsigned int kChallenge = 8;
// Stands for "no count known", so a caller must not take it for a real number of tries; 0 is kept
// for a blocked credential.
const unsigned int kTriesUnknown = 0xFFFFFFFF;
// Reported by authenticateChallenge after a success; it is a constant, not a count read from the
// card.
const unsigned int kTriesAfterChallenge = 3;
const wchar_t* const kUser = L"user";
const wchar_t* const kAdmin = L"admin";

bool isUser(const wchar_t* name)
{
    // A null name matches neither role, so callers can test a name without checking it first.
    return name != nullptr && wcscmp(name, kUser) == 0;
}

bool isAdmin(const wchar_t* name)
{
    return name != nullptr && wcscmp(name, kAdmin) == 0;
}

// A 64-byte PIN block: the PIN's bytes, then FF; wiped when it goes.
struct PinBlock
{
    unsigned char bytes[kPinBlock];
    PinBlock() { memset(bytes, kPad, sizeof(bytes)); }
    PinBlock(const unsigned char* pin, unsigned int length) : PinBlock() { set(pin, length); }
    ~PinBlock() { SmCrypto::wipe(bytes, sizeof(bytes)); }
    void set(const unsigned char* pin, unsigned int length)
    {
        // The whole block is refilled before the copy, so no byte of an earlier, longer PIN
        // remains behind a shorter one. "1234" gives 31 32 33 34 and then sixty FF bytes; input
        // beyond 64 bytes is cut.
        memset(bytes, kPad, sizeof(bytes));
        if (pin != nullptr && length != 0)
            memcpy(bytes, pin, std::min(length, kPinBlock));
    }
    // Copies are forbidden so that a PIN block exists in one place, which its destructor wipes.
    PinBlock(const PinBlock&) = delete;
    PinBlock& operator=(const PinBlock&) = delete;
};

// Remaining tries from a judged status and the card's word.
unsigned int triesFrom(unsigned int result, const CAPDUResponse& status)
{
    // The count comes from the low four bits of the status word, so 63C2 after a wrong PIN gives
    // 2. It is read only when analyseSW has judged the PIN wrong; a success or another error gives
    // kTriesUnknown.
    if (result == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
        return 0;
    if (result == static_cast<unsigned int>(SCARD_W_WRONG_CHV))
        return static_cast<unsigned int>(status.GetStatus() & 0x0F);
    return kTriesUnknown;
}

// EXTERNAL AUTHENTICATE of the administrator key with an answer, whose hex
// copy is wiped once the command holds it.
CAPDUCommand proofCommand(CParvisClassicCmdBuilder& builder, const unsigned char* answer, size_t length)
{
    CString text = CUtils::HexToString(answer, static_cast<unsigned int>(length), false);
    // The class is set here, so callers need not care which one the builder had before.
    builder.SetDefaultClassId(0x00);
    CAPDUCommand command =
        builder.ExternalAuthenticate(0x00, CParvisClassicPersonalisationDesc::BSO_KEYADMIN_ID, text);
    wipeText(text);
    return command;
}

} // namespace

bool CParvisClassicCardModule::isValidPinLength(PinHolder* pin)
{
    return isPinLengthInRange(pin, kMinPin, kPinBlock);
}

CAPDUCommand CParvisClassicCardModule::verifyCommand(const wchar_t* name, const unsigned char* block)
{
    // Any name other than "admin" leads to the user PIN, so callers check the name before they
    // come here. For "admin" the reference is that of the PUK, not of the administrator key, which
    // proofCommand uses.
    const unsigned char reference = isAdmin(name) ? CParvisClassicPersonalisationDesc::BSO_PUK_ID
                                                  : CParvisClassicPersonalisationDesc::BSO_PIN_ID;
    m_parvisBuilder.SetDefaultClassId(0x00);
    return m_parvisBuilder.Verify(false, reference, const_cast<unsigned char*>(block),
                                  static_cast<unsigned short>(kPinBlock));
}

unsigned int CParvisClassicCardModule::sendSecured(CAPDUCommand& command, CAPDUResponse& status)
{
    CAPDUResponse data;
    // The data part is dropped, as these commands answer with a status word alone. keepSession is
    // left at its default, so each such command gets a fresh session when secure messaging is on.
    const unsigned int result = transmitSecured(command, data, status, false);
    return result != 0 ? result : analyseSW(status);
}

unsigned int CParvisClassicCardModule::sendPlain(CAPDUCommand& command, CAPDUResponse& status)
{
    CAPDUResponse data;
    const unsigned int result = exchange(command, data, status);
    return result != 0 ? result : analyseSW(status);
}

unsigned int CParvisClassicCardModule::authenticatePin(const wchar_t* name, PinHolder* pin,
                                                       unsigned int length, unsigned int* tries)
{
    cMutex lock(&m_mutex);
    // The name is checked before anything is sent, since verifyCommand would take an unknown name
    // for the user PIN.
    if (length > kPinBlock || (!isUser(name) && !isAdmin(name)))
        return SCARD_E_INVALID_PARAMETER;
    // A null PIN or a zero length is not an error: it asks for entry on the reader, and the two
    // cases take separate paths below.
    const bool given = pin != nullptr && length != 0;
    if (given && !isValidPinLength(pin))
        return CKR_PIN_LEN_RANGE;
    _PIN_DESCRIPTION description;
    CPinEntryCalls::describe(description, name, kPinBlock, kMinPin, kPinCoding, this, kPad);
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;

    CharArray value = pinBytes(pin, given ? length : 0);
    // Without a given PIN the block is nothing but FF padding, and the VERIFY built from it serves
    // as the template for the entry on the reader.
    PinBlock block(value.data(), static_cast<unsigned int>(value.size()));
    if (!given)
    {
        // Before anyone is asked to type, the state of the credential is queried. An unexpected
        // answer gets one reset of the card's state and a second query; if it persists, or the PIN
        // is blocked, the method ends without a prompt.
        unsigned int left = 0;
        result = isPinVerified(name, &left);
        if (result == static_cast<unsigned int>(SCARD_E_UNEXPECTED))
        {
            reInitCardStatus();
            result = isPinVerified(name, &left);
        }
        if (result == static_cast<unsigned int>(SCARD_E_UNEXPECTED) ||
            result == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
            return result;
        if (isSMActivated())
        {
            // A PIN typed on the reader would reach this card in clear.
            return SCARD_E_UNEXPECTED;
        }
    }
    CAPDUCommand verify = verifyCommand(name, block.bytes);
    // The biometric state is dropped before the card answers, so it stays cleared after a failed
    // VERIFY too.
    m_bioAuthenticated = 0;
    CAPDUResponse status;
    PinBlock typed;
    unsigned int typedLength = 0;
    if (given)
    {
        // The cached PIN goes before the attempt, so a refusal does not leave an older value for
        // _reAuthenticate to present. It is stored again below, only after success.
        m_pinCache.remove(CString(name));
        result = sendSecured(verify, status);
        // Only SCARD_E_UNEXPECTED is repeated. A wrong or blocked PIN has its own result and is
        // not sent twice, which would cost a second try.
        if (result == static_cast<unsigned int>(SCARD_E_UNEXPECTED))
        {
            // The card may have lost its place: once more from the default directory.
            reInitCardStatus();
            status = CAPDUResponse();
            result = sendSecured(verify, status);
        }
    }
    else
    {
        // The length goes in as the room in typed.bytes and is then read as the number of bytes
        // obtained; 0 leaves nothing to cache below.
        typedLength = kPinBlock;
        result = CPinEntryCalls::authenticatePIN(getSpecificReaderMethod(), description, typed.bytes,
                                                 typedLength, m_reader, verify, status);
        if (result == 0)
            result = analyseSW(status);
    }
    if (tries != nullptr)
        *tries = triesFrom(result, status);
    if (result == 0)
    {
        // An administrator login sets both flags, a user login only the first; deauthenticate
        // depends on the second to decide whether the card has a state to drop.
        m_authenticated = 1;
        if (isAdmin(name))
            m_adminAuthenticated = 1;
        if (given)
            m_pinCache.add(CString(name), value.data(), static_cast<unsigned int>(value.size()));
        else if (typedLength != 0)
            m_pinCache.add(CString(name), typed.bytes, typedLength);
    }
    return result;
}

unsigned int CParvisClassicCardModule::changeAuthenticator(const wchar_t* name, PinHolder* oldPin,
                                                           unsigned int oldLength, PinHolder* newPin,
                                                           unsigned int newLength, unsigned int flags,
                                                           unsigned int type, unsigned int* tries)
{
    if (flags != 0)
        return SCARD_E_INVALID_PARAMETER;
    // Type 1 replaces the administrator key, type 2 a PIN. For the key, the stated lengths must
    // agree with what the holders contain, so a 16-byte key announced as 24 is refused before any
    // exchange with the card.
    if (type == 1)
    {
        // A cryptogram of 8 bytes and a DES key of 8, 16 or 24 bytes.
        if (oldPin == nullptr || oldPin->GetLength() != kChallenge || oldLength != kChallenge ||
            newPin == nullptr || (newLength != 8 && newLength != 16 && newLength != 24) ||
            newPin->GetLength() != newLength)
            return CKR_PIN_LEN_RANGE;
    }
    else if ((oldPin != nullptr && oldLength != 0 && !isValidPinLength(oldPin)) ||
             (newPin != nullptr && newLength != 0 && !isValidPinLength(newPin)))
    {
        return CKR_PIN_LEN_RANGE;
    }
    // Other types are turned away before the transaction begins, so the choice below is between 1
    // and 2 alone.
    if (type != 1 && type != 2)
        return CKR_PIN_LEN_RANGE;
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    CAPDUResponse status;
    result = type == 1 ? changeAdministratorKey(oldPin, newPin, newLength, status)
                       : changePin(name, oldPin, oldLength, newPin, newLength, status);
    // Both helpers fill status with the word of their last judged exchange, which is where the
    // remaining tries come from.
    if (tries != nullptr)
        *tries = triesFrom(result, status);
    if (result == 0)
    {
        m_authenticated = 1;
        // A change of the administrator key counts as an administrator login whatever the name,
        // since name plays no part in type 1.
        if (isAdmin(name) || type == 1)
            m_adminAuthenticated = 1;
    }
    return result;
}

unsigned int CParvisClassicCardModule::changeAdministratorKey(PinHolder* cryptogram, PinHolder* key,
                                                              unsigned int keyLength, CAPDUResponse& status)
{
    // The cryptogram answers a challenge the caller obtained before this call. It is therefore
    // sent first, ahead of the GET CHALLENGE further down, which would replace that challenge.
    CharArray answer = pinBytes(cryptogram, kChallenge);
    CAPDUCommand proof = proofCommand(m_parvisBuilder, answer.data(), answer.size());
    unsigned int result = sendPlain(proof, status);
    if (result != 0)
        return result;
    CharArray value = pinBytes(key, keyLength);
    // The write itself is left to the personalisation profile; without one the change cannot be
    // made. An error after this point means that the proof of the new key failed, although the
    // profile had reported the change as done.
    result = m_persoDesc != nullptr ? m_persoDesc->changeAdministratorKey(value.data(), keyLength)
                                    : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    if (result != 0)
        return result;
    // The new key proves itself on a fresh challenge.
    m_parvisBuilder.SetDefaultClassId(0x00);
    CAPDUCommand challenge = m_parvisBuilder.GetChallenge(static_cast<unsigned short>(kChallenge));
    CAPDUResponse data;
    result = exchange(challenge, data, status);
    if (result == 0)
        result = analyseSW(status);
    // The cipher below reads exactly eight bytes of the answer, so a shorter one has to stop here.
    if (result == 0 && static_cast<unsigned int>(data.GetLength()) < kChallenge)
        result = SCARD_E_UNEXPECTED;
    if (result != 0)
        return result;
    unsigned char proofBytes[kChallenge];
    // The cipher takes the key size in bits: 8, 16 and 24 bytes give 64, 128 and 192. The card's
    // challenge, encrypted under the new key, is the answer it expects.
    std::unique_ptr<Algos::SecretKey> cipher(
        Algos::SecretKey::getInstance("DES", static_cast<long>(keyLength) * 8));
    if (!cipher || !cipher->init(value.data(), static_cast<long>(keyLength)) ||
        cipher->encrypt(data.GetLPBYTE(), static_cast<long>(kChallenge), proofBytes) < 0)
        return SCARD_E_UNEXPECTED;
    CAPDUCommand newProof = proofCommand(m_parvisBuilder, proofBytes, kChallenge);
    SmCrypto::wipe(proofBytes, sizeof(proofBytes));
    return sendPlain(newProof, status);
}

unsigned int CParvisClassicCardModule::changePin(const wchar_t* name, PinHolder* oldPin,
                                                 unsigned int oldLength, PinHolder* newPin,
                                                 unsigned int newLength, CAPDUResponse& status)
{
    if (!isUser(name) && !isAdmin(name))
        return SCARD_E_INVALID_PARAMETER;
    CharArray current = pinBytes(oldPin, oldLength);
    CharArray replacement = pinBytes(newPin, newLength);
    // Either PIN may be empty, which means it is typed on the reader; its block then holds only
    // padding. The old and the new PIN are decided separately, so one may be given and the other
    // typed.
    PinBlock currentBlock(current.data(), static_cast<unsigned int>(current.size()));
    PinBlock newBlock(replacement.data(), static_cast<unsigned int>(replacement.size()));
    _PIN_DESCRIPTION description;
    CPinEntryCalls::describe(description, name, kPinBlock, kMinPin, kPinCoding, this, kPad);

    CAPDUCommand verify = verifyCommand(name, currentBlock.bytes);
    unsigned int result;
    if (!current.empty())
    {
        result = sendSecured(verify, status);
    }
    else
    {
        unsigned int typedLength = kPinBlock;
        // The typed PIN lands in currentBlock, whose destructor wipes it. The VERIFY was built
        // earlier and holds the padding only.
        result = CPinEntryCalls::authenticatePIN(getSpecificReaderMethod(), description, currentBlock.bytes,
                                                 typedLength, m_reader, verify, status);
        if (result == 0)
            result = analyseSW(status);
    }
    // The old PIN must be accepted before the change is sent, because the CHANGE REFERENCE DATA
    // below does not carry it.
    if (result != 0)
        return result;

    const unsigned char reference = isAdmin(name) ? CParvisClassicPersonalisationDesc::BSO_PUK_ID
                                                  : CParvisClassicPersonalisationDesc::BSO_PIN_ID;
    m_parvisBuilder.SetDefaultClassId(0x00);
    CString newText = CUtils::HexToString(newBlock.bytes, kPinBlock, false);
    // P1 01 says, as in ISO 7816-4, that the data is the new value alone. The new block is sent in
    // full, 64 bytes or 128 hex digits, so that later VERIFY commands with the same padding match
    // it.
    CAPDUCommand change = m_parvisBuilder.ChangeReferenceData(0x01, reference, newText);
    wipeText(newText);
    PinBlock typed;
    unsigned int typedLength = 0;
    if (!replacement.empty())
    {
        result = sendSecured(change, status);
    }
    else
    {
        _PIN_DESCRIPTION second;
        // Entry on the reader takes two descriptions: the one of the named credential from above
        // and this one without a name.
        CPinEntryCalls::describe(second, nullptr, kPinBlock, kMinPin, kPinCoding, this, kPad);
        typedLength = kPinBlock;
        result = CPinEntryCalls::changePIN(getSpecificReaderMethod(), description, second, typed.bytes,
                                           typedLength, m_reader, change, status);
        if (result == 0)
            result = analyseSW(status);
    }
    if (result != 0)
        return result;
    // Only the user PIN is presented again and cached here; for the administrator's PUK the work
    // ends with the change.
    if (!isUser(name))
        return 0;
    // The user is logged in with the new PIN, which the cache keeps.
    const unsigned char* fresh = replacement.empty() ? typed.bytes : replacement.data();
    // fresh points into typed or replacement, both of which live until the method returns. A
    // length of 0 means no new PIN is known here, so there is nothing to present or cache.
    const unsigned int freshLength =
        replacement.empty() ? typedLength : static_cast<unsigned int>(replacement.size());
    if (freshLength == 0)
        return 0;
    PinBlock freshBlock(fresh, freshLength);
    CAPDUCommand again = verifyCommand(name, freshBlock.bytes);
    CAPDUResponse verified;
    // The change is already done on the card, so a failure here is not returned as an error; the
    // new PIN is just not cached. A separate response keeps the status of the change for the
    // caller.
    if (sendSecured(again, verified) == 0)
    {
        m_authenticated = 1;
        m_pinCache.add(CString(kUser), const_cast<unsigned char*>(fresh), freshLength);
    }
    return 0;
}

unsigned int CParvisClassicCardModule::deauthenticate(const wchar_t* name, unsigned int)
{
    // The module's own flags fall first and the method returns 0 in all cases, so a logout holds
    // on this side even when the reader is gone or the card does not answer.
    m_authenticated = 0;
    m_bioAuthenticated = 0;
    if (m_reader == nullptr)
        return 0;
    CAPDUResponse status;
    if (isUser(name))
    {
        // The user PIN has a command of its own for this, sent with class 80; its result is not
        // looked at.
        m_parvisBuilder.SetDefaultClassId(0x80);
        CAPDUCommand invalidate =
            m_parvisBuilder.InvalidatePin(CParvisClassicPersonalisationDesc::BSO_PIN_ID);
        m_reader->transmitAPDU(invalidate, status, false, true);
    }
    else if (isAdmin(name) && m_adminAuthenticated)
    {
        // A wrong answer drops the card's administrator state; only when it
        // is set, so that logouts do not wear down the key's counter.
        m_adminAuthenticated = 0;
        m_parvisBuilder.SetDefaultClassId(0x00);
        CAPDUCommand challenge = m_parvisBuilder.GetChallenge(static_cast<unsigned short>(kChallenge));
        CAPDUResponse data;
        exchange(challenge, data, status);
        const unsigned char zeros[kChallenge] = {};
        CAPDUCommand wrong = proofCommand(m_parvisBuilder, zeros, kChallenge);
        exchange(wrong, data, status);
    }
    else if (isAdmin(name))
    {
        m_adminAuthenticated = 0;
    }
    return 0;
}

unsigned int CParvisClassicCardModule::unblockPin(const wchar_t* name, PinHolder* unblockPin,
                                                  unsigned int unblockLength, PinHolder* newPin,
                                                  unsigned int newLength, unsigned int, unsigned int mode)
{
    if (isAdmin(name))
        return SCARD_E_INVALID_PARAMETER;
    if (!isUser(name))
        return 0;
    CReaderTransaction transaction(m_reader);
    const unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    if (unblockPin != nullptr && unblockLength != 0 && !isValidPinLength(unblockPin))
        return CKR_PIN_LEN_RANGE;
    // The unblocking is done by the personalisation profile, inside the transaction begun here. An
    // empty unblocking PIN passes the length check and is handed on as it is.
    return m_persoDesc != nullptr ? m_persoDesc->unlockPin(unblockPin, unblockLength, newPin, newLength, mode)
                                  : static_cast<unsigned int>(SCARD_E_UNEXPECTED);
}

unsigned int CParvisClassicCardModule::getChallenge(PinHolder* challenge, unsigned int* length)
{
    // One byte is the least and 255 the most for one request; _generateRandom relies on this
    // limit. length gives the number wanted and is not changed.
    if (challenge == nullptr || length == nullptr || *length == 0 || *length > 255)
        return SCARD_E_INVALID_PARAMETER;
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    m_parvisBuilder.SetDefaultClassId(0x00);
    CAPDUCommand command = m_parvisBuilder.GetChallenge(static_cast<unsigned short>(*length));
    CAPDUResponse data;
    CAPDUResponse status;
    result = exchange(command, data, status);
    if (result == 0)
        result = analyseSW(status);
    // A short answer is an error rather than a shorter challenge, so on success the caller gets
    // exactly the number of bytes it asked for; surplus bytes are left out.
    if (result == 0 && static_cast<unsigned int>(data.GetLength()) < *length)
        result = SCARD_E_UNEXPECTED;
    if (result == 0)
        challenge->UpdatePin(data.GetLPBYTE(), *length);
    return result;
}

unsigned int CParvisClassicCardModule::authenticateChallenge(PinHolder* response, unsigned int length,
                                                             unsigned int* tries)
{
    CReaderTransaction transaction(m_reader);
    unsigned int result = transaction.begin();
    if (result != 0)
        return result;
    m_bioAuthenticated = 0;
    // The response belongs to the challenge fetched by an earlier getChallenge, so the caller must
    // let no other challenge come between the two calls.
    CharArray answer = pinBytes(response, length);
    CAPDUCommand proof = proofCommand(m_parvisBuilder, answer.data(), answer.size());
    CAPDUResponse data;
    CAPDUResponse status;
    result = exchange(proof, data, status);
    // 6985 is taken here as a wrong answer instead of going through analyseSW; other status words
    // get the usual judgement.
    if (result == 0)
        result =
            status.GetStatus() == 0x6985 ? static_cast<unsigned int>(SCARD_W_WRONG_CHV) : analyseSW(status);
    if (result == 0)
    {
        m_authenticated = 1;
        m_adminAuthenticated = 1;
    }
    if (tries != nullptr)
        *tries = result == 0 ? kTriesAfterChallenge : triesFrom(result, status);
    return result;
}

unsigned int CParvisClassicCardModule::_reAuthenticate(bool silent, VirtualSlotMode)
{
    // Without a login there is nothing to renew, and that counts as success.
    if (!m_authenticated)
        return 0;
    m_bioAuthenticated = 0;
    CAPDUResponse status;
    // Only the user's cached PIN is looked up, even when the login was the administrator's.
    if (CPinObject* cached = m_pinCache.getPIN(CString(kUser)))
    {
        CBuffer value;
        cached->getValue(value);
        PinBlock block(value.GetLPBYTE(), static_cast<unsigned int>(std::max(value.GetLength(), 0)));
        // The value is in the padded block by now, so the plain copy is wiped before the exchange
        // and not after it. The lower bound of 0 keeps a negative length from turning into a huge
        // unsigned one.
        SmCrypto::wipe(value.GetLPBYTE(), static_cast<size_t>(std::max(value.GetLength(), 0)));
        CAPDUCommand verify = verifyCommand(kUser, block.bytes);
        return sendSecured(verify, status);
    }
    // Without a cached PIN the only way left is a prompt, which a silent caller has ruled out.
    if (silent)
        return NTE_SILENT_CONTEXT;
    _PIN_DESCRIPTION description;
    CPinEntryCalls::describe(description, nullptr, kPinBlock, kMinPin, kPinCoding, this, kPad);
    description.triesLeft = kTriesUnknown;
    PinBlock block;
    // The VERIFY holds only padding and serves as the template for the entry; the typed PIN comes
    // back in a block of its own.
    CAPDUCommand verify = verifyCommand(kUser, block.bytes);
    PinBlock typed;
    unsigned int typedLength = kPinBlock;
    unsigned int result = CPinEntryCalls::authenticatePIN(getSpecificReaderMethod(), description, typed.bytes,
                                                          typedLength, m_reader, verify, status);
    if (result == 0)
        result = analyseSW(status);
    // Caching the typed PIN lets the next call renew the login without asking again.
    if (result == 0 && typedLength != 0)
        m_pinCache.add(CString(kUser), typed.bytes, typedLength);
    return result;
}

unsigned int CParvisClassicCardModule::_generateRandom(unsigned char* buffer, unsigned int length)
{
    // getChallenge takes at most 255 bytes, so 255 is still drawn from the card by one command and
    // 256 goes to the base class.
    if (length >= 256)
        return ICardModule::_generateRandom(buffer, length);
    // Tested before the buffer, so a null buffer with a length of 0 is accepted.
    if (length == 0)
        return 0;
    if (buffer == nullptr)
        return SCARD_E_INVALID_PARAMETER;
    PinHolder holder;
    unsigned int count = length;
    const unsigned int result = getChallenge(&holder, &count);
    if (result != 0)
        return result;
    CharArray bytes = pinBytes(&holder, length);
    // The copy below reads length bytes, so the bytes taken from the holder are counted once more
    // before it.
    if (bytes.size() < length)
        return SCARD_E_UNEXPECTED;
    memcpy(buffer, bytes.data(), length);
    return 0;
}
