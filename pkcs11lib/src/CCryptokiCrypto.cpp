// The engine's cryptographic operations: argument checks, the session
// rule, one call into the session, and random numbers from the card.
#include <limits.h>

#include <algorithm>
#include <vector>

#include "CCryptoki.h"
#include "CKeyMechanisms.h"
#include "CP11Utils.h"
#include "CSession.h"
#include "CSessionManager.h"
#include "CToken.h"
#include "ICardModuleBase.h"
#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CKey.h"
#include "Toolbox/Win32Status.h"

namespace
{

// A null parameter is accepted only with length 0. The mechanism itself is dereferenced, so both
// callers rule out a null pointer first.
bool isMechanismParameterBad(const CK_MECHANISM* mechanism)
{
    return mechanism->pParameter == nullptr && mechanism->ulParameterLen != 0;
}

// The session's init gets the converted mechanism number from this record, while mechanismRefusal
// is given the number the application passed.
_MECHANISM_PARAM mechanismRecord(CK_MECHANISM* mechanism)
{
    _MECHANISM_PARAM record = CP11Utils::copyMechanism(mechanism);
    record.mechanism = CP11Utils::convertMechanism(record.mechanism);
    return record;
}

// The public methods work out their argument test up front and hand the result on. Whether it
// comes before or after the session lookup is decided in stepOperation and plainOperation.
CK_RV argumentCheck(bool bad)
{
    return bad ? CKR_ARGUMENTS_BAD : CKR_OK;
}

// An application's length as the session's 32-bit one; a larger room is
// as good as the largest the session can report.
unsigned int narrow(CK_ULONG length)
{
    // With a 64-bit CK_ULONG, a room of 0x100000005 becomes 0xFFFFFFFF; a bare cast would give 5
    // and make a huge buffer look too small.
    return length > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(length);
}

} // namespace

// Success goes through here as well: 0 takes the default branch, and runStep and keyOperationInit
// compare the outcome with CKR_OK. A PKCS#11 value that a session call returns and that must reach
// the application unchanged belongs in this switch.
CK_RV CCryptoki::sessionStatus(unsigned int status)
{
    // Values the session gives as PKCS#11 return values of its own, which
    // the status table does not know.
    switch (status)
    {
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_KEY_HANDLE_INVALID:
    case CKR_OBJECT_HANDLE_INVALID:
    case CKR_BUFFER_TOO_SMALL:
    case CKR_USER_ALREADY_LOGGED_IN:
    case CKR_USER_ANOTHER_ALREADY_LOGGED_IN:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_FUNCTION_NOT_SUPPORTED:
        return status;
    default:
        return CP11Utils::convertCryptokiError(status);
    }
}

// The object comes back null on each failure, so a caller never holds one it may not use. The
// token is tested before the handle because a pulled card would otherwise show up as a bad handle.
CK_RV CCryptoki::findVisibleObject(CSession* session, CK_OBJECT_HANDLE handle, CCryptoObject*& object)
{
    // A session whose card was pulled holds no objects: the token is what is gone.
    if (session->getToken() == nullptr)
    {
        object = nullptr;
        return CKR_TOKEN_NOT_PRESENT;
    }
    object = session->getObject(static_cast<unsigned int>(handle));
    // An object that exists but is hidden from this session gets the same answer as one that does
    // not exist, so the application cannot learn of it from the return value.
    if (object == nullptr || !session->isObjectVisible(object))
    {
        object = nullptr;
        return CKR_OBJECT_HANDLE_INVALID;
    }
    return CKR_OK;
}

// Works in two stages: the mechanism against the token, then the mechanism against the key's type.
// The key may be null, as digestInit passes it, and then only the first stage counts.
CK_RV CCryptoki::mechanismRefusal(CSession* session, CK_MECHANISM_TYPE mechanism, CCryptoObject* key)
{
    // A token that lists its mechanisms serves those, and the hashed forms
    // of a raw signature it lists (the hash is the provider's). A list that
    // names nothing of the mechanism's key family (a PKCS#15 card whose
    // information file announces no algorithm) leaves that family to the
    // key. Without a list, a number PKCS#11 does not define names no
    // mechanism (vendor numbers are left to the key).
    CToken* token = session->getToken();
    unsigned int count = 0;
    // The null buffer asks for the count alone. No token, a failed call and a count of 0 are
    // treated alike: there is no list, and the known-number test below applies instead.
    if (token != nullptr && token->getSupportedMechanisms(nullptr, &count) == 0 && count != 0)
    {
        std::vector<unsigned long> listed(count);
        if (token->getSupportedMechanisms(listed.data(), &count) == 0)
        {
            // The second call sets count again. Cutting the vector to it keeps entries that were
            // not filled, still 0 from construction, out of the searches.
            listed.resize(count);
            // A type of 0 never counts as listed, so an answer of 0 from rawSignatureOf cannot let
            // a mechanism through.
            const auto isListed = [&listed](CK_MECHANISM_TYPE type)
            { return type != 0 && std::find(listed.begin(), listed.end(), type) != listed.end(); };
            const CKeyMechanisms::KeyFamily family = CKeyMechanisms::familyOf(mechanism);
            // A mechanism without a key family is treated as if its family were listed, so it has
            // to be in the list itself or through its raw signature.
            const bool familyListed = family == CKeyMechanisms::FAMILY_NONE ||
                                      std::any_of(listed.begin(), listed.end(),
                                                  [family](unsigned long type)
                                                  { return CKeyMechanisms::familyOf(type) == family; });
            // Take a list holding only CKM_RSA_PKCS. A hashed signature whose raw form is
            // CKM_RSA_PKCS passes by the second lookup. Another mechanism of the same family is
            // refused. One of a family with no entry in the list passes here and is left to the
            // key type test below.
            if (familyListed && !isListed(mechanism) && !isListed(CKeyMechanisms::rawSignatureOf(mechanism)))
                return CKR_MECHANISM_INVALID;
        }
    }
    else if (mechanism < CKM_VENDOR_DEFINED && !CP11Utils::isKnownMechanism(mechanism))
    {
        return CKR_MECHANISM_INVALID;
    }
    // Only a key that states its type is held to it.
    CAttribute* keyType = dynamic_cast<CKey*>(key) != nullptr ? key->getAttribute(CKA_KEY_TYPE) : nullptr;
    // A null key, an object that is not a CKey and a key without the attribute all leave keyType
    // null and skip this test.
    if (keyType != nullptr && !CKeyMechanisms::fitsKeyType(mechanism, keyType->asInteger()))
        return CKR_KEY_TYPE_INCONSISTENT;
    return CKR_OK;
}

// Shared path of the sign, encrypt, decrypt and verify inits, recover forms included; init is the
// one session call in which they differ. The checks run in a fixed order that decides which error
// wins: arguments, mechanism parameter, session, key, running operation, mechanism. Nothing is
// started on the session until all of them have passed.
CK_RV CCryptoki::keyOperationInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key,
                                  bool keyRequired, bool readKey, const KeyInit& init)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    // A true keyRequired means the caller has already found the key handle missing: signInit
    // passes key == 0, the other inits pass false.
    if (mechanism == nullptr || keyRequired)
        return CKR_ARGUMENTS_BAD;
    if (isMechanismParameterBad(mechanism))
        return CKR_MECHANISM_PARAM_INVALID;
    const _MECHANISM_PARAM record = mechanismRecord(mechanism);
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    CCryptoObject* object = nullptr;
    rv = findVisibleObject(session, key, object);
    // The application passed a key, so a failed lookup is reported as a bad key handle. Only the
    // missing token keeps its own code.
    if (rv != CKR_OK)
        return rv == CKR_TOKEN_NOT_PRESENT ? rv : CKR_KEY_HANDLE_INVALID;
    // Tested after the key, so a bad key handle is reported even while another operation is
    // running.
    if (session->isOperationActive())
        return CKR_OPERATION_ACTIVE;
    rv = mechanismRefusal(session, mechanism->mechanism, object);
    if (rv != CKR_OK)
        return rv;
    // Only token objects not yet read, and with a card module to read them, are fetched here. It
    // has to happen before init, which is handed the same object. The sign, sign-recover and
    // encrypt inits ask for it; the decrypt and verify ones do not.
    if (readKey && object->isToken() && !object->isRead() && object->getICardModule() != nullptr)
        object->getICardModule()->readObject(object);
    rv = sessionStatus(init(session, record, object));
    // The form is cleared only once the new operation has started, so the form of an earlier one
    // does not carry over into the enterForm check of its first step. A failed init leaves the
    // form as it was.
    if (rv == CKR_OK)
        session->clearForm();
    return rv;
}

// Runs one step of an operation that an init has started. The step names the operation type and
// whether the call belongs to the single-part or the multi-part form.
CK_RV CCryptoki::runStep(CSession* session, const OperationStep& step, const PlainCall& call)
{
    // A refused form returns before the call is made and without aborting, so the operation stays
    // as it was.
    const CK_RV refusal = session->enterForm(step.type, step.form);
    if (refusal != CKR_OK)
        return refusal;
    const CK_RV rv = sessionStatus(call(session));
    // Only a buffer too small leaves the operation for another try.
    if (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL)
        session->abortOperation(step.type);
    return rv;
}

// Wraps stepOperation for calls that return data, carrying the application's CK_ULONG length to
// the session's 32-bit one and back. A lengthError of 0 means the operation has no special answer
// for a bad data length.
CK_RV CCryptoki::lengthOperation(CK_RV check, CK_SESSION_HANDLE handle, CK_ULONG* outLength,
                                 const OperationStep& step, const LengthCall& call, unsigned int lengthError)
{
    return stepOperation(check, handle, step,
                         [&](CSession* session) -> unsigned int
                         {
                             // The length is copied back whatever the status, so after
                             // CKR_BUFFER_TOO_SMALL the application sees the value the session
                             // set. If the arguments or the form are refused, this lambda does not
                             // run and *outLength keeps its value.
                             unsigned int length = outLength != nullptr ? narrow(*outLength) : 0;
                             unsigned int status = call(session, outLength != nullptr ? &length : nullptr);
                             if (outLength != nullptr)
                                 *outLength = length;
                             // A data length the mechanism cannot take has its
                             // own PKCS#11 answer per operation.
                             if (lengthError != 0 && (status == ERROR_BAD_LENGTH || status == NTE_BAD_LEN))
                                 return lengthError;
                             return status;
                         });
}

// Entry for calls that continue a started operation. The session is looked up before the argument
// check is acted on, because a refused call needs the session to end its operation.
CK_RV CCryptoki::stepOperation(CK_RV check, CK_SESSION_HANDLE handle, const OperationStep& step,
                               const PlainCall& call)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    CSession* session = nullptr;
    const CK_RV found = entry.session(handle, session);
    if (check != CKR_OK)
    {
        // A call refused for its arguments ends its operation all the same.
        if (found == CKR_OK)
            session->abortOperation(step.type);
        return check;
    }
    if (found != CKR_OK)
        return found;
    return runStep(session, step, call);
}

// Entry for calls that are not a step of a running operation. Unlike stepOperation, it refuses bad
// arguments before looking up the session, tests no form and aborts nothing on failure.
CK_RV CCryptoki::plainOperation(CK_RV check, CK_SESSION_HANDLE handle, const PlainCall& call)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (check != CKR_OK)
        return check;
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    return sessionStatus(call(session));
}

CK_RV CCryptoki::signInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    // A key handle of 0 is answered here with CKR_ARGUMENTS_BAD; the other key inits send 0 on to
    // the object lookup.
    return keyOperationInit(session, mechanism, key, key == 0, true,
                            [](CSession* s, const _MECHANISM_PARAM& m, CCryptoObject* k)
                            { return s->signInit(m, k); });
}

CK_RV CCryptoki::signRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    return keyOperationInit(session, mechanism, key, false, true,
                            [](CSession* s, const _MECHANISM_PARAM& m, CCryptoObject* k)
                            { return s->signRecoverInit(m, k); });
}

CK_RV CCryptoki::encryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    return keyOperationInit(session, mechanism, key, false, true,
                            [](CSession* s, const _MECHANISM_PARAM& m, CCryptoObject* k)
                            { return s->encryptInit(m, k); });
}

CK_RV CCryptoki::decryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    // The false for readKey means the key object is not fetched from the card beforehand.
    return keyOperationInit(session, mechanism, key, false, false,
                            [](CSession* s, const _MECHANISM_PARAM& m, CCryptoObject* k)
                            { return s->decryptInit(m, k); });
}

CK_RV CCryptoki::verifyInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    return keyOperationInit(session, mechanism, key, false, false,
                            [](CSession* s, const _MECHANISM_PARAM& m, CCryptoObject* k)
                            { return s->verifyInit(m, k); });
}

CK_RV CCryptoki::verifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key)
{
    return keyOperationInit(session, mechanism, key, false, false,
                            [](CSession* s, const _MECHANISM_PARAM& m, CCryptoObject* k)
                            { return s->verifyRecoverInit(m, k); });
}

CK_RV CCryptoki::digestInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism)
{
    // The null test must come first, since the parameter test dereferences the mechanism. The
    // lambda below may use the pointer freely because plainOperation does not call it when this
    // check fails.
    const CK_RV check = mechanism == nullptr                 ? CKR_ARGUMENTS_BAD
                        : isMechanismParameterBad(mechanism) ? CKR_MECHANISM_PARAM_INVALID
                                                             : CKR_OK;
    return plainOperation(check, session,
                          [&](CSession* s) -> unsigned int
                          {
                              if (s->isOperationActive())
                                  return CKR_OPERATION_ACTIVE;
                              // There is no key to compare, so only the token's list, or the
                              // known-number test, can refuse the digest.
                              const CK_RV refusal = mechanismRefusal(s, mechanism->mechanism, nullptr);
                              if (refusal != CKR_OK)
                                  return static_cast<unsigned int>(refusal);
                              const unsigned int status = s->digestInit(mechanismRecord(mechanism));
                              // Same rule as in keyOperationInit: only a started digest clears the
                              // form.
                              if (status == 0)
                                  s->clearForm();
                              return status;
                          });
}

CK_RV CCryptoki::sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                      CK_ULONG* outLength)
{
    // Null data is allowed with length 0, which signs an empty message. The single-part call goes
    // to the session's signFinal with the data attached, where the multi-part end passes null and
    // 0.
    return lengthOperation(argumentCheck((data == nullptr && dataLength != 0) || outLength == nullptr),
                           session, outLength, {COperation::OP_SIGN, CSession::FORM_SINGLE},
                           [&](CSession* s, unsigned int* length)
                           { return s->signFinal(data, narrow(dataLength), out, length); });
}

CK_RV CCryptoki::signUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength)
{
    // An empty part is refused, and by the rule in stepOperation that refusal also ends the
    // running signature.
    return stepOperation(argumentCheck(part == nullptr || partLength == 0), session,
                         {COperation::OP_SIGN, CSession::FORM_MULTI},
                         [&](CSession* s) { return s->signUpdate(part, narrow(partLength)); });
}

CK_RV CCryptoki::signFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength)
{
    // No data is passed, as the parts have already gone in through signUpdate. A null out is not
    // an argument error; only the length pointer is required.
    return lengthOperation(
        argumentCheck(outLength == nullptr), session, outLength, {COperation::OP_SIGN, CSession::FORM_MULTI},
        [&](CSession* s, unsigned int* length) { return s->signFinal(nullptr, 0, out, length); });
}

CK_RV CCryptoki::signRecover(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                             CK_ULONG* outLength)
{
    // Recoverable signatures have no update call here, so the single form is the only one used.
    return lengthOperation(argumentCheck(outLength == nullptr), session, outLength,
                           {COperation::OP_SIGN_RECOVER, CSession::FORM_SINGLE},
                           [&](CSession* s, unsigned int* length)
                           { return s->signRecoverFinal(data, narrow(dataLength), out, length); });
}

CK_RV CCryptoki::encrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                         CK_ULONG* outLength)
{
    // CKR_DATA_LEN_RANGE replaces ERROR_BAD_LENGTH or NTE_BAD_LEN from the session, so a plaintext
    // length the mechanism cannot take is told apart from other failures.
    return lengthOperation(
        argumentCheck((data == nullptr && dataLength != 0) || outLength == nullptr), session, outLength,
        {COperation::OP_ENCRYPT, CSession::FORM_SINGLE},
        [&](CSession* s, unsigned int* length)
        { return s->encryptFinal(data, narrow(dataLength), out, length); },
        CKR_DATA_LEN_RANGE);
}

CK_RV CCryptoki::encryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                               CK_ULONG* outLength)
{
    // An empty part is accepted here, unlike in signUpdate. Each part has its own output length,
    // and a buffer too small leaves the encryption running so the same part can be sent again.
    return lengthOperation(
        argumentCheck((part == nullptr && partLength != 0) || outLength == nullptr), session, outLength,
        {COperation::OP_ENCRYPT, CSession::FORM_MULTI},
        [&](CSession* s, unsigned int* length)
        { return s->encryptUpdate(part, narrow(partLength), out, length); },
        CKR_DATA_LEN_RANGE);
}

CK_RV CCryptoki::encryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength)
{
    // Keeps the data length answer although no data is passed, because the total collected from
    // the parts may be what the mechanism cannot take.
    return lengthOperation(
        argumentCheck(outLength == nullptr), session, outLength,
        {COperation::OP_ENCRYPT, CSession::FORM_MULTI},
        [&](CSession* s, unsigned int* length) { return s->encryptFinal(nullptr, 0, out, length); },
        CKR_DATA_LEN_RANGE);
}

CK_RV CCryptoki::decrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                         CK_ULONG* outLength)
{
    // Decryption reports a bad input length as CKR_ENCRYPTED_DATA_LEN_RANGE, since its input is
    // the ciphertext; the encrypt calls use CKR_DATA_LEN_RANGE.
    return lengthOperation(
        argumentCheck((data == nullptr && dataLength != 0) || outLength == nullptr), session, outLength,
        {COperation::OP_DECRYPT, CSession::FORM_SINGLE},
        [&](CSession* s, unsigned int* length)
        { return s->decryptFinal(data, narrow(dataLength), out, length); },
        CKR_ENCRYPTED_DATA_LEN_RANGE);
}

CK_RV CCryptoki::decryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                               CK_ULONG* outLength)
{
    // Shares the multi form with decryptFinal, so both pass the same enterForm test.
    return lengthOperation(
        argumentCheck((part == nullptr && partLength != 0) || outLength == nullptr), session, outLength,
        {COperation::OP_DECRYPT, CSession::FORM_MULTI},
        [&](CSession* s, unsigned int* length)
        { return s->decryptUpdate(part, narrow(partLength), out, length); },
        CKR_ENCRYPTED_DATA_LEN_RANGE);
}

CK_RV CCryptoki::decryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength)
{
    return lengthOperation(
        argumentCheck(outLength == nullptr), session, outLength,
        {COperation::OP_DECRYPT, CSession::FORM_MULTI},
        [&](CSession* s, unsigned int* length) { return s->decryptFinal(nullptr, 0, out, length); },
        CKR_ENCRYPTED_DATA_LEN_RANGE);
}

CK_RV CCryptoki::digest(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                        CK_ULONG* outLength)
{
    // No lengthError is given, so a length status from the session goes through sessionStatus like
    // any other.
    return lengthOperation(argumentCheck((data == nullptr && dataLength != 0) || outLength == nullptr),
                           session, outLength, {COperation::OP_DIGEST, CSession::FORM_SINGLE},
                           [&](CSession* s, unsigned int* length)
                           { return s->digestFinal(data, narrow(dataLength), out, length); });
}

CK_RV CCryptoki::digestUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength)
{
    // As with signUpdate, a null or empty part is refused and ends the digest.
    return stepOperation(argumentCheck(part == nullptr || partLength == 0), session,
                         {COperation::OP_DIGEST, CSession::FORM_MULTI},
                         [&](CSession* s) { return s->digestUpdate(part, narrow(partLength)); });
}

CK_RV CCryptoki::digestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)
{
    // Counts as a multi-part step, so a key can be mixed with digestUpdate parts in one digest.
    return stepOperation(argumentCheck(key == 0), session, {COperation::OP_DIGEST, CSession::FORM_MULTI},
                         [&](CSession* s) -> unsigned int
                         {
                             CCryptoObject* object = nullptr;
                             const CK_RV found = findVisibleObject(s, key, object);
                             // Both codes are in the list sessionStatus passes unchanged. Since
                             // the lookup runs inside the step, a key that is not found also
                             // aborts the digest through runStep.
                             if (found != CKR_OK)
                                 return found == CKR_TOKEN_NOT_PRESENT ? found : CKR_KEY_HANDLE_INVALID;
                             return s->digestKey(object);
                         });
}

CK_RV CCryptoki::digestFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck(outLength == nullptr), session, outLength,
                           {COperation::OP_DIGEST, CSession::FORM_MULTI},
                           [&](CSession* s, unsigned int* length)
                           { return s->digestFinal(nullptr, 0, out, length); });
}

CK_RV CCryptoki::verify(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
                        CK_ULONG signatureLength)
{
    // Nothing is written back, so this goes straight to stepOperation without the length handling.
    // An empty signature is an argument error, while an empty message is allowed.
    return stepOperation(
        argumentCheck(signatureLength == 0 || (data == nullptr && dataLength != 0) || signature == nullptr),
        session, {COperation::OP_VERIFY, CSession::FORM_SINGLE},
        [&](CSession* s)
        { return s->verifyFinal(data, narrow(dataLength), signature, narrow(signatureLength)); });
}

CK_RV CCryptoki::verifyUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength)
{
    // Accepts an empty part, unlike signUpdate and digestUpdate; only a null pointer with a length
    // is refused.
    return stepOperation(argumentCheck(part == nullptr && partLength != 0), session,
                         {COperation::OP_VERIFY, CSession::FORM_MULTI},
                         [&](CSession* s) { return s->verifyUpdate(part, narrow(partLength)); });
}

CK_RV CCryptoki::verifyFinal(CK_SESSION_HANDLE session, CK_BYTE* signature, CK_ULONG signatureLength)
{
    // The null data marks the end of a multi-part check; the signature is all that is handed over
    // at this point.
    return stepOperation(argumentCheck(signature == nullptr || signatureLength == 0), session,
                         {COperation::OP_VERIFY, CSession::FORM_MULTI},
                         [&](CSession* s)
                         { return s->verifyFinal(nullptr, 0, signature, narrow(signatureLength)); });
}

CK_RV CCryptoki::verifyRecover(CK_SESSION_HANDLE session, CK_BYTE* signature, CK_ULONG signatureLength,
                               CK_BYTE* out, CK_ULONG* outLength)
{
    // The signature is the input and the recovered data the output, so the length handling applies
    // to out, not to the signature.
    return lengthOperation(
        argumentCheck(signature == nullptr || signatureLength == 0 || outLength == nullptr), session,
        outLength, {COperation::OP_VERIFY_RECOVER, CSession::FORM_SINGLE},
        [&](CSession* s, unsigned int* length)
        { return s->verifyRecoverFinal(signature, narrow(signatureLength), out, length); });
}

// Common answer of the four combined calls. The session handle and arguments are checked first, so
// CKR_FUNCTION_NOT_SUPPORTED comes back only for a well-formed call. Going through plainOperation
// leaves any running operation alone.
CK_RV CCryptoki::dualOperation(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength,
                               CK_ULONG* outLength)
{
    return plainOperation(argumentCheck((part == nullptr && partLength != 0) || outLength == nullptr),
                          session, [](CSession*) -> unsigned int { return CKR_FUNCTION_NOT_SUPPORTED; });
}

CK_RV CCryptoki::digestEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE*,
                                     CK_ULONG* outLength)
{
    return dualOperation(session, part, partLength, outLength);
}

CK_RV CCryptoki::decryptDigestUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE*,
                                     CK_ULONG* outLength)
{
    return dualOperation(session, part, partLength, outLength);
}

CK_RV CCryptoki::signEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE*,
                                   CK_ULONG* outLength)
{
    return dualOperation(session, part, partLength, outLength);
}

CK_RV CCryptoki::decryptVerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE*,
                                     CK_ULONG* outLength)
{
    return dualOperation(session, part, partLength, outLength);
}

CK_RV CCryptoki::seedRandom(CK_SESSION_HANDLE session, CK_BYTE* seed, CK_ULONG seedLength)
{
    // An empty seed is refused, whereas generateRandom accepts a length of 0.
    return plainOperation(argumentCheck(seed == nullptr || seedLength == 0), session,
                          [&](CSession* s) -> unsigned int
                          {
                              CToken* token = s->getToken();
                              // The card module is reached through the token, so a session that
                              // has lost its token, or a token without a module, answers as a
                              // missing card.
                              if (token == nullptr || token->getICardModule() == nullptr)
                                  return CKR_TOKEN_NOT_PRESENT;
                              return token->getICardModule()->_seedRandom(seed, narrow(seedLength));
                          });
}

CK_RV CCryptoki::generateRandom(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG length)
{
    // More than the card's 32-bit length can ask for is refused, not cut short.
    // Nothing asked, nothing sent to the card: PKCS#11 makes that a success.
    return plainOperation(argumentCheck((out == nullptr && length != 0) || length > UINT_MAX), session,
                          [&](CSession* s) -> unsigned int
                          {
                              // Tested before the token, so a request for 0 bytes succeeds even
                              // with the card gone, provided the session handle is good.
                              if (length == 0)
                                  return CKR_OK;
                              CToken* token = s->getToken();
                              if (token == nullptr || token->getICardModule() == nullptr)
                                  return CKR_TOKEN_NOT_PRESENT;
                              // The check above has already limited length to UINT_MAX, so narrow
                              // changes nothing here and the whole buffer is asked for.
                              return token->getICardModule()->_generateRandom(out, narrow(length));
                          });
}
