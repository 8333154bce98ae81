#ifndef VELKA_CSESSION_H
#define VELKA_CSESSION_H

#include <stddef.h>

#include <vector>

#include "CardModuleTypes.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CKeyOperationState.h"
#include "Objects/COperation.h"
#include "Objects/ObjectTypes.h"

class CCryptoObject;
class CHash;
class CKey;
class CSessionManager;
class CTemplate;
class CToken;
class PinHolder;

// One PKCS#11 session: the application's flags, the token it works on (one
// reference held), the login state as this session sees it, the PIN
// time-out, the one staged operation that may be active and the results of
// the last object search. Used only under the engine lock.
class CSession
{
public:
    static const unsigned int kNoId = 0xFFFFFFFFu;
    static const int kNoTimeOut = -1;
    static const int kNoUser = -1;

    CSession(CK_FLAGS flags, CK_NOTIFY notify, void* application, CToken* token, CSessionManager* owner,
             bool allObjectsVisible);
    virtual ~CSession();

    virtual CToken* getToken();
    virtual void setToken(CToken* token);
    virtual CK_FLAGS getFlags();
    virtual unsigned int getSessionID();
    virtual void setSessionID(unsigned int id);
    virtual bool isReadOnly();
    // False for an expired session, which also logs the token out as the
    // engine sees it; expired tells the caller which case it was.
    virtual bool isUserLogged(bool& expired);
    virtual bool isUserLogged();
    virtual void setLoginUser(unsigned int user);
    virtual unsigned int login(unsigned int userType, PinHolder* pin, unsigned int pinLength);
    virtual bool isAlreadyLoggedInSession(unsigned int userType);
    virtual void initializeTimeOutSession(unsigned int seconds);
    virtual bool isSessionExpired();

    virtual unsigned int addObject(CCryptoObject* object);
    virtual unsigned int createObject(CCryptoObject* object);
    virtual unsigned int updateObject(CCryptoObject* object);
    virtual unsigned int refreshObject(CCryptoObject* object);
    virtual unsigned int generateKey(CCryptoObject* object);

    // The object search. The search reads what it may show in one card
    // transaction and keeps the handles until the next search.
    virtual unsigned int findObjectsInit(CTemplate& attributes, unsigned int count);
    virtual unsigned int findObjects(unsigned long* handles, unsigned int max, unsigned int* found);
    virtual unsigned int findObjectsFinal();

    virtual unsigned int signInit(_MECHANISM_PARAM mechanism, CCryptoObject* key);
    virtual unsigned int signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                   unsigned int* signatureLength);
    virtual unsigned int signUpdate(unsigned char* data, unsigned int length);
    virtual unsigned int signAbort();
    virtual unsigned int signRecoverInit(_MECHANISM_PARAM mechanism, CCryptoObject* key);
    virtual unsigned int signRecoverFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                          unsigned int* outLength);
    virtual unsigned int signRecoverAbort();
    virtual unsigned int encryptInit(_MECHANISM_PARAM mechanism, CCryptoObject* key);
    virtual unsigned int encryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                       unsigned int* outLength);
    virtual unsigned int encryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                      unsigned int* outLength);
    virtual unsigned int encryptAbort();
    virtual unsigned int decryptInit(const _MECHANISM_PARAM& mechanism, CCryptoObject* key);
    virtual unsigned int decryptUpdate(unsigned char* data, unsigned int length, unsigned char* out,
                                       unsigned int* outLength);
    virtual unsigned int decryptFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                      unsigned int* outLength);
    virtual unsigned int decryptAbort();
    virtual unsigned int verifyInit(const _MECHANISM_PARAM& mechanism, CCryptoObject* key);
    virtual unsigned int verifyUpdate(unsigned char* data, unsigned int length);
    virtual unsigned int verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                     unsigned int signatureLength);
    virtual unsigned int verifyAbort();
    virtual unsigned int verifyRecoverInit(const _MECHANISM_PARAM& mechanism, CCryptoObject* key);
    virtual unsigned int verifyRecoverFinal(unsigned char* signature, unsigned int signatureLength,
                                            unsigned char* out, unsigned int* outLength);
    virtual unsigned int verifyRecoverAbort();
    virtual unsigned int digestInit(_MECHANISM_PARAM mechanism);
    virtual unsigned int digestUpdate(unsigned char* data, unsigned int length);
    virtual unsigned int digestKey(CCryptoObject* key);
    virtual unsigned int digestFinal(unsigned char* data, unsigned int length, unsigned char* out,
                                     unsigned int* outLength);
    virtual unsigned int digestAbort();

    virtual void removeAllObject();
    virtual void removeObject(unsigned int handle);
    virtual unsigned int deleteObject(unsigned int handle);
    virtual CCryptoObject* getObject(unsigned int handle);
    virtual VirtualSlotMode getObjectFilter(CToken* token);

    // Whether this session may see the object: a public one always, a
    // private one only with the user logged in or all objects visible.
    bool isObjectVisible(CCryptoObject* object);
    bool isOperationActive() const { return m_operation.isInitialized(COperation::OP_NONE); }

    // How the active operation is being fed: one single-part call (after a
    // length query) or updates and a final call. PKCS#11 forbids mixing the
    // two; the refusal leaves the operation as it was.
    enum OperationForm
    {
        FORM_NONE,
        FORM_SINGLE,
        FORM_MULTI
    };
    // CKR_OPERATION_ACTIVE when the active operation of that type began in
    // the other form; else the form is recorded and 0 returned.
    unsigned int enterForm(COperation::OpType type, OperationForm form);
    // A newly started operation has no form yet.
    void clearForm() { m_form = FORM_NONE; }
    // Ends the operation of that type, when it is the active one.
    void abortOperation(COperation::OpType type);

private:
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // The session key's card-side rules shared by the staged operations.
    void readIfNeeded(CCryptoObject* object);
    bool mayUseKeyWithoutLogin(CKey* key, bool expired);
    unsigned int reAuthenticate(bool afterReset);
    unsigned int deauthenticate(const wchar_t* name);
    bool isQualifiedCard();
    // The length query rule of the final operations.
    bool keepsOperation(unsigned char* out, unsigned int result, unsigned int* outLength);
    void endOperation();
    // The start every key operation without card-side rules shares: the key
    // read if needed, its capability, the slot mode and the key's own init;
    // on success the operation is recorded with the key in its slot.
    template <typename Can, typename Init>
    unsigned int startKeyOperation(const _MECHANISM_PARAM& mechanism, CCryptoObject* object, Can can,
                                   Init init, COperation::OpType type, CKey*& slot);
    // The card-side end of a signature and of a signature with recovery: the
    // transaction (PINs again after a card reset), the PIN the key's
    // credential asks for, compute(key), the logout after it and the length
    // query rule. The two differ in what compute runs and in two rules: a
    // signature in the second-PIN slot marks the module logged in and
    // presents the PINs again (secondPinLogsModuleIn), and a qualified card
    // behind a PIN pad keeps its login (pinPadKeepsQualifiedLogin).
    template <typename Compute>
    unsigned int finishSignature(unsigned char* out, unsigned int* outLength, bool secondPinLogsModuleIn,
                                 bool pinPadKeepsQualifiedLogin, Compute compute);
    // A key as the key class, null when the object is none.
    static CKey* asKey(CCryptoObject* object);
    static bool isPrivateKeyAlwaysAuthenticate(CKey* key);

    CK_FLAGS m_flags;
    std::vector<unsigned int> m_found;
    size_t m_cursor;
    CK_NOTIFY m_notify;
    void* m_application;
    CToken* m_pToken;
    COperation m_operation;
    // What the key's staged operation chose and collected for this session.
    CKeyOperationState m_keyState;
    CHash* m_pDigest;
    CKey* m_pCipherKey;
    CKey* m_pSignKey;
    CSessionManager* m_pOwner;
    unsigned int m_sessionId;
    int m_timeOut;
    unsigned int m_timeOutStart;
    int m_loginUser;
    _MECHANISM_PARAM m_mechanism;
    short m_updateStarted;
    bool m_allObjectsVisible;
    OperationForm m_form = FORM_NONE;
};

#endif
