// The engine's session operations: opening and closing sessions, their
// information, and logging in and out with the PKCS#11 login-state rules.
#include <string.h>

#include <string>

#include "CCryptoki.h"
#include "CP11Utils.h"
#include "CPkcs11Option.h"
#include "CSession.h"
#include "CSessionManager.h"
#include "CToken.h"
#include "ICardModuleBase.h"
#include "IReader.h"
#include "Toolbox/CString.h"
#include "Toolbox/GuiCommand.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/PinHolder.h"

namespace
{

// Numbers of the strings that changeExpiredPin loads from m_hStringLibrary for its message box.
const unsigned int kExpiredPinText = 1;
const unsigned int kExpiredPinCaption = 2;

// Takes a PIN with a non-zero length, or neither: null with length 4 and a given pin with length 0
// are both refused.
bool isPinPairValid(PinHolder* pin, CK_ULONG length)
{
    return (pin == nullptr) == (length == 0);
}

// The token information fields have no terminating zero, so the string is built from the size.
// That makes c_str() usable with the plain %s of login's messages; padding blanks stay in the
// text.
std::string fixedField(const CK_UTF8CHAR* field, size_t size)
{
    return std::string(reinterpret_cast<const char*>(field), size);
}

} // namespace

// The handle is written only after all checks have passed, so on an error the caller's variable
// keeps its old value.
CK_RV CCryptoki::openSession(CK_SLOT_ID slotId, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                             CK_SESSION_HANDLE* session)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (session == nullptr)
        return CKR_ARGUMENTS_BAD;
    // PKCS#11 requires the serial flag in every open call, so this test comes before the one for
    // unknown flags. With serial 4 and read/write 2, flags 4 and 6 pass, 2 fails here and 7 fails
    // at the next test.
    if ((flags & CKF_SERIAL_SESSION) == 0)
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if ((flags & ~static_cast<CK_FLAGS>(CKF_SERIAL_SESSION | CKF_RW_SESSION)) != 0)
        return CKR_ARGUMENTS_BAD;
    CToken* token = nullptr;
    const CK_RV rv = findToken(slotId, token);
    if (rv != CKR_OK)
        return rv;
    // A security officer login and a read-only session may not exist together on a token. This is
    // one half of the rule; login holds the other half by refusing the officer while a read-only
    // session is open.
    if ((flags & CKF_RW_SESSION) == 0 && token->getLoginUser() == CKU_SO)
        return CKR_SESSION_READ_WRITE_SO_EXISTS;
    *session = m_sessions.addSession(flags, notify, application, token, m_bAllObjectsVisible);
    return CKR_OK;
}

CK_RV CCryptoki::closeSession(CK_SESSION_HANDLE session)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    const unsigned int status = m_sessions.removeSession(static_cast<unsigned int>(session));
    // Status 0 skips the conversion; any other value goes through the status table of CP11Utils.
    return status != 0 ? CP11Utils::convertCryptokiError(status) : CKR_OK;
}

CK_RV CCryptoki::closeAllSessions(CK_SLOT_ID slotId)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    CToken* token = nullptr;
    const CK_RV rv = findToken(slotId, token);
    if (rv != CKR_OK)
        return rv;
    // Only the sessions of the token in this slot are removed; those on other tokens stay open.
    m_sessions.removeAllSession(token);
    return CKR_OK;
}

// The slot comes from the name of the token's reader, and the state combines two sources: who is
// logged in on the token, and whether this session is read-only.
CK_RV CCryptoki::getSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO* info)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (info == nullptr)
        return CKR_ARGUMENTS_BAD;
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    CToken* token = session->getToken();
    if (token == nullptr || token->getReader() == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    info->slotID = m_slotManager.getSlotID(CString(token->getReader()->getName()));
    info->flags = session->getFlags();
    info->ulDeviceError = 0;
    // Since the login is read from the token, a login made through one session also shows in the
    // state of the others. The officer has a read/write state only, because read-only sessions are
    // kept out during that login.
    const unsigned long user = token->getLoginUser();
    if (user == CKU_SO)
        info->state = CKS_RW_SO_FUNCTIONS;
    else if (user == CKU_USER)
        info->state = session->isReadOnly() ? CKS_RO_USER_FUNCTIONS : CKS_RW_USER_FUNCTIONS;
    else
        info->state = session->isReadOnly() ? CKS_RO_PUBLIC_SESSION : CKS_RW_PUBLIC_SESSION;
    return CKR_OK;
}

// Expects CKU_SO or CKU_USER, which login makes sure of before calling. The info must be the
// complete one just read from the token, because all of it is written back with one flag changed.
CK_RV CCryptoki::changeExpiredPin(CToken* token, CK_USER_TYPE userType, PinHolder* pin, CK_ULONG pinLength,
                                  CK_TOKEN_INFO& info)
{
    CString text;
    CString caption;
    text.LoadString(m_hStringLibrary, kExpiredPinText);
    caption.LoadString(m_hStringLibrary, kExpiredPinCaption);
    MessageBox(nullptr, text, caption, 0);
    // The new PIN goes as null with length 0, which means it is entered on the reader or in a
    // dialog. CKU_SO is 0 and CKU_USER is 1, the same user numbers setPIN passes.
    const unsigned int status =
        token->changePin(static_cast<short>(userType), pin, static_cast<unsigned int>(pinLength), nullptr, 0);
    if (status != 0)
        return CP11Utils::convertCryptokiError(status);
    // Only the bit of the changed PIN is cleared. It happens after a successful change, so a
    // failed or cancelled one leaves the mark and the next login asks again.
    info.flags &=
        ~static_cast<CK_FLAGS>(userType == CKU_USER ? CKF_USER_PIN_TO_BE_CHANGED : CKF_SO_PIN_TO_BE_CHANGED);
    if (token->getICardModule() != nullptr)
        token->getICardModule()->writeTokenInfo(&info, nullptr, 0);
    return CKR_OK;
}

// The order of checks is the order of the answers: arguments, session, token, read-only conflict,
// PIN state, then existing logins. A PIN marked for change is changed before the session logs in.
CK_RV CCryptoki::login(CK_SESSION_HANDLE handle, CK_USER_TYPE userType, PinHolder* pin, CK_ULONG pinLength)
{
    CEntry entry(*this);
    if (entry.ready() != CKR_OK)
        return entry.ready();
    if (userType > CKU_CONTEXT_SPECIFIC)
        return CKR_USER_TYPE_INVALID;
    if (!isPinPairValid(pin, pinLength))
        return CKR_ARGUMENTS_BAD;
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    CToken* token = session->getToken();
    if (token == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    // The other half of the rule in openSession: the officer cannot log in while a read-only
    // session is open on this token.
    if (userType == CKU_SO && m_sessions.isSessionReadOnlyExist(token))
        return CKR_SESSION_READ_ONLY_EXISTS;

    CK_TOKEN_INFO info;
    memset(&info, 0, sizeof(info));
    const unsigned int infoStatus = token->getTokenInfo(&info);
    if (infoStatus != 0)
        return CP11Utils::convertCryptokiError(infoStatus);
    if (userType == CKU_USER && (info.flags & CKF_USER_PIN_INITIALIZED) == 0)
        return CKR_USER_PIN_NOT_INITIALIZED;

    bool expired = false;
    // Only the expired flag is used, for the log; the returned value is dropped.
    session->isUserLogged(expired);
    if (expired)
        m_logEvent.WriteInformationEvent("The session was expired.");

    // A context-specific login repeats the authentication of a user who is already logged in, so
    // these two refusals must not apply to it.
    if (userType == CKU_SO || userType == CKU_USER)
    {
        const unsigned long current = token->getLoginUser();
        if (current != CToken::kNoUser && current != userType)
            return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        // The refusal needs all three: the option does not switch the check off, the session
        // already counts as logged in, and the token still has a login. A session mark left over
        // after the token lost its login does not block a new one.
        if (!gPkcs11Option.useNoCheckUserAlreadyLogged() &&
            session->isAlreadyLoggedInSession(static_cast<unsigned int>(userType)) &&
            token->getLoginUser() != CToken::kNoUser)
            return CKR_USER_ALREADY_LOGGED_IN;
    }

    if ((userType == CKU_USER && (info.flags & CKF_USER_PIN_TO_BE_CHANGED) != 0) ||
        (userType == CKU_SO && (info.flags & CKF_SO_PIN_TO_BE_CHANGED) != 0))
    {
        rv = changeExpiredPin(token, userType, pin, pinLength, info);
        if (rv != CKR_OK)
            return rv;
    }

    const unsigned int status =
        session->login(static_cast<unsigned int>(userType), pin, static_cast<unsigned int>(pinLength));
    const char* word = userType == CKU_USER ? "PIN" : "PUK";
    const std::string label = fixedField(info.label, sizeof(info.label));
    const std::string serial = fixedField(info.serialNumber, sizeof(info.serialNumber));
    // Only a wrong and a blocked PIN are logged here; other failures are just returned.
    if (status == static_cast<unsigned int>(SCARD_W_WRONG_CHV))
        m_logEvent.WriteWarningEvent(
            "Authentication failed. A incorrect %s was entered. [Label: %s, Serial: %s]", word, label.c_str(),
            serial.c_str());
    else if (status == static_cast<unsigned int>(SCARD_W_CHV_BLOCKED))
        m_logEvent.WriteErrorEvent("Authentication failed. The %s has been locked. [Label: %s, Serial: %s]",
                                   word, label.c_str(), serial.c_str());
    // A context-specific login leaves the recorded user and the time-out as they were.
    if (status == 0 && userType != CKU_CONTEXT_SPECIFIC)
    {
        session->setLoginUser(static_cast<unsigned int>(userType));
        if (gPkcs11Option.usePinTimeOut())
            session->initializeTimeOutSession(static_cast<unsigned int>(gPkcs11Option.getPinTimeOut()));
    }
    return sessionStatus(status);
}

CK_RV CCryptoki::logout(CK_SESSION_HANDLE handle)
{
    CEntry entry(*this);
    CSession* session = nullptr;
    CK_RV rv = entry.session(handle, session);
    if (rv != CKR_OK)
        return rv;
    CToken* token = session->getToken();
    if (token == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    if (token->getLoginUser() == CToken::kNoUser)
        return CKR_USER_NOT_LOGGED_IN;
    const unsigned int status = token->logout();
    // The session's own mark is cleared whatever the token answered, while the time-out is set to
    // 0 only after a successful logout.
    session->setLoginUser(static_cast<unsigned int>(CSession::kNoUser));
    if (status == 0 && gPkcs11Option.usePinTimeOut())
        session->initializeTimeOutSession(0);
    return sessionStatus(status);
}
