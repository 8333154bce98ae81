/*
 * Turns requests on a token into calls on its card module and keeps the login state that goes with
 * them. Construction also loads a reader library and hands its PIN functions to the module. The
 * virtual slot mode decides which credential the user's PIN stands for and makes several writing
 * calls refuse. login() sets the login user and the two qualified login flags, which logout()
 * clears; a user PIN change can clear the flags too. Calls such as login() and getTokenInfo()
 * answer kNoModule when there is no card module.
 */
#include "CToken.h"

#include <string.h>

#include "CCardModuleFactory.h"
#include "Cryptoki/CryptokiVendor.h"
#include "ICardModuleBase.h"
#include "IReader.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CTemplate.h"
#include "Reader/CPinPadFeatures.h"
#include "Toolbox/CLogger.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CVelkaSettings.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/WinSystem.h"

namespace
{

// These names select the credential in the card module's PIN calls; login() also compares a
// caller's credential with kUser.
const wchar_t kUser[] = L"user";
const wchar_t kAdmin[] = L"admin";
const wchar_t kSignature[] = L"signature";
const wchar_t kSignaturePuk[] = L"signature_puk";
const char kStandardModule[] = "QelReaderStd";
const char kPinPadModule[] = "QelReaderPCSC2";
const char kVirtualKeyBoardModule[] = "QelReaderVirtualKeyBoard.dll";
// In this mode userCredential() gives the signature PIN in place of the user PIN.
const VirtualSlotMode kSecondPinMode = 2;
const unsigned int kNoModule = SCARD_E_READER_UNAVAILABLE;
const unsigned int kChangeMode = 0;
const unsigned int kChangeFlags = 2;
// A PKCS#11 code that travels in the same return value as the smart card status codes, so callers
// of this class can receive either kind.
const unsigned int kWriteProtected = CKR_TOKEN_WRITE_PROTECTED;

// Some readers report a longer name than the reader list knows them by.
CString lookupName(const CString& name)
{
    // Both the family name and the model number must occur in the name. Whatever else the reader
    // reports around them is dropped, and a name with another model number is returned unchanged.
    if (name.Find("OMNIKEY CardMan") >= 0)
    {
        if (name.Find("3821") >= 0)
            return CString("OMNIKEY CardMan 3821");
        if (name.Find("3621") >= 0)
            return CString("OMNIKEY CardMan 3621");
    }
    return name;
}

} // namespace

// The count starts at 1 for the creator, who gives it up with Release(). The reader gets a
// reference of its own here, while the module does not: the token takes over the one the caller
// held, and the destructor releases it.
CToken::CToken(IReader* reader, ICardModuleBase* module)
    : m_pReader(reader), m_pModule(module), m_loginUser(kNoUser), m_qualifiedLogin(0),
      m_qualifiedLoginContextSpecific(0), m_hReaderModule(nullptr), m_mode(0), m_refCount(1)
{
    // Cleared first because bindReaderModule() can return before it fills the table.
    memset(&m_readerMethods, 0, sizeof(m_readerMethods));
    if (m_pReader != nullptr)
        m_pReader->AddRef();
    bindReaderModule();
}

CToken::~CToken()
{
    try
    {
        if (m_pReader != nullptr)
            m_pReader->Release();
        void* moduleLibrary = nullptr;
        if (m_pModule != nullptr)
        {
            // The module is deleted before its code goes away.
            void* handle = m_pModule->getDllHandle();
            // Unlike CToken::Release(), the module's Release() leaves the deletion to the caller
            // that sees 0. The library handle is read beforehand, since the object is gone
            // afterwards, and the library is freed only if this was the last reference.
            if (m_pModule->Release() == 0)
            {
                moduleLibrary = handle;
                delete m_pModule;
            }
        }
        // The reader library goes after the token's module reference, because the module was given
        // function pointers into it.
        if (m_hReaderModule != nullptr)
            FreeLibrary(m_hReaderModule);
        if (moduleLibrary != nullptr)
            FreeLibrary(moduleLibrary);
    }
    catch (...)
    {
        // An exception that left a destructor would terminate the process, so it ends here with a
        // log entry.
        VELKA_LOGGER->writeLogs(SEV_INFO, "ERROR ~CToken Problem\n");
    }
}

// Picks the reader library in a fixed order: a name from the settings, then the PIN pad module if
// the reader supports it and the settings do not disable it, then the virtual keyboard, then the
// standard module. Without a reader only the last two come into question. If no library can be
// loaded, the method table stays zeroed and is not passed to the card module.
void CToken::bindReaderModule()
{
    const bool virtualKeyBoard = VelkaSettings.getBool(VelkaKeys::ReaderVirtualKeyBoard) != 0;
    CString name;
    if (m_pReader != nullptr)
    {
        const CString readerName(m_pReader->getName());
        name = VelkaSettings.getReaderModuleName(lookupName(readerName));
        // The contactless setting is looked up by the name as reported, the module setting by the
        // shortened one.
        if (VelkaSettings.isContactLessReader(readerName))
            m_pReader->setContactLess(1);
        if (name.GetLength() == 0)
        {
            const bool noPcsc2 = VelkaSettings.getBool(VelkaKeys::ReaderDisablePCSC2) != 0;
            // The setting is tested first, so a disabled PIN pad module also spares the query to
            // the reader.
            if (!noPcsc2 && CPinPadFeatures::isPinPadSupported(m_pReader->getCardHandle()))
                name = kPinPadModule;
            else if (virtualKeyBoard)
                name = kVirtualKeyBoardModule;
            else
                name = kStandardModule;
        }
    }
    else
    {
        name = virtualKeyBoard ? kVirtualKeyBoardModule : kStandardModule;
    }
    // A name from the settings that is not a plain file name gives no path.
    const CString path = CCardModuleFactory::libraryPath(name);
    if (path.GetLength() == 0)
    {
        VELKA_LOGGER->writeLogs(SEV_INFO, "Reader module name refused: %s\n", (const char*)name);
        return;
    }
    m_hReaderModule = LoadLibrary(path);
    if (m_hReaderModule == nullptr)
        return;
    // The path is kept only for a library that did load.
    m_readerModulePath = path;
    // GetProcAddress gives null for an export the library lacks, so single entries of the table
    // may be null.
    m_readerMethods.authenticatePIN =
        reinterpret_cast<PFN_AUTHENTICATE_PIN>(GetProcAddress(m_hReaderModule, "authenticatePIN"));
    m_readerMethods.changePIN =
        reinterpret_cast<PFN_CHANGE_PIN>(GetProcAddress(m_hReaderModule, "changePIN"));
    m_readerMethods.unblockPIN =
        reinterpret_cast<PFN_UNBLOCK_PIN>(GetProcAddress(m_hReaderModule, "unblockPIN"));
    // The module receives the address of a member, so the table lives only as long as this token.
    if (m_pModule != nullptr)
        m_pModule->setSpecificReaderMethod(&m_readerMethods);
    // The standard module's name in the path gives 0, another library such as the PIN pad module
    // gives 1. login() asks the reader for this when it decides whether to deauthenticate.
    if (m_pReader != nullptr)
        m_pReader->setProtectedAuthenticationPath(path.Find(kStandardModule) >= 0 ? 0 : 1);
}

long CToken::AddRef()
{
    return ++m_refCount;
}

long CToken::Release()
{
    // The count is copied because the member no longer exists after the delete.
    const long count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

ICardModuleBase* CToken::getICardModule()
{
    return m_pModule;
}

IReader* CToken::getReader()
{
    return m_pReader;
}

void CToken::setReader(IReader* reader)
{
    if (reader == m_pReader)
        return;
    // The new reader is referenced before the old one is released. Only the pointer changes here;
    // the reader library stays the one bound at construction.
    if (reader != nullptr)
        reader->AddRef();
    if (m_pReader != nullptr)
        m_pReader->Release();
    m_pReader = reader;
}

unsigned int CToken::getTokenInfo(CK_TOKEN_INFO* info)
{
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->getTokenInfo(info, m_mode);
}

unsigned int CToken::getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count)
{
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->_getSupportedMechanisms(mechanisms, count);
}

unsigned int CToken::getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info)
{
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->_getMechanismInfo(mechanism, info);
}

unsigned int CToken::logout()
{
    // The local login state is cleared whether or not there is a module, and the result is 0 in
    // both cases.
    m_loginUser = kNoUser;
    if (m_pModule != nullptr)
        m_pModule->logout();
    invalidateLoginForQualifiedSignature();
    return 0;
}

const wchar_t* CToken::userCredential() const
{
    return m_mode == kSecondPinMode ? kSignature : kUser;
}

// Chooses the credential by mode and user type, and records the login user only for CKU_USER and
// CKU_SO. A context-specific login leaves that user as it was and changes only the qualified login
// flags.
unsigned int CToken::login(unsigned long userType, PinHolder* pin, unsigned int pinLength,
                           const wchar_t* credential)
{
    if (m_pModule == nullptr)
        return kNoModule;
    unsigned int result = 0;
    // In this mode user and context-specific logins alike present the signature PIN, and the
    // credential argument is not looked at.
    if (m_mode == kSecondPinMode && userType != CKU_SO)
    {
        m_pModule->reInitCardStatus();
        result = m_pModule->authenticatePin(kSignature, pin, pinLength, nullptr);
        if (result != 0)
            return result;
        if (m_pModule->isQualifiedSignatureAvailable())
            m_qualifiedLogin = 1;
    }
    else if (userType == CKU_USER || userType == CKU_CONTEXT_SPECIFIC)
    {
        result = m_pModule->reInitCardStatus();
        if (result != 0)
            return result;
        // A credential other than the user PIN is presented by itself and noted in its own flag. A
        // null credential or "user" goes on to the user PIN below.
        if (userType == CKU_CONTEXT_SPECIFIC && credential != nullptr && wcscmp(credential, kUser) != 0)
        {
            result = m_pModule->authenticatePin(credential, pin, pinLength, nullptr);
            if (result != 0)
                return result;
            m_qualifiedLoginContextSpecific = 1;
            return 0;
        }
        result = m_pModule->authenticatePin(kUser, pin, pinLength, nullptr);
        if (result != 0)
            return result;
        // The PIN just presented serves the next use of an always-authenticate
        // key, which then asks for no PIN of its own.
        if (userType == CKU_CONTEXT_SPECIFIC)
            m_qualifiedLogin = 1;
        // With a qualified signature on the card, the flag remembers the login while the card's
        // own user authentication is dropped again. A protected authentication path keeps it. A
        // missing reader counts as having no such path.
        if (m_pModule->isQualifiedSignatureAvailable())
        {
            m_qualifiedLogin = 1;
            IReader* reader = m_pModule->getReader();
            // The result of this call becomes the result of login(), so if it fails the login user
            // is not set.
            if (reader == nullptr || !reader->useProtectedAuthenticationPath())
                result = m_pModule->deauthenticate(kUser, 0);
        }
    }
    else if (userType == CKU_SO)
    {
        // With external authentication the caller's bytes go to authenticateChallenge() instead of
        // being presented as the admin PIN.
        if (m_pModule->isAuthAdminUseExternalAuth())
        {
            result = m_pModule->authenticateChallenge(pin, pinLength, nullptr);
        }
        else
        {
            result = m_pModule->reInitCardStatus();
            if (result != 0)
                return result;
            result = m_pModule->authenticatePin(kAdmin, pin, pinLength, nullptr);
        }
    }
    if (result == 0 && (userType == CKU_SO || userType == CKU_USER))
        setLoginUser(userType);
    return result;
}

unsigned long CToken::getLoginUser()
{
    return m_loginUser;
}

void CToken::setLoginUser(unsigned long user)
{
    m_loginUser = user;
}

unsigned int CToken::changePin(short user, PinHolder* oldPin, unsigned int oldLength, PinHolder* newPin,
                               unsigned int newLength)
{
    if (m_pModule == nullptr)
        return kNoModule;
    // User 0 is the administrator; other values mean the credential of the current mode. The
    // administrator's change leaves the qualified login flags alone.
    if (user == 0)
        return m_pModule->changeAuthenticator(kAdmin, oldPin, oldLength, newPin, newLength, kChangeMode,
                                              kChangeFlags, nullptr);
    const wchar_t* name = userCredential();
    // The card's refusal is the caller's answer, not a success.
    const unsigned int result = m_pModule->changeAuthenticator(name, oldPin, oldLength, newPin, newLength,
                                                               kChangeMode, kChangeFlags, nullptr);
    if (result != 0)
        return result;
    // A login made with the old PIN must not carry over to a qualified signature, so the flags and
    // the card's authentication are both dropped. The PIN is already changed by then, and the
    // result of deauthenticate() does not alter the answer.
    if (m_pModule->isQualifiedSignatureAvailable())
    {
        invalidateLoginForQualifiedSignature();
        m_pModule->deauthenticate(name, 0);
    }
    return 0;
}

short CToken::isLoginValidForQualifiedSignature()
{
    return m_qualifiedLogin;
}

short CToken::isLoginValidForQualifiedSignatureWithContextSpecific()
{
    return m_qualifiedLoginContextSpecific;
}

void CToken::invalidateLoginForQualifiedSignature()
{
    m_qualifiedLogin = 0;
    m_qualifiedLoginContextSpecific = 0;
}

unsigned int CToken::refreshInfo()
{
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->reInitCardStatus();
}

VirtualSlotMode CToken::getVirtualSlotMode()
{
    return m_mode;
}

void CToken::setVirtualSlotMode(VirtualSlotMode mode)
{
    m_mode = mode;
}

unsigned int CToken::writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* pin, unsigned int pinLength)
{
    // The second PIN mode is answered like a missing module here, whereas cleanToken() reports
    // write protection.
    if (m_pModule == nullptr || m_mode == kSecondPinMode)
        return kNoModule;
    return m_pModule->writeTokenInfo(info, pin, pinLength);
}

unsigned int CToken::cleanToken(PinHolder* pin, unsigned int pinLength)
{
    // The mode is tested before the module, so a token in the second PIN mode reports write
    // protection even without a module.
    if (m_mode == kSecondPinMode)
        return kWriteProtected;
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->cleanToken(pin, pinLength);
}

unsigned int CToken::checkAndRetoreAuthentication(bool silent)
{
    // In the second PIN mode there is nothing to restore through the module, and the call reports
    // success.
    if (m_mode == kSecondPinMode)
        return 0;
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->checkAndRetoreAuthentication(silent);
}

unsigned int CToken::seedRandom(unsigned char* seed, unsigned int length)
{
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->_seedRandom(seed, length);
}

unsigned int CToken::generateRandom(unsigned char* buffer, unsigned int length)
{
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->_generateRandom(buffer, length);
}

unsigned int CToken::initUserPin(PinHolder* pin, unsigned int pinLength)
{
    if (m_pModule == nullptr)
        return kNoModule;
    // Follows the mode: in the second PIN mode this initializes the signature PIN.
    return m_pModule->initializePin(userCredential(), pin, pinLength);
}

unsigned int CToken::changeAuthenticator(unsigned long operation, unsigned long presentedType,
                                         PinHolder* presented, unsigned int presentedLength,
                                         unsigned long targetType, PinHolder* newPin, unsigned int newLength)
{
    if (operation != CK_AUTHENTICATOR_CHANGE && operation != CK_AUTHENTICATOR_UNBLOCK)
        return 0;
    if (m_pModule == nullptr)
        return kNoModule;
    if (operation == CK_AUTHENTICATOR_UNBLOCK)
    {
        // The administrator may unblock the user or the signature PIN, and the signature PUK only
        // the signature PIN. Other pairs, such as CKU_USER for CKU_SIGNATURE_PIN, end with
        // CKR_ARGUMENTS_BAD before anything is presented to the card.
        const wchar_t* presenter = nullptr;
        if (presentedType == CKU_SO && (targetType == CKU_USER || targetType == CKU_SIGNATURE_PIN))
            presenter = kAdmin;
        else if (presentedType == CKU_SIGNATURE_PUK && targetType == CKU_SIGNATURE_PIN)
            presenter = kSignaturePuk;
        if (presenter == nullptr)
            return CKR_ARGUMENTS_BAD;
        unsigned int result = m_pModule->authenticatePin(presenter, presented, presentedLength, nullptr);
        if (result != 0)
            return result;
        // Only the administrator gets here with this target, and the PIN is set anew under the
        // authentication just made. For the signature PIN, unblockPin() is handed the presented
        // secret once more.
        if (targetType == CKU_USER)
            return m_pModule->initializePin(userCredential(), newPin, newLength);
        return m_pModule->unblockPin(kSignature, presented, presentedLength, newPin, newLength, 0, 0);
    }
    // A change needs the same type on both sides: CKU_SO with CKU_SO means the admin PIN, while
    // CKU_SO with CKU_USER is refused as bad arguments.
    const wchar_t* name = nullptr;
    if (presentedType == CKU_SO && targetType == CKU_SO)
        name = kAdmin;
    else if (presentedType == CKU_USER && targetType == CKU_USER)
        name = userCredential();
    else if (presentedType == CKU_SIGNATURE_PIN && targetType == CKU_SIGNATURE_PIN)
        name = kSignature;
    if (name == nullptr)
        return CKR_ARGUMENTS_BAD;
    const unsigned int result = m_pModule->changeAuthenticator(name, presented, presentedLength, newPin,
                                                               newLength, kChangeMode, kChangeFlags, nullptr);
    // Only a change of the user PIN goes on to end the qualified login, as in changePin(); the
    // other two are finished here.
    if (result != 0 || presentedType != CKU_USER)
        return result;
    if (m_pModule->isQualifiedSignatureAvailable())
    {
        invalidateLoginForQualifiedSignature();
        m_pModule->deauthenticate(name, 0);
    }
    return 0;
}

unsigned int CToken::addObject(CCryptoObject* object)
{
    // An object that is not a token object needs nothing from the card, so it counts as success
    // even without a module.
    if (object == nullptr || !object->isToken())
        return 0;
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->createObject(object);
}

unsigned int CToken::deleteObject(CCryptoObject* object)
{
    if (object == nullptr || !object->isToken())
        return 0;
    if (m_mode == kSecondPinMode)
        return kWriteProtected;
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->removeObject(object);
}

unsigned int CToken::createObject(CCryptoObject* object)
{
    if (object == nullptr)
        return 0;
    // Only token objects are refused in this mode. Session objects still go to the module, unlike
    // in addObject(), which skips them.
    if (object->isToken() && m_mode == kSecondPinMode)
        return kWriteProtected;
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->createObject(object);
}

unsigned int CToken::generateKey(CCryptoObject* object)
{
    // Skipped objects report success before the mode or the module is tested.
    if (object == nullptr || !object->isToken())
        return 0;
    if (m_mode == kSecondPinMode)
        return kWriteProtected;
    if (m_pModule == nullptr)
        return kNoModule;
    return m_pModule->generateKey(object);
}

unsigned int CToken::removeAllObject()
{
    // This empties the logical card view, not the card by way of cleanToken(); with no module or
    // no view there is nothing to do.
    CLogicalCardView* view = m_pModule != nullptr ? m_pModule->getLogicalCardView() : nullptr;
    if (view != nullptr)
        view->removeAllObject();
    return 0;
}

void CToken::setTokenInfo(CK_TOKEN_INFO info)
{
    if (m_pModule != nullptr && m_mode != kSecondPinMode)
        m_pModule->setTokenInfo(info);
}

CObjectFactory* CToken::getObjectFactory(CTemplate& objectTemplate)
{
    // A template without CKA_TOKEN, or with it false, describes a session object and gets the
    // token's own factory. So does a token object when there is no module. That factory is a
    // member, so the pointer is valid only while this token exists.
    CAttribute* token = objectTemplate.getAttribute(CKA_TOKEN);
    if (token != nullptr && token->asBool() && m_pModule != nullptr)
        return m_pModule->getObjectFactory();
    return &m_objectFactory;
}
