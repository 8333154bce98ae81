// The session operations that reach the card: object writes in their
// authentication bracket, signatures and decryption with their PIN rules,
// and the software encryption and verification.
#include "CSession.h"

#include <wchar.h>

#include "CReaderTransaction.h"
#include "CToken.h"
#include "ICardModuleBase.h"
#include "IReader.h"
#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKey.h"
#include "Objects/CPrivateKey.h"
#include "Toolbox/Win32Status.h"

namespace
{

// In this slot mode token objects are write-protected, and a logged-in user can sign with a key
// that has its own credential.
const VirtualSlotMode kSecondPinMode = 2;
const wchar_t kUser[] = L"user";
// A key without the capability the operation needs.
const unsigned int kNotPermitted = NTE_PERM;

// A null name counts as the user credential, so a key that names none follows the ordinary PIN
// rules.
bool isUserCredential(const wchar_t* credential)
{
    return credential == nullptr || wcscmp(credential, kUser) == 0;
}

// Always yields a name: the user credential stands in when the key leaves the default or sets
// null. The result can therefore go straight to authenticatePin or deauthenticate.
const wchar_t* credentialOf(CKey* key)
{
    const wchar_t* credential = kUser;
    key->getCredentialTypeForSign(credential);
    return credential != nullptr ? credential : kUser;
}

// The session's own operation state bound to the key for one call, so
// that sessions working with one key object do not share a digest, a
// padding choice or collected input.
class CStateBinding
{
public:
    // Remembers what the key was bound to before. With a null key both ends of the binding do
    // nothing.
    CStateBinding(CKey* key, CKeyOperationState& state)
        : m_key(key), m_previous(key != nullptr ? key->getBoundOperationState() : nullptr)
    {
        if (m_key != nullptr)
            m_key->bindOperationState(&state);
    }
    // Runs on each way out, early returns included, so the key does not stay tied to the state of
    // a session that may end before the key does. It puts back the earlier binding rather than
    // null, which lets bindings nest.
    ~CStateBinding()
    {
        if (m_key != nullptr)
            m_key->bindOperationState(m_previous);
    }
    // A copy would restore the old binding a second time, at a later moment, and undo whatever had
    // been bound in between.
    CStateBinding(const CStateBinding&) = delete;
    CStateBinding& operator=(const CStateBinding&) = delete;

private:
    CKey* m_key;
    CKeyOperationState* m_previous;
};

} // namespace

// Session objects are left out, and a token object already read is not fetched from the card
// again.
void CSession::readIfNeeded(CCryptoObject* object)
{
    if (object != nullptr && object->isToken() && !object->isRead() && object->getICardModule() != nullptr)
        object->getICardModule()->readObject(object);
}

// Gives false without a token or module, so callers can ask before checking either.
bool CSession::isQualifiedCard()
{
    ICardModuleBase* module = m_pToken != nullptr ? m_pToken->getICardModule() : nullptr;
    return module != nullptr && module->isQualifiedSignatureAvailable() != 0;
}

// Without a module the result is an error and not 0. Callers that open a bracket test for 0, so
// they then skip the matching logout.
unsigned int CSession::reAuthenticate(bool afterReset)
{
    ICardModuleBase* module = m_pToken != nullptr ? m_pToken->getICardModule() : nullptr;
    if (module == nullptr)
        return ERROR_INVALID_PARAMETER;
    return module->_reAuthenticate(afterReset, m_pToken->getVirtualSlotMode());
}

// With no module there is nothing to log out, which counts as success.
unsigned int CSession::deauthenticate(const wchar_t* name)
{
    ICardModuleBase* module = m_pToken != nullptr ? m_pToken->getICardModule() : nullptr;
    return module != nullptr ? module->deauthenticate(name, 0) : 0;
}

// Asked by signInit for a private token key when no user is logged in. An always-authenticate
// private key passes in both cases, because finishSignature asks for its PIN when signing. In an
// expired session a key with a credential of its own passes too, for the same reason; with the
// session still running, an object that is not of the private key class passes.
bool CSession::mayUseKeyWithoutLogin(CKey* key, bool expired)
{
    if (!expired)
        return key->getObjectClass() != CKO_PRIVATE_KEY || isPrivateKeyAlwaysAuthenticate(key);
    if (!isUserCredential(credentialOf(key)))
        return true;
    return key->getObjectClass() == CKO_PRIVATE_KEY && isPrivateKeyAlwaysAuthenticate(key);
}

// Object writes: the token's rules, then the write between re-authentication
// and de-authentication where the card needs it.
unsigned int CSession::createObject(CCryptoObject* object)
{
    if (m_pToken == nullptr || m_pToken->getICardModule() == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    // The second-PIN slot refuses token objects only; a session object never reaches the card and
    // may still be created there.
    if (m_pToken->getVirtualSlotMode() == kSecondPinMode && object->isToken())
        return CKR_TOKEN_WRITE_PROTECTED;
    IReader* reader = m_pToken->getReader();
    const bool protectedPath = reader != nullptr && reader->useProtectedAuthenticationPath() != 0;
    // True only if the card is qualified and the PINs were accepted again, so the logout below
    // undoes just what this call did. Where the reader has its own PIN entry, false is passed for
    // afterReset.
    const bool bracket = isQualifiedCard() && reAuthenticate(!protectedPath) == 0;
    unsigned int result = 0;
    if (object->isToken())
        result = m_pToken->getICardModule()->createObject(object);
    // The object already carries its values, so marking it as read keeps later searches from
    // fetching them from the card.
    object->setRead(1);
    // Placed before the result is checked, so that a failed write also ends the login this call
    // opened.
    if (bracket)
        deauthenticate(kUser);
    if (result != 0)
        return result;
    // Reached only after the card accepted the object, or at once for a session object; a failed
    // write leaves the view unchanged.
    return addObject(object);
}

// Follows the same steps as createObject, except that the card is re-authenticated only when the
// object is private.
unsigned int CSession::generateKey(CCryptoObject* object)
{
    if (m_pToken == nullptr || m_pToken->getICardModule() == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    if (m_pToken->getVirtualSlotMode() == kSecondPinMode && object->isToken())
        return CKR_TOKEN_WRITE_PROTECTED;
    IReader* reader = m_pToken->getReader();
    const bool protectedPath = reader != nullptr && reader->useProtectedAuthenticationPath() != 0;
    const bool bracket = isQualifiedCard() && object->isPrivate() && reAuthenticate(!protectedPath) == 0;
    unsigned int result = 0;
    if (object->isToken())
        result = m_pToken->getICardModule()->generateKey(object);
    object->setRead(1);
    if (bracket)
        deauthenticate(kUser);
    if (result != 0)
        return result;
    return addObject(object);
}

// A handle that finds nothing still gives 0, since removeObject ignores it.
unsigned int CSession::deleteObject(unsigned int handle)
{
    CCryptoObject* object = getObject(handle);
    if (object != nullptr && object->isToken())
    {
        // A non-null object came out of the token's view, so the token and its card module are
        // known to exist here.
        if (m_pToken->getVirtualSlotMode() == kSecondPinMode)
            return CKR_TOKEN_WRITE_PROTECTED;
        IReader* reader = m_pToken->getReader();
        const bool protectedPath = reader != nullptr && reader->useProtectedAuthenticationPath() != 0;
        const bool bracket = isQualifiedCard() && reAuthenticate(!protectedPath) == 0;
        const unsigned int result = m_pToken->getICardModule()->removeObject(object);
        if (bracket)
            deauthenticate(kUser);
        // The card comes first: if it refuses, the object stays in the view and the two still
        // agree.
        if (result != 0)
            return result;
    }
    removeObject(handle);
    return 0;
}

unsigned int CSession::updateObject(CCryptoObject* object)
{
    // A session object has nothing stored on the card, so there is nothing to write and the call
    // succeeds.
    if (object == nullptr || !object->isToken() || m_pToken == nullptr ||
        m_pToken->getICardModule() == nullptr)
        return 0;
    if (m_pToken->getVirtualSlotMode() == kSecondPinMode)
        return CKR_TOKEN_WRITE_PROTECTED;
    IReader* reader = m_pToken->getReader();
    const bool protectedPath = reader != nullptr && reader->useProtectedAuthenticationPath() != 0;
    // As in generateKey, only a private object on a qualified card needs the login around the
    // write.
    const bool bracket = isQualifiedCard() && object->isPrivate() && reAuthenticate(!protectedPath) == 0;
    const unsigned int result = m_pToken->getICardModule()->updateObject(object);
    if (bracket)
        deauthenticate(kUser);
    return result;
}

// The caller supplies the parts that differ: can tests the key's capability, init runs the key's
// own start, and slot is the member that keeps the key. An object that is no key and a key without
// the capability both give kNotPermitted.
template <typename Can, typename Init>
unsigned int CSession::startKeyOperation(const _MECHANISM_PARAM& mechanism, CCryptoObject* object, Can can,
                                         Init init, COperation::OpType type, CKey*& slot)
{
    if (isOperationActive())
        return CKR_OPERATION_ACTIVE;
    readIfNeeded(object);
    CKey* key = asKey(object);
    if (key == nullptr || !can(key))
        return kNotPermitted;
    if (m_pToken != nullptr)
        key->setVirtualMode(m_pToken->getVirtualSlotMode());
    // Leftovers of the previous operation must be gone before the key's init fills the state for
    // this one.
    m_keyState.reset();
    CStateBinding bound(key, m_keyState);
    const unsigned int status = init(key);
    if (status != 0)
        return status;
    // Recorded only after the key accepted the mechanism, so a failed init leaves the session idle
    // and ready for another start.
    m_operation.init(type);
    slot = key;
    m_mechanism = mechanism;
    return 0;
}

// Does what startKeyOperation does, with a login check added and with m_updateStarted cleared so
// that the first signUpdate knows it is the first.
unsigned int CSession::signInit(_MECHANISM_PARAM mechanism, CCryptoObject* object)
{
    m_updateStarted = 0;
    if (isOperationActive())
        return CKR_OPERATION_ACTIVE;
    readIfNeeded(object);
    CKey* key = asKey(object);
    if (key == nullptr)
        return kNotPermitted;
    bool expired = false;
    // Comes before the capability check, so a private key that needs a login answers
    // CKR_USER_NOT_LOGGED_IN even if it could not sign. Session keys and public objects skip the
    // rule.
    if (!isUserLogged(expired) && key->isToken() && key->isPrivate() && !mayUseKeyWithoutLogin(key, expired))
        return CKR_USER_NOT_LOGGED_IN;
    // Either capability is enough: a key that cannot sign in general may still offer canPsoCds.
    if (!key->canSign() && !key->canPsoCds())
        return kNotPermitted;
    if (m_pToken != nullptr)
        key->setVirtualMode(m_pToken->getVirtualSlotMode());
    m_keyState.reset();
    CStateBinding bound(key, m_keyState);
    const unsigned int status = key->signInit(mechanism);
    if (status != 0)
        return status;
    m_operation.init(COperation::OP_SIGN);
    m_pSignKey = key;
    m_mechanism = mechanism;
    return 0;
}

unsigned int CSession::signUpdate(unsigned char* data, unsigned int length)
{
    // No operation at all and an operation of another type give different codes:
    // CKR_OPERATION_NOT_INITIALIZED for the first, CKR_OPERATION_ACTIVE for the second.
    if (!isOperationActive())
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!m_operation.isInitialized(COperation::OP_SIGN))
        return CKR_OPERATION_ACTIVE;
    if (m_pSignKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    CStateBinding bound(m_pSignKey, m_keyState);
    if (!m_updateStarted)
    {
        // The first piece of data starts the key again with the mechanism that signInit stored;
        // the flag keeps later pieces from doing so and losing what was collected.
        m_pSignKey->signInit(m_mechanism);
        m_updateStarted = 1;
    }
    return m_pSignKey->signUpdate(data, length);
}

// First settles which login the key needs, then runs compute, then logs out again, all inside one
// transaction so that no other program can use the card between the PIN and the signature. sign
// turns false when a PIN was asked for and refused; compute is then skipped and the PIN error
// becomes the result. deauthenticateAfter is set where a login was used or made for this
// signature.
template <typename Compute>
unsigned int CSession::finishSignature(unsigned char* out, unsigned int* outLength,
                                       bool secondPinLogsModuleIn, bool pinPadKeepsQualifiedLogin,
                                       Compute compute)
{
    CKey* key = m_pSignKey;
    CStateBinding bound(key, m_keyState);
    IReader* reader = m_pToken != nullptr ? m_pToken->getReader() : nullptr;
    ICardModuleBase* module = m_pToken != nullptr ? m_pToken->getICardModule() : nullptr;
    // A token without a reader has no card to sign with.
    if (reader == nullptr || module == nullptr)
    {
        // The operation cannot be finished without a card, so it is ended and the session can
        // start another.
        endOperation();
        return CKR_TOKEN_NOT_PRESENT;
    }
    unsigned int result = 0;
    {
        const bool protectedPath = reader->useProtectedAuthenticationPath() != 0;
        CReaderTransaction transaction(reader);
        // A qualified card is left out here because the branches below present its PINs as the key
        // requires.
        if (transaction.beginAfterReset() && !isQualifiedCard())
            reAuthenticate(true);
        bool deauthenticateAfter = false;
        bool sign = true;
        const wchar_t* credential = credentialOf(key);
        // A length query, with out null, computes no signature, so it must not ask for a PIN or
        // use up a login. Session keys need no card login either.
        if (out != nullptr && key->isToken())
        {
            // The PIN goes to the module the key belongs to; the token's module serves when the
            // key names none.
            ICardModuleBase* keyModule = key->getICardModule() != nullptr ? key->getICardModule() : module;
            if (!isUserCredential(credential))
            {
                // The application has already given this key's PIN through a context-specific
                // login, so it is not asked for again.
                if (m_pToken->isLoginValidForQualifiedSignatureWithContextSpecific())
                {
                    deauthenticateAfter = true;
                }
                else if (m_pToken->getVirtualSlotMode() == kSecondPinMode && isUserLogged())
                {
                    if (secondPinLogsModuleIn)
                    {
                        module->setAuthenticated(1);
                        if (!reader->useProtectedAuthenticationPath())
                            reAuthenticate(!protectedPath);
                    }
                    deauthenticateAfter = true;
                }
                else
                {
                    // No PIN is at hand in this branch, so null and length 0 are passed and
                    // obtaining it is left to the module. The number of tries is not reported
                    // further.
                    unsigned int tries = 0;
                    result = keyModule->authenticatePin(credential, nullptr, 0, &tries);
                    sign = result == 0;
                    deauthenticateAfter = sign;
                }
            }
            else if (isPrivateKeyAlwaysAuthenticate(key))
            {
                // A login that is valid for a qualified signature serves one signature: it is used
                // up before the PINs are presented, and the next signature needs a new one.
                if (m_pToken->isLoginValidForQualifiedSignature())
                {
                    m_pToken->invalidateLoginForQualifiedSignature();
                    reAuthenticate(!protectedPath);
                    deauthenticateAfter = true;
                }
                else
                {
                    unsigned int tries = 0;
                    result = keyModule->authenticatePin(kUser, nullptr, 0, &tries);
                    sign = result == 0;
                    deauthenticateAfter = sign;
                }
            }
            else if (isQualifiedCard())
            {
                // An ordinary key on a qualified card gets its login back for this one signature.
                // With pinPadKeepsQualifiedLogin set and a PIN pad on the reader, the existing
                // login is used and no logout follows.
                IReader* moduleReader = module->getReader();
                if (!pinPadKeepsQualifiedLogin || moduleReader == nullptr ||
                    !moduleReader->useProtectedAuthenticationPath())
                {
                    reAuthenticate(!protectedPath);
                    deauthenticateAfter = true;
                }
            }
        }
        if (sign)
        {
            result = compute(key);
            // Runs whether or not compute succeeded, so an error does not leave the key's login
            // open. It still belongs to the transaction.
            if (deauthenticateAfter)
                deauthenticate(credential);
            // A real attempt with a token key uses up the one-time login on whichever branch it
            // came; a length query leaves it for the call that follows.
            if (out != nullptr && key->isToken())
                m_pToken->invalidateLoginForQualifiedSignature();
        }
    }
    // Placed after the block so that the transaction has ended before the session's own state is
    // cleared.
    if (keepsOperation(out, result, outLength))
        return result;
    endOperation();
    return result;
}

unsigned int CSession::signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                 unsigned int* signatureLength)
{
    if (!m_operation.isInitialized(COperation::OP_SIGN) || m_pSignKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    // Both special rules are on for a plain signature: the second-PIN slot marks the module as
    // logged in, and a PIN pad keeps the login of a qualified card.
    return finishSignature(signature, signatureLength, true, true,
                           [&](CKey* key)
                           {
                               const unsigned int result =
                                   key->signFinal(data, length, signature, signatureLength, 0);
                               m_updateStarted = 0;
                               return result;
                           });
}

unsigned int CSession::signAbort()
{
    if (m_pSignKey != nullptr)
    {
        // Bound so that the key drops what this session collected, not the state of another
        // session using the same key. It has to happen before endOperation, which forgets the key.
        CStateBinding bound(m_pSignKey, m_keyState);
        m_pSignKey->signAbort();
    }
    m_updateStarted = 0;
    endOperation();
    return 0;
}

// Makes no login check at this point; the PIN rules are applied in finishSignature when the
// recovery signature is computed.
unsigned int CSession::signRecoverInit(_MECHANISM_PARAM mechanism, CCryptoObject* object)
{
    return startKeyOperation(
        mechanism, object, [](CKey* key) { return key->canSignRecover(); },
        [&mechanism](CKey* key) { return key->signRecoverInit(mechanism); }, COperation::OP_SIGN_RECOVER,
        m_pSignKey);
}

unsigned int CSession::signRecoverFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                        unsigned int* outLength)
{
    if (!m_operation.isInitialized(COperation::OP_SIGN_RECOVER) || m_pSignKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    // Both special rules are off: the second-PIN slot goes on without marking the module as logged
    // in, and a qualified card is re-authenticated even with a PIN pad.
    return finishSignature(out, outLength, false, false,
                           [&](CKey* key) { return key->signRecoverFinal(data, length, out, outLength); });
}

unsigned int CSession::signRecoverAbort()
{
    if (m_pSignKey != nullptr)
    {
        CStateBinding bound(m_pSignKey, m_keyState);
        m_pSignKey->signRecoverAbort();
    }
    endOperation();
    return 0;
}

// Shares the outline of signInit but has a login rule of its own, and keeps the key in
// m_pCipherKey, where login looks for the key of a decrypt operation.
unsigned int CSession::decryptInit(const _MECHANISM_PARAM& mechanism, CCryptoObject* object)
{
    if (isOperationActive())
        return CKR_OPERATION_ACTIVE;
    readIfNeeded(object);
    CKey* key = asKey(object);
    if (key == nullptr)
        return kNotPermitted;
    bool expired = false;
    if (!isUserLogged(expired) && key->isToken() && key->isPrivate())
    {
        // Stricter than signInit: while the session has not expired, an always-authenticate key
        // needs the user login as well.
        if (!expired)
            return CKR_USER_NOT_LOGGED_IN;
        // In an expired session two kinds of private key still pass: one with a credential other
        // than the user's, and an always-authenticate private key.
        if (isUserCredential(credentialOf(key)) &&
            !(key->getObjectClass() == CKO_PRIVATE_KEY && isPrivateKeyAlwaysAuthenticate(key)))
            return CKR_USER_NOT_LOGGED_IN;
    }
    if (!key->canDecrypt())
        return kNotPermitted;
    if (m_pToken != nullptr)
        key->setVirtualMode(m_pToken->getVirtualSlotMode());
    m_keyState.reset();
    CStateBinding bound(key, m_keyState);
    const unsigned int status = key->decryptInit(mechanism);
    if (status != 0)
        return status;
    m_operation.init(COperation::OP_DECRYPT);
    m_pCipherKey = key;
    m_mechanism = mechanism;
    return 0;
}

// Takes a transaction for each piece, so the card is free for others between calls. An error
// leaves the operation active, and the caller ends it through decryptFinal or decryptAbort.
unsigned int CSession::decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                     unsigned int* outLength)
{
    if (!isOperationActive())
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!m_operation.isInitialized(COperation::OP_DECRYPT))
        return CKR_OPERATION_ACTIVE;
    if (m_pCipherKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    IReader* reader = m_pToken != nullptr ? m_pToken->getReader() : nullptr;
    if (reader == nullptr || m_pToken->getICardModule() == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    CReaderTransaction transaction(reader);
    // If the card was reset since the last piece, its PIN state is gone and has to be restored
    // before the key is used.
    if (transaction.beginAfterReset())
        reAuthenticate(true);
    CStateBinding bound(m_pCipherKey, m_keyState);
    return m_pCipherKey->decryptUpdate(data, length, out, outLength);
}

unsigned int CSession::decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    if (!m_operation.isInitialized(COperation::OP_DECRYPT) || m_pCipherKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    CKey* key = m_pCipherKey;
    CStateBinding bound(key, m_keyState);
    IReader* reader = m_pToken != nullptr ? m_pToken->getReader() : nullptr;
    if (reader == nullptr || m_pToken->getICardModule() == nullptr)
    {
        endOperation();
        return CKR_TOKEN_NOT_PRESENT;
    }
    unsigned int result = 0;
    {
        const bool protectedPath = reader->useProtectedAuthenticationPath() != 0;
        CReaderTransaction transaction(reader);
        const bool reset = transaction.beginAfterReset();
        const bool qualified = isQualifiedCard();
        // Two separate reasons to present the PINs: an ordinary card that was reset, and a token
        // key on a qualified card, where each decryption gets its own login. A session key on a
        // qualified card needs neither.
        if ((reset && !qualified) || (key->isToken() && qualified))
            reAuthenticate(!protectedPath);
        result = key->decryptFinal(data, length, out, outLength);
        // Ends the login opened for this decryption while the transaction still holds the card,
        // also when decryptFinal failed.
        if (key->isToken() && qualified)
            deauthenticate(kUser);
    }
    // After a length query or a buffer that was too small, the key and its state stay, so the
    // caller can repeat the call with a larger buffer.
    if (keepsOperation(out, result, outLength))
        return result;
    endOperation();
    return result;
}

unsigned int CSession::decryptAbort()
{
    if (m_pCipherKey != nullptr)
    {
        // The key has to see this session's state while it aborts; endOperation empties that state
        // afterwards.
        CStateBinding bound(m_pCipherKey, m_keyState);
        m_pCipherKey->decryptAbort();
    }
    endOperation();
    return 0;
}

// The key goes into m_pCipherKey, which decryption uses too; the two cannot clash because a
// session has one operation at a time.
unsigned int CSession::encryptInit(_MECHANISM_PARAM mechanism, CCryptoObject* object)
{
    return startKeyOperation(
        mechanism, object, [](CKey* key) { return key->canEncrypt(); },
        [&mechanism](CKey* key) { return key->encryptInit(mechanism); }, COperation::OP_ENCRYPT,
        m_pCipherKey);
}

// Opens no card transaction and asks for no PIN, unlike decryptUpdate.
unsigned int CSession::encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                     unsigned int* outLength)
{
    if (!isOperationActive())
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!m_operation.isInitialized(COperation::OP_ENCRYPT))
        return CKR_OPERATION_ACTIVE;
    if (m_pCipherKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    CStateBinding bound(m_pCipherKey, m_keyState);
    const unsigned int result = m_pCipherKey->encryptUpdate(data, length, out, outLength);
    // A buffer that is too small can be put right by a second call, so it keeps the operation; any
    // other error ends it and the caller has to start again.
    if (result != 0 && result != ERROR_NOT_ENOUGH_MEMORY)
        endOperation();
    return result;
}

unsigned int CSession::encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                    unsigned int* outLength)
{
    if (!m_operation.isInitialized(COperation::OP_ENCRYPT) || m_pCipherKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    CStateBinding bound(m_pCipherKey, m_keyState);
    const unsigned int result = m_pCipherKey->encryptFinal(data, length, out, outLength);
    // When the operation ends here, endOperation empties m_keyState while it is still bound to the
    // key; the binding is undone on return.
    if (keepsOperation(out, result, outLength))
        return result;
    endOperation();
    return result;
}

unsigned int CSession::encryptAbort()
{
    if (m_pCipherKey != nullptr)
    {
        CStateBinding bound(m_pCipherKey, m_keyState);
        m_pCipherKey->encryptAbort();
    }
    endOperation();
    return 0;
}

// Verification keeps its key in m_pSignKey, as signing does, so m_operation is what tells the two
// apart.
unsigned int CSession::verifyInit(const _MECHANISM_PARAM& mechanism, CCryptoObject* object)
{
    return startKeyOperation(
        mechanism, object, [](CKey* key) { return key->canVerify(); },
        [&mechanism](CKey* key) { return key->verifyInit(mechanism); }, COperation::OP_VERIFY, m_pSignKey);
}

// An error from the key leaves the operation active, so verifyFinal or verifyAbort still has to
// end it.
unsigned int CSession::verifyUpdate(unsigned char* data, unsigned int length)
{
    if (!isOperationActive())
        return CKR_OPERATION_NOT_INITIALIZED;
    if (!m_operation.isInitialized(COperation::OP_VERIFY))
        return CKR_OPERATION_ACTIVE;
    if (m_pSignKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    CStateBinding bound(m_pSignKey, m_keyState);
    return m_pSignKey->verifyUpdate(data, length);
}

unsigned int CSession::verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                   unsigned int signatureLength)
{
    if (!m_operation.isInitialized(COperation::OP_VERIFY) || m_pSignKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    // An RSA signature is as long as the modulus: any other length shows it
    // wrong without computing.
    CAttribute* keyType = m_pSignKey->getAttribute(CKA_KEY_TYPE);
    // Rounds the key size in bits up to whole bytes: 2048 gives 256, and 1025 gives 129. A size of
    // 0 gives 0, and the length check is then skipped.
    const unsigned int modulusBytes = (m_pSignKey->getSize() + 7) / 8;
    if (keyType != nullptr && keyType->asInteger() == CKK_RSA && modulusBytes != 0 &&
        signatureLength != modulusBytes)
    {
        // A wrong length ends the operation, just as a finished verification does.
        endOperation();
        return CKR_SIGNATURE_LEN_RANGE;
    }
    CStateBinding bound(m_pSignKey, m_keyState);
    const unsigned int result = m_pSignKey->verifyFinal(data, length, signature, signatureLength);
    // Ends the operation without asking keepsOperation: the signature is input here, so there is
    // no output length to query.
    endOperation();
    return result;
}

unsigned int CSession::verifyAbort()
{
    if (m_pSignKey != nullptr)
    {
        CStateBinding bound(m_pSignKey, m_keyState);
        m_pSignKey->verifyAbort();
    }
    endOperation();
    return 0;
}

// Uses the shared start with no login check.
unsigned int CSession::verifyRecoverInit(const _MECHANISM_PARAM& mechanism, CCryptoObject* object)
{
    return startKeyOperation(
        mechanism, object, [](CKey* key) { return key->canVerifyRecover(); },
        [&mechanism](CKey* key) { return key->verifyRecoverInit(mechanism); }, COperation::OP_VERIFY_RECOVER,
        m_pSignKey);
}

unsigned int CSession::verifyRecoverFinal(unsigned char* signature, unsigned int signatureLength,
                                          unsigned char* out, unsigned int* outLength)
{
    if (!m_operation.isInitialized(COperation::OP_VERIFY_RECOVER) || m_pSignKey == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    CStateBinding bound(m_pSignKey, m_keyState);
    const unsigned int result = m_pSignKey->verifyRecoverFinal(signature, signatureLength, out, outLength);
    // Unlike verifyFinal, this call writes recovered data to out, so the length query rule applies
    // and a call with a null buffer can be followed by the real one.
    if (keepsOperation(out, result, outLength))
        return result;
    endOperation();
    return result;
}

// Also resets the session when no key is set, so the operation record is free afterwards in either
// case.
unsigned int CSession::verifyRecoverAbort()
{
    if (m_pSignKey != nullptr)
    {
        CStateBinding bound(m_pSignKey, m_keyState);
        m_pSignKey->verifyRecoverAbort();
    }
    endOperation();
    return 0;
}
