// The engine's PIN changes: the user PIN set by the security officer, a PIN
// changed by its owner, and the vendor change-or-unblock call. A new PIN the
// card's PIN policy refuses never reaches the card.
#include "CCryptoki.h"
#include "CSession.h"
#include "CToken.h"
#include "Cryptoki/CryptokiVendor.h"
#include "ICardModuleBase.h"
#include "PersoDef/CPinPolicy.h"
#include "Toolbox/CharArray.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

namespace
{

// changeAuthenticator refuses any operation above kOperationUnblock, so this code has to stay the
// highest one accepted; kOperationChange only picks the log text there.
const CK_ULONG kOperationChange = CK_AUTHENTICATOR_CHANGE;
const CK_ULONG kOperationUnblock = CK_AUTHENTICATOR_UNBLOCK;

// A PIN and its length go together: both given, or both absent (the PIN is
// then entered on the reader or in a dialog).
bool isPinPairValid(PinHolder* pin, CK_ULONG length)
{
    // Both tests must agree: a given pin with length 6 passes and so does null with 0, while null
    // with 6 or a given pin with 0 fails.
    return (pin == nullptr) == (length == 0);
}

// changeAuthenticator asks this for both of its user types, so CKU_CONTEXT_SPECIFIC, which login
// takes, is turned away there.
bool isChangeUserType(CK_USER_TYPE type)
{
    return type == CKU_SO || type == CKU_USER || type == CKU_SIGNATURE_PIN || type == CKU_SIGNATURE_PUK;
}

// True when the card's policy refuses the PIN; the clear bytes live only
// for the check.
bool isRefusedByPolicy(CToken* token, PinHolder* pin)
{
    ICardModuleBase* module = token->getICardModule();
    CPinPolicy* policy = module != nullptr ? module->getPinPolicy() : nullptr;
    // Without a module, a policy or a PIN there is nothing to check and the PIN counts as not
    // refused. An absent PIN is entered later, so this check does not see it.
    if (policy == nullptr || pin == nullptr)
        return false;
    CharArray bytes;
    pin->GetPin(bytes);
    const bool valid = policy->validatePin(bytes.data(), static_cast<unsigned int>(bytes.size()));
    // The array wipes its bytes when it goes.
    return !valid;
}

} // namespace

// The format must take its arguments in this order: a word, then a length and text pair for the
// label and another for the serial number. The word follows who is logged in on the token: PIN for
// the user, PUK in any other case.
void CCryptoki::logPinEvent(const char* format, CToken* token, const CK_TOKEN_INFO& info)
{
    const char* word = token->getLoginUser() == CKU_USER ? "PIN" : "PUK";
    // Label and serial number are fixed-size fields with no terminating zero, so each goes with
    // its size as the precision of a %.*s; a plain %s would read on past the field.
    m_logEvent.WriteInformationEvent(
        format, word, static_cast<int>(sizeof(info.label)), reinterpret_cast<const char*>(info.label),
        static_cast<int>(sizeof(info.serialNumber)), reinterpret_cast<const char*>(info.serialNumber));
}

// The token gets the PIN only after the arguments, the session, the login and the policy have
// passed in that order, so the first check that fails decides the return code.
CK_RV CCryptoki::initPIN(CK_SESSION_HANDLE handle, PinHolder* pin, CK_ULONG pinLength)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (!isPinPairValid(pin, pinLength))
        return CKR_ARGUMENTS_BAD;
    CSession* session = nullptr;
    const CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    CToken* token = session->getToken();
    if (token == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    // The token is asked who is logged in, not this session.
    if (token->getLoginUser() != CKU_SO)
        return CKR_USER_NOT_LOGGED_IN;
    CK_TOKEN_INFO info = CK_TOKEN_INFO();
    token->getTokenInfo(&info);
    // The refusal is put as a smart card status, so it leaves through the same objectStatus as an
    // answer of the token itself.
    if (isRefusedByPolicy(token, pin))
        return objectStatus(static_cast<unsigned int>(SCARD_E_INVALID_CHV));
    return objectStatus(token->initUserPin(pin, static_cast<unsigned int>(pinLength)));
}

CK_RV CCryptoki::setPIN(CK_SESSION_HANDLE handle, PinHolder* oldPin, CK_ULONG oldLength, PinHolder* newPin,
                        CK_ULONG newLength)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    // Beyond each pair being valid, both PINs must come the same way: lengths 4 and 6 pass, 0 and
    // 0 pass, 4 and 0 are refused.
    if (!isPinPairValid(oldPin, oldLength) || !isPinPairValid(newPin, newLength) ||
        (oldLength == 0) != (newLength == 0))
        return CKR_ARGUMENTS_BAD;
    CSession* session = nullptr;
    const CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    if (session->isReadOnly())
        return CKR_SESSION_READ_ONLY;
    CToken* token = session->getToken();
    if (token == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    // Read before the change and needed only for the log line. The structure starts zeroed, so
    // fields the read does not fill are logged as empty text.
    CK_TOKEN_INFO info = CK_TOKEN_INFO();
    token->getTokenInfo(&info);
    if (oldPin != nullptr && newPin != nullptr && isRefusedByPolicy(token, newPin))
        return objectStatus(static_cast<unsigned int>(SCARD_E_INVALID_CHV));
    // The security officer changes the PIN of the security officer, anyone
    // else the user PIN.
    const short user = token->getLoginUser() == CKU_SO ? 0 : 1;
    const unsigned int status = token->changePin(user, oldPin, static_cast<unsigned int>(oldLength), newPin,
                                                 static_cast<unsigned int>(newLength));
    if (status == 0)
        logPinEvent("The %s was changed successfully.[Label: %.*s, Serial: %.*s\n]", token, info);
    return objectStatus(status);
}

// Works like setPIN, except that the caller names the user types and the operation; the login on
// the token does not choose the PIN here, it only chooses the word in the log line.
CK_RV CCryptoki::changeAuthenticator(CK_SESSION_HANDLE handle, CK_ULONG operation, CK_USER_TYPE userType,
                                     PinHolder* pin, CK_ULONG pinLength, CK_USER_TYPE newUserType,
                                     PinHolder* newPin, CK_ULONG newLength)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (operation > kOperationUnblock)
        return CKR_ARGUMENTS_BAD;
    if (!isChangeUserType(userType) || !isChangeUserType(newUserType))
        return CKR_USER_TYPE_INVALID;
    if (!isPinPairValid(pin, pinLength) || !isPinPairValid(newPin, newLength) ||
        (pinLength == 0) != (newLength == 0))
        return CKR_ARGUMENTS_BAD;
    CSession* session = nullptr;
    const CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    if (session->isReadOnly())
        return CKR_SESSION_READ_ONLY;
    CToken* token = session->getToken();
    if (token == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    CK_TOKEN_INFO info = CK_TOKEN_INFO();
    token->getTokenInfo(&info);
    // Only a PIN passed in by the application can be checked; when both are absent the token is
    // called with null and length 0.
    if (pin != nullptr && newPin != nullptr && isRefusedByPolicy(token, newPin))
        return objectStatus(static_cast<unsigned int>(SCARD_E_INVALID_CHV));
    const unsigned int status = token->changeAuthenticator(
        static_cast<unsigned long>(operation), static_cast<unsigned long>(userType), pin,
        static_cast<unsigned int>(pinLength), static_cast<unsigned long>(newUserType), newPin,
        static_cast<unsigned int>(newLength));
    // Both texts take the same arguments, as logPinEvent requires. A failed call is not logged
    // here, its status is only returned.
    if (status == 0)
        logPinEvent(operation == kOperationChange
                        ? "The %s was changed successfully.[Label: %.*s, Serial: %.*s\n]"
                        : "The %s was unblocked successfully.[Label: %.*s, Serial: %.*s\n]",
                    token, info);
    return objectStatus(status);
}
