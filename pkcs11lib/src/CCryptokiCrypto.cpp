// The engine's cryptographic operations: argument checks, the session
// rule, one call into the session, and random numbers from the card.
#include <limits.h>

#include "CCryptoki.h"
#include "CP11Utils.h"
#include "CSession.h"
#include "CSessionManager.h"
#include "CToken.h"
#include "ICardModuleBase.h"
#include "Objects/CCryptoObject.h"
#include "Toolbox/Win32Status.h"

namespace
{

bool isMechanismParameterBad(const CK_MECHANISM* mechanism)
{
    return mechanism->pParameter == nullptr && mechanism->ulParameterLen != 0;
}

_MECHANISM_PARAM mechanismRecord(CK_MECHANISM* mechanism)
{
    _MECHANISM_PARAM record = CP11Utils::copyMechanism(mechanism);
    record.mechanism = CP11Utils::convertMechanism(record.mechanism);
    return record;
}

CK_RV argumentCheck(bool bad)
{
    return bad ? CKR_ARGUMENTS_BAD : CKR_OK;
}

// An application's length as the session's 32-bit one; a larger room is
// as good as the largest the session can report.
unsigned int narrow(CK_ULONG length)
{
    return length > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(length);
}

} // namespace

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

CK_RV CCryptoki::findVisibleObject(CSession* session, CK_OBJECT_HANDLE handle, CCryptoObject*& object)
{
    object = session->getObject(static_cast<unsigned int>(handle));
    if (object == nullptr || !session->isObjectVisible(object))
    {
        object = nullptr;
        return CKR_OBJECT_HANDLE_INVALID;
    }
    return CKR_OK;
}

CK_RV CCryptoki::keyOperationInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key,
                                  bool keyRequired, bool readKey, const KeyInit& init)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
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
    if (findVisibleObject(session, key, object) != CKR_OK)
        return CKR_KEY_HANDLE_INVALID;
    if (readKey && object->isToken() && !object->isRead() && object->getICardModule() != nullptr)
        object->getICardModule()->readObject(object);
    return sessionStatus(init(session, record, object));
}

CK_RV CCryptoki::lengthOperation(CK_RV check, CK_SESSION_HANDLE handle, CK_ULONG* outLength,
                                 const LengthCall& call, unsigned int lengthError)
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
    unsigned int length = outLength != nullptr ? narrow(*outLength) : 0;
    unsigned int status = call(session, outLength != nullptr ? &length : nullptr);
    if (outLength != nullptr)
        *outLength = length;
    if (lengthError != 0 && status == ERROR_BAD_LENGTH)
        return lengthError;
    return sessionStatus(status);
}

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
    const CK_RV check = mechanism == nullptr                 ? CKR_ARGUMENTS_BAD
                        : isMechanismParameterBad(mechanism) ? CKR_MECHANISM_PARAM_INVALID
                                                             : CKR_OK;
    return plainOperation(check, session,
                          [&](CSession* s) { return s->digestInit(mechanismRecord(mechanism)); });
}

CK_RV CCryptoki::sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                      CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck((data == nullptr && dataLength != 0) || outLength == nullptr),
                           session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->signFinal(data, narrow(dataLength), out, length); });
}

CK_RV CCryptoki::signUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength)
{
    return plainOperation(argumentCheck(part == nullptr || partLength == 0), session,
                          [&](CSession* s) { return s->signUpdate(part, narrow(partLength)); });
}

CK_RV CCryptoki::signFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck(outLength == nullptr), session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->signFinal(nullptr, 0, out, length); });
}

CK_RV CCryptoki::signRecover(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                             CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck(outLength == nullptr), session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->signRecoverFinal(data, narrow(dataLength), out, length); });
}

CK_RV CCryptoki::encrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                         CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck((data == nullptr && dataLength != 0) || outLength == nullptr),
                           session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->encryptFinal(data, narrow(dataLength), out, length); });
}

CK_RV CCryptoki::encryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                               CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck((part == nullptr && partLength != 0) || outLength == nullptr),
                           session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->encryptUpdate(part, narrow(partLength), out, length); });
}

CK_RV CCryptoki::encryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck(outLength == nullptr), session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->encryptFinal(nullptr, 0, out, length); });
}

CK_RV CCryptoki::decrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                         CK_ULONG* outLength)
{
    return lengthOperation(
        argumentCheck((data == nullptr && dataLength != 0) || outLength == nullptr), session, outLength,
        [&](CSession* s, unsigned int* length)
        { return s->decryptFinal(data, narrow(dataLength), out, length); },
        CKR_ENCRYPTED_DATA_LEN_RANGE);
}

CK_RV CCryptoki::decryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                               CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck((part == nullptr && partLength != 0) || outLength == nullptr),
                           session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->decryptUpdate(part, narrow(partLength), out, length); });
}

CK_RV CCryptoki::decryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck(outLength == nullptr), session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->decryptFinal(nullptr, 0, out, length); });
}

CK_RV CCryptoki::digest(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                        CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck((data == nullptr && dataLength != 0) || outLength == nullptr),
                           session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->digestFinal(data, narrow(dataLength), out, length); });
}

CK_RV CCryptoki::digestUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength)
{
    return plainOperation(argumentCheck(part == nullptr || partLength == 0), session,
                          [&](CSession* s) { return s->digestUpdate(part, narrow(partLength)); });
}

CK_RV CCryptoki::digestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)
{
    return plainOperation(argumentCheck(key == 0), session,
                          [&](CSession* s) -> unsigned int
                          {
                              CCryptoObject* object = nullptr;
                              if (findVisibleObject(s, key, object) != CKR_OK)
                                  return CKR_KEY_HANDLE_INVALID;
                              return s->digestKey(object);
                          });
}

CK_RV CCryptoki::digestFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength)
{
    return lengthOperation(argumentCheck(outLength == nullptr), session, outLength,
                           [&](CSession* s, unsigned int* length)
                           { return s->digestFinal(nullptr, 0, out, length); });
}

CK_RV CCryptoki::verify(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
                        CK_ULONG signatureLength)
{
    return plainOperation(
        argumentCheck(signatureLength == 0 || (data == nullptr && dataLength != 0) || signature == nullptr),
        session,
        [&](CSession* s)
        { return s->verifyFinal(data, narrow(dataLength), signature, narrow(signatureLength)); });
}

CK_RV CCryptoki::verifyUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength)
{
    return plainOperation(argumentCheck(part == nullptr && partLength != 0), session,
                          [&](CSession* s) { return s->verifyUpdate(part, narrow(partLength)); });
}

CK_RV CCryptoki::verifyFinal(CK_SESSION_HANDLE session, CK_BYTE* signature, CK_ULONG signatureLength)
{
    return plainOperation(argumentCheck(signature == nullptr || signatureLength == 0), session,
                          [&](CSession* s)
                          { return s->verifyFinal(nullptr, 0, signature, narrow(signatureLength)); });
}

CK_RV CCryptoki::verifyRecover(CK_SESSION_HANDLE session, CK_BYTE* signature, CK_ULONG signatureLength,
                               CK_BYTE* out, CK_ULONG* outLength)
{
    return lengthOperation(
        argumentCheck(signature == nullptr || signatureLength == 0 || outLength == nullptr), session,
        outLength,
        [&](CSession* s, unsigned int* length)
        { return s->verifyRecoverFinal(signature, narrow(signatureLength), out, length); });
}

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
    return plainOperation(argumentCheck(seed == nullptr || seedLength == 0), session,
                          [&](CSession* s) -> unsigned int
                          {
                              CToken* token = s->getToken();
                              if (token == nullptr || token->getICardModule() == nullptr)
                                  return CKR_TOKEN_NOT_PRESENT;
                              return token->getICardModule()->_seedRandom(seed, narrow(seedLength));
                          });
}

CK_RV CCryptoki::generateRandom(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG length)
{
    // More than the card's 32-bit length can ask for is refused, not cut short.
    return plainOperation(argumentCheck(out == nullptr || length == 0 || length > UINT_MAX), session,
                          [&](CSession* s) -> unsigned int
                          {
                              CToken* token = s->getToken();
                              if (token == nullptr || token->getICardModule() == nullptr)
                                  return CKR_TOKEN_NOT_PRESENT;
                              return token->getICardModule()->_generateRandom(out, narrow(length));
                          });
}
