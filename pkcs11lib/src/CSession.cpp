/*
 * Keeps the state of one PKCS#11 session and runs login, time-out, object lookup, searches and
 * digests. The objects live in the logical card view of the token's card module, so lookups go
 * through viewOf and give up when there is no token or module. m_operation records the active
 * operation: an init call claims it, update and final calls check it, and the end or abort frees
 * it. Key operations also share m_pSignKey, m_pCipherKey and m_keyState, which endOperation clears
 * together.
 */
#include "CSession.h"

#include "CReaderTransaction.h"
#include "CSessionManager.h"
#include "CToken.h"
#include "ICardModuleBase.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CHash.h"
#include "Objects/CKey.h"
#include "Objects/CPrivateKey.h"
#include "Objects/CTemplate.h"
#include "Toolbox/WinSystem.h"

namespace
{

// Objects of this class are left out of search results, whatever the template asks for.
const unsigned long kPinObjectClass = 0x10;
// The two slot modes that narrow a search: 1 leaves out qualified objects, 2 leaves out the
// others.
const VirtualSlotMode kPrimaryMode = 1;
const VirtualSlotMode kSecondPinMode = 2;
const wchar_t kUser[] = L"user";

CLogicalCardView* viewOf(CToken* token)
{
    if (token == nullptr || token->getICardModule() == nullptr)
        return nullptr;
    return token->getICardModule()->getLogicalCardView();
}

// Tells findObjectsInit whether a public session key has to be read before it can be compared with
// the template.
bool asksForPublicValues(CTemplate& attributes)
{
    return attributes.isAttributePresent(CKA_MODULUS) || attributes.isAttributePresent(CKA_MODULUS_BITS) ||
           attributes.isAttributePresent(CKA_PUBLIC_EXPONENT);
}

} // namespace

// Takes a reference on the token, which setToken or the destructor gives back. Until setSessionID
// runs, the session has no ID and the bulk removal of its objects is skipped.
CSession::CSession(CK_FLAGS flags, CK_NOTIFY notify, void* application, CToken* token, CSessionManager* owner,
                   bool allObjectsVisible)
    : m_flags(flags), m_cursor(0), m_notify(notify), m_application(application), m_pToken(token),
      m_pDigest(nullptr), m_pCipherKey(nullptr), m_pSignKey(nullptr), m_pOwner(owner), m_sessionId(kNoId),
      m_timeOut(kNoTimeOut), m_timeOutStart(0), m_loginUser(kNoUser), m_mechanism{0, 0, nullptr},
      m_updateStarted(0), m_allObjectsVisible(allObjectsVisible)
{
    m_operation.reset();
    if (m_pToken != nullptr)
        m_pToken->AddRef();
}

CSession::~CSession()
{
    // Session objects go first, while the session's reference still keeps the token, and with it
    // the view, in place.
    CLogicalCardView* view = viewOf(m_pToken);
    if (m_sessionId != kNoId && view != nullptr)
        view->removeAllSessionObject(m_sessionId);
    delete m_pDigest;
    m_pDigest = nullptr;
    // What the key's operation made may come from the token's card module:
    // it goes while the module is still there.
    m_keyState.reset();
    if (m_pToken != nullptr)
        m_pToken->Release();
}

CToken* CSession::getToken()
{
    return m_pToken;
}

// Setting the same token again changes nothing, so a running operation survives it. When an old
// token is replaced, a digest survives too, since it works on m_pDigest and not on a key of the
// token; any other operation is dropped.
void CSession::setToken(CToken* token)
{
    if (token == m_pToken)
        return;
    if (m_pToken != nullptr)
    {
        // The keys of an operation belong to the token's view.
        m_pSignKey = nullptr;
        m_pCipherKey = nullptr;
        if (!m_operation.isInitialized(COperation::OP_DIGEST))
            m_operation.reset();
        m_keyState.reset();
        m_pToken->Release();
    }
    m_pToken = token;
    if (m_pToken != nullptr)
        m_pToken->AddRef();
}

CK_FLAGS CSession::getFlags()
{
    return m_flags;
}

unsigned int CSession::getSessionID()
{
    return m_sessionId;
}

void CSession::setSessionID(unsigned int id)
{
    m_sessionId = id;
}

bool CSession::isReadOnly()
{
    return (m_flags & CKF_RW_SESSION) == 0;
}

// The login belongs to the token, so the token's login user decides here, not m_loginUser. On an
// expired session the call has a side effect: it clears the login on the token itself, which other
// sessions using that token see as well.
bool CSession::isUserLogged(bool& expired)
{
    expired = false;
    if (isSessionExpired())
    {
        expired = true;
        if (m_pToken != nullptr)
        {
            m_pToken->invalidateLoginForQualifiedSignature();
            m_pToken->setLoginUser(CToken::kNoUser);
        }
        return false;
    }
    return m_pToken != nullptr && m_pToken->getLoginUser() == CKU_USER;
}

bool CSession::isUserLogged()
{
    bool expired = false;
    return isUserLogged(expired);
}

void CSession::setLoginUser(unsigned int user)
{
    m_loginUser = static_cast<int>(user);
}

unsigned int CSession::login(unsigned int userType, PinHolder* pin, unsigned int pinLength)
{
    if (m_pToken == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    if (userType == CKU_SO || userType == CKU_USER)
        return m_pToken->login(userType, pin, pinLength, nullptr);

    // Any user type other than SO or user is taken as a login for one key. That needs an active
    // sign or decrypt operation whose key is a private key marked always-authenticate.
    CKey* key = nullptr;
    if (m_operation.isInitialized(COperation::OP_SIGN) && m_pSignKey != nullptr)
        key = m_pSignKey;
    else if (m_operation.isInitialized(COperation::OP_DECRYPT) && m_pCipherKey != nullptr)
        key = m_pCipherKey;
    if (key == nullptr || key->getObjectClass() != CKO_PRIVATE_KEY || !isPrivateKeyAlwaysAuthenticate(key))
        return CKR_OPERATION_NOT_INITIALIZED;
    // The user credential is the default; the key can put its own name here, and the token's login
    // receives whichever it is.
    const wchar_t* credential = kUser;
    key->getCredentialTypeForSign(credential);
    return m_pToken->login(CKU_CONTEXT_SPECIFIC, pin, pinLength, credential);
}

// Looks at the user recorded for this session by setLoginUser, while isUserLogged asks the token.
// With nothing recorded the value is -1, which matches neither CKU_SO nor CKU_USER.
bool CSession::isAlreadyLoggedInSession(unsigned int userType)
{
    return !isSessionExpired() && m_loginUser == static_cast<int>(userType);
}

// Starts the clock. Only another call moves the start, so using the session does not prolong it.
void CSession::initializeTimeOutSession(unsigned int seconds)
{
    m_timeOut = static_cast<int>(seconds);
    m_timeOutStart = GetTickCount();
}

bool CSession::isSessionExpired()
{
    if (m_timeOut == kNoTimeOut)
        return false;
    // Whole seconds are compared: with a time-out of 60, 59999 ms count as 59 and the session
    // lives, while 60000 ms end it. The unsigned subtraction holds across a wrap of the tick
    // counter: from 4294966296 to 1000 it gives 2000 ms.
    const unsigned int elapsed = (GetTickCount() - m_timeOutStart) / 1000u;
    return elapsed >= static_cast<unsigned int>(m_timeOut);
}

CCryptoObject* CSession::getObject(unsigned int handle)
{
    CLogicalCardView* view = viewOf(m_pToken);
    return view != nullptr ? view->getObject(handle) : nullptr;
}

// Asking about a private object can log the token out, because isUserLogged does so when the
// session has expired.
bool CSession::isObjectVisible(CCryptoObject* object)
{
    if (object == nullptr)
        return false;
    return m_allObjectsVisible || !object->isPrivate() || isUserLogged();
}

unsigned int CSession::addObject(CCryptoObject* object)
{
    CLogicalCardView* view = viewOf(m_pToken);
    if (view == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    // The ID must be set on a session object, since removeAllSessionObject later selects by it.
    // Token objects keep theirs unset here and are not tied to the session's end.
    if (!object->isToken())
        object->setSessionID(m_sessionId);
    view->addObject(object);
    return 0;
}

void CSession::removeObject(unsigned int handle)
{
    CLogicalCardView* view = viewOf(m_pToken);
    if (view == nullptr)
        return;
    CCryptoObject* object = view->getObject(handle);
    if (object != nullptr)
        view->removeObject(object);
}

void CSession::removeAllObject()
{
    CLogicalCardView* view = viewOf(m_pToken);
    if (view != nullptr && m_sessionId != kNoId)
        view->removeAllSessionObject(m_sessionId);
}

unsigned int CSession::refreshObject(CCryptoObject* object)
{
    if (object != nullptr && !object->isRead() && object->getICardModule() != nullptr)
        object->getICardModule()->readObject(object);
    return 0;
}

// Modes up to 2 pass unchanged; a higher one, such as 3, becomes 0, which findObjectsInit treats
// as no filter.
VirtualSlotMode CSession::getObjectFilter(CToken* token)
{
    if (token == nullptr)
        return 0;
    const VirtualSlotMode mode = token->getVirtualSlotMode();
    return mode <= kSecondPinMode ? mode : 0;
}

// Builds the whole result at once: it collects the view's objects, filters them by slot mode,
// session, class, template and visibility, and stores the handles for findObjects to hand out. The
// search stays active until findObjectsFinal, even when nothing was found.
unsigned int CSession::findObjectsInit(CTemplate& attributes, unsigned int count)
{
    CLogicalCardView* view = viewOf(m_pToken);
    if (view == nullptr)
        return CKR_TOKEN_NOT_PRESENT;
    if (!m_operation.init(COperation::OP_FIND))
        return CKR_OPERATION_ACTIVE;
    m_found.clear();
    m_cursor = 0;

    const VirtualSlotMode filter = getObjectFilter(m_pToken);
    CAttribute* wantedClass = attributes.getAttribute(CKA_CLASS);
    // False for an empty template; then each object that passes the other filters is a match.
    const bool matchAll = attributes.getCount() != 0 && count != 0;
    const bool publicValues = asksForPublicValues(attributes);
    // Asked once, so that all objects are judged by the same login state even if the time-out runs
    // out during the loop.
    const bool userLogged = isUserLogged();
    // One transaction, begun on the first object that needs the card.
    CReaderTransaction transaction(m_pToken->getReader());
    auto openTransaction = [&]()
    {
        // Called before each read. A card reset loses the PIN state, so the PINs are presented
        // again before anything is read.
        ICardModuleBase* module = m_pToken->getICardModule();
        if (transaction.beginAfterReset() && module != nullptr)
            module->_reAuthenticate(true, m_pToken->getVirtualSlotMode());
    };

    // The handles first: reading an object may change the view's cursor.
    std::vector<CCryptoObject*> objects;
    for (CCryptoObject* object = view->getAllObject(); object != nullptr; object = view->getNextObject())
        objects.push_back(object);

    for (CCryptoObject* object : objects)
    {
        if (filter == kPrimaryMode && object->isQualified())
            continue;
        if (filter == kSecondPinMode && !object->isQualified())
            continue;
        // Hides the session objects of other sessions; an object with ID 0 is open to any session.
        if (!object->isToken() && object->getSessionID() != m_sessionId && object->getSessionID() != 0)
            continue;
        CAttribute* ownClass = object->getAttribute(CKA_CLASS);
        const unsigned long objectClass =
            ownClass != nullptr ? ownClass->asInteger() : object->getObjectClass();
        if (objectClass == kPinObjectClass)
            continue;
        // Dropping a wrong class here saves reading the object from the card. An object without a
        // class attribute goes on to the full comparison.
        if (wantedClass != nullptr && ownClass != nullptr &&
            wantedClass->asInteger() != ownClass->asInteger())
            continue;
        // An object that is not visible is not read as a token object, and the last check of the
        // loop keeps it out of the result even if it matches.
        const bool visible = m_allObjectsVisible || !object->isPrivate() || userLogged;
        if (object->isToken() && !object->isRead() && visible)
        {
            openTransaction();
            object->readObject();
        }
        if (!object->isToken() && !object->isRead() && object->getObjectClass() == CKO_PUBLIC_KEY &&
            publicValues && object->getICardModule() != nullptr)
        {
            openTransaction();
            object->getICardModule()->readObject(object);
        }
        if (matchAll)
        {
            bool match = true;
            for (CAttribute* wanted = attributes.getFirstAttribute(); wanted != nullptr && match;
                 wanted = attributes.getNextAttribute())
                match = object->isMatchAttribut(wanted);
            if (!match)
                continue;
        }
        if (visible)
            m_found.push_back(object->getObjectIndex());
    }
    m_cursor = 0;
    return 0;
}

// Hands out the result in pages: with 5 handles found and max 2, successive calls give 2, 2, 1 and
// then 0. With no buffer or max 0 it reports the total found and leaves the cursor where it is.
unsigned int CSession::findObjects(unsigned long* handles, unsigned int max, unsigned int* found)
{
    if (!m_operation.isInitialized(COperation::OP_FIND))
        return CKR_OPERATION_NOT_INITIALIZED;
    unsigned int copied = 0;
    if (handles != nullptr && max > 0)
    {
        while (copied < max && m_cursor < m_found.size())
            handles[copied++] = m_found[m_cursor++];
    }
    else
    {
        copied = static_cast<unsigned int>(m_found.size());
    }
    if (found != nullptr)
        *found = copied;
    return 0;
}

unsigned int CSession::findObjectsFinal()
{
    if (!m_operation.isInitialized(COperation::OP_FIND))
        return CKR_OPERATION_NOT_INITIALIZED;
    // m_found keeps its content; the next findObjectsInit clears it.
    m_operation.reset();
    m_cursor = 0;
    return 0;
}

// The session owns the hash object once the start succeeded. A failed start deletes it and leaves
// the session without an operation.
unsigned int CSession::digestInit(_MECHANISM_PARAM mechanism)
{
    if (isOperationActive())
        return CKR_OPERATION_ACTIVE;
    CHash* digest = CHash::createHash(mechanism.mechanism);
    if (digest == nullptr)
        return CKR_MECHANISM_INVALID;
    const unsigned int status = digest->digestInit(0);
    if (status != 0)
    {
        delete digest;
        return status;
    }
    delete m_pDigest;
    m_pDigest = digest;
    m_operation.init(COperation::OP_DIGEST);
    return 0;
}

unsigned int CSession::digestUpdate(unsigned char* data, unsigned int length)
{
    if (!m_operation.isInitialized(COperation::OP_DIGEST) || m_pDigest == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    m_pDigest->digestUpdate(data, length);
    return 0;
}

// An object that is not a key is refused, and the digest stays active.
unsigned int CSession::digestKey(CCryptoObject* key)
{
    if (!m_operation.isInitialized(COperation::OP_DIGEST) || m_pDigest == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    CKey* asKeyObject = asKey(key);
    if (asKeyObject == nullptr)
        return CKR_KEY_HANDLE_INVALID;
    return asKeyObject->digestKey(m_pDigest);
}

unsigned int CSession::digestFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                   unsigned int* outLength)
{
    if (!m_operation.isInitialized(COperation::OP_DIGEST) || m_pDigest == nullptr)
        return CKR_OPERATION_NOT_INITIALIZED;
    const unsigned int result = m_pDigest->digestFinal(data, length, out, outLength);
    if (keepsOperation(out, result, outLength))
        return result;
    // Reached on success and on errors alike, unless keepsOperation expects the caller to ask
    // again.
    delete m_pDigest;
    m_pDigest = nullptr;
    m_operation.reset();
    return result;
}

// Resets m_operation without looking at its type, so it is meant for an active digest;
// abortOperation checks that first.
unsigned int CSession::digestAbort()
{
    if (m_pDigest != nullptr)
    {
        m_pDigest->digestAbort();
        delete m_pDigest;
        m_pDigest = nullptr;
    }
    m_operation.reset();
    return 0;
}

// After updates have recorded FORM_MULTI, a request for FORM_SINGLE gets CKR_OPERATION_ACTIVE.
// When the type is not the active one, 0 is returned and nothing is recorded, leaving it to the
// operation's own call to report that.
unsigned int CSession::enterForm(COperation::OpType type, OperationForm form)
{
    if (!m_operation.isInitialized(type))
        return 0;
    if (m_form != FORM_NONE && m_form != form)
        return CKR_OPERATION_ACTIVE;
    m_form = form;
    return 0;
}

void CSession::abortOperation(COperation::OpType type)
{
    // The aborts reset the shared record whatever it holds, so without this check a wrong type
    // would end another operation. A search has no case below and stays active.
    if (!m_operation.isInitialized(type))
        return;
    switch (type)
    {
    case COperation::OP_SIGN:
        signAbort();
        break;
    case COperation::OP_SIGN_RECOVER:
        signRecoverAbort();
        break;
    case COperation::OP_ENCRYPT:
        encryptAbort();
        break;
    case COperation::OP_DECRYPT:
        decryptAbort();
        break;
    case COperation::OP_VERIFY:
        verifyAbort();
        break;
    case COperation::OP_VERIFY_RECOVER:
        verifyRecoverAbort();
        break;
    case COperation::OP_DIGEST:
        digestAbort();
        break;
    default:
        break;
    }
}

// A null buffer with 256 in *outLength after success is a length query and keeps the operation; a
// null buffer with length 0 ends it.
bool CSession::keepsOperation(unsigned char* out, unsigned int result, unsigned int* outLength)
{
    // A length query, and an output buffer too small (the caller asks
    // again with a larger one), leave the operation as it was.
    if (out == nullptr && result == 0 && outLength != nullptr && *outLength != 0)
        return true;
    return result == ERROR_NOT_ENOUGH_MEMORY || result == CKR_BUFFER_TOO_SMALL;
}

// Call it after the key's own work is done: it forgets the keys, which the session does not own,
// and empties m_keyState. m_form is left alone; clearForm resets it for the next operation.
void CSession::endOperation()
{
    m_pSignKey = nullptr;
    m_pCipherKey = nullptr;
    m_operation.reset();
    m_keyState.reset();
}

CKey* CSession::asKey(CCryptoObject* object)
{
    return dynamic_cast<CKey*>(object);
}

// False for null and for a key that is no CPrivateKey, so callers need no class check first.
bool CSession::isPrivateKeyAlwaysAuthenticate(CKey* key)
{
    CPrivateKey* privateKey = dynamic_cast<CPrivateKey*>(key);
    return privateKey != nullptr && privateKey->isAlwaysAuthenticate();
}
