#ifndef VELKA_CCRYPTOKI_H
#define VELKA_CCRYPTOKI_H

#include <atomic>
#include <functional>
#include <mutex>

#include "CCryptokiMutex.h"
#include "CSession.h"
#include "CSessionManager.h"
#include "CVirtualSlotManager.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Objects/ObjectTypes.h"
#include "Toolbox/LogEvent.h"

class PinHolder;
class CToken;
class CCryptoObject;
class CSession;
class CTemplate;
class CSlotEventQueue;

// The engine behind every exported Cryptoki function; the library holds one
// instance, `cryptoki`. Every operation takes the engine lock (except
// initialize and waitForSlotEvent), answers CKR_CRYPTOKI_NOT_INITIALIZED
// before initialize, checks its arguments, then finds its slot or session.
class CCryptoki
{
public:
    static const unsigned int kMaxSlots = CVirtualSlotManager::kMaxSlots;

    CCryptoki();
    virtual ~CCryptoki();

    bool isInitialize() const { return m_bInitialized; }
    CToken* getToken(CK_SLOT_ID slotId, unsigned int* status);

    // Library, slots and tokens.
    CK_RV initialize(void* initArgs);
    CK_RV finalize(void* reserved, bool internalCall);
    CK_RV getInfo(CK_INFO* info);
    CK_RV getFunctionList(CK_FUNCTION_LIST** list);
    CK_RV getSlotList(unsigned char tokenPresent, CK_SLOT_ID* list, CK_ULONG* count);
    CK_RV getSlotInfo(CK_SLOT_ID slotId, CK_SLOT_INFO* info);
    CK_RV getTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO* info);
    CK_RV getMechanismList(CK_SLOT_ID slotId, CK_MECHANISM_TYPE* list, CK_ULONG* count);
    CK_RV getMechanismInfo(CK_SLOT_ID slotId, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO* info);
    CK_RV waitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved);
    CK_RV initToken(CK_SLOT_ID slotId, PinHolder* pin, CK_ULONG pinLength, CK_UTF8CHAR* label);
    CK_RV getFunctionStatus(CK_SESSION_HANDLE session);
    CK_RV cancelFunction(CK_SESSION_HANDLE session);

    // Sessions, login and PINs.
    CK_RV openSession(CK_SLOT_ID slotId, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                      CK_SESSION_HANDLE* session);
    CK_RV closeSession(CK_SESSION_HANDLE session);
    CK_RV closeAllSessions(CK_SLOT_ID slotId);
    CK_RV getSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info);
    CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, PinHolder* pin, CK_ULONG pinLength);
    CK_RV logout(CK_SESSION_HANDLE session);
    CK_RV initPIN(CK_SESSION_HANDLE session, PinHolder* pin, CK_ULONG pinLength);
    CK_RV setPIN(CK_SESSION_HANDLE session, PinHolder* oldPin, CK_ULONG oldLength, PinHolder* newPin,
                 CK_ULONG newLength);
    CK_RV changeAuthenticator(CK_SESSION_HANDLE session, CK_ULONG operation, CK_USER_TYPE userType,
                              PinHolder* pin, CK_ULONG pinLength, CK_USER_TYPE newUserType, PinHolder* newPin,
                              CK_ULONG newLength);

    // Objects and search.
    CK_RV createObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes, CK_ULONG count,
                       CK_OBJECT_HANDLE* object);
    CK_RV copyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                     CK_ULONG count, CK_OBJECT_HANDLE* newObject);
    CK_RV destroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object);
    CK_RV getObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG* size);
    CK_RV getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                            CK_ULONG count);
    CK_RV setAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                            CK_ULONG count);
    CK_RV findObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes, CK_ULONG count);
    CK_RV findObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* objects, CK_ULONG maxCount,
                      CK_ULONG* count);
    CK_RV findObjectsFinal(CK_SESSION_HANDLE session);

    // Cryptographic operations.
    CK_RV encryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV encrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                  CK_ULONG* outLength);
    CK_RV encryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                        CK_ULONG* outLength);
    CK_RV encryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength);
    CK_RV decryptInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV decrypt(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                  CK_ULONG* outLength);
    CK_RV decryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                        CK_ULONG* outLength);
    CK_RV decryptFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength);
    CK_RV digestInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism);
    CK_RV digest(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                 CK_ULONG* outLength);
    CK_RV digestUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength);
    CK_RV digestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key);
    CK_RV digestFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength);
    CK_RV signInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
               CK_ULONG* outLength);
    CK_RV signUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength);
    CK_RV signFinal(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG* outLength);
    CK_RV signRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV signRecover(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* out,
                      CK_ULONG* outLength);
    CK_RV verifyInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV verify(CK_SESSION_HANDLE session, CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
                 CK_ULONG signatureLength);
    CK_RV verifyUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength);
    CK_RV verifyFinal(CK_SESSION_HANDLE session, CK_BYTE* signature, CK_ULONG signatureLength);
    CK_RV verifyRecoverInit(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key);
    CK_RV verifyRecover(CK_SESSION_HANDLE session, CK_BYTE* signature, CK_ULONG signatureLength, CK_BYTE* out,
                        CK_ULONG* outLength);
    CK_RV digestEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                              CK_ULONG* outLength);
    CK_RV decryptDigestUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                              CK_ULONG* outLength);
    CK_RV signEncryptUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                            CK_ULONG* outLength);
    CK_RV decryptVerifyUpdate(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_BYTE* out,
                              CK_ULONG* outLength);
    CK_RV seedRandom(CK_SESSION_HANDLE session, CK_BYTE* seed, CK_ULONG seedLength);
    CK_RV generateRandom(CK_SESSION_HANDLE session, CK_BYTE* out, CK_ULONG length);

    // Key generation, wrapping and derivation.
    CK_RV generateKey(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* attributes,
                      CK_ULONG count, CK_OBJECT_HANDLE* key);
    CK_RV generateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_ATTRIBUTE* publicAttributes,
                          CK_ULONG publicCount, CK_ATTRIBUTE* privateAttributes, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);
    CK_RV wrapKey(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE wrappingKey,
                  CK_OBJECT_HANDLE key, CK_BYTE* out, CK_ULONG* outLength);
    CK_RV unwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE unwrappingKey,
                    CK_BYTE* wrapped, CK_ULONG wrappedLength, CK_ATTRIBUTE* attributes, CK_ULONG count,
                    CK_OBJECT_HANDLE* key);
    CK_RV deriveKey(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE baseKey,
                    CK_ATTRIBUTE* attributes, CK_ULONG count, CK_OBJECT_HANDLE* key);

    bool isAllObjectsVisible() const { return m_bAllObjectsVisible; }
    CSessionManager& getSessionManager() { return m_sessions; }
    int getVirtualSlotMode() const { return m_nVirtualSlotMode; }
    void* getStringLibrary() const { return m_hStringLibrary; }

private:
    // In-process tests drive the engine over sessions of their own.
    friend class CCryptokiTestAccess;

    CCryptoki(const CCryptoki&) = delete;
    CCryptoki& operator=(const CCryptoki&) = delete;

    // The slot rule: the slot's token, or the answer for a slot without one.
    CK_RV findToken(CK_SLOT_ID slotId, CToken*& token);
    // The slot rule for an operation that needs the token's own answer.
    CK_RV tokenAnswer(CK_SLOT_ID slotId);
    // The session rule: the session, or CKR_SESSION_HANDLE_INVALID.
    CK_RV findSession(CK_SESSION_HANDLE handle, CSession*& session);
    // The prologue of an entry: the engine's lock for the whole call, then
    // the library initialised and, for an entry on a session, the session.
    class CEntry
    {
    public:
        explicit CEntry(CCryptoki& engine) : m_engine(engine), m_guard(engine.m_mutex) {}
        CEntry(const CEntry&) = delete;
        CEntry& operator=(const CEntry&) = delete;

        // CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize.
        CK_RV ready() const { return m_engine.m_bInitialized ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED; }
        // ready(), then the session rule.
        CK_RV session(CK_SESSION_HANDLE handle, CSession*& session)
        {
            session = nullptr;
            const CK_RV rv = ready();
            return rv != CKR_OK ? rv : m_engine.findSession(handle, session);
        }

    private:
        CCryptoki& m_engine;
        CCryptokiLock m_guard;
    };
    // Lock, initialised check and session rule of a session operation
    // not served yet: CKR_FUNCTION_NOT_SUPPORTED on a valid session.
    CK_RV sessionAnswer(CK_SESSION_HANDLE handle);
    // The same with the slot rule, for an operation on a slot.
    CK_RV slotAnswer(CK_SLOT_ID slotId);
    void readOptionText(const char* text);
    void releaseSlotEvent();

    // A session's status as the application's return value: the values the
    // session gives in PKCS#11 terms pass, the rest are converted.
    static CK_RV sessionStatus(unsigned int status);
    // The session's object of that handle when the session may see it (a
    // private one only after login or with all objects visible), else
    // CKR_OBJECT_HANDLE_INVALID.
    static CK_RV findVisibleObject(CSession* session, CK_OBJECT_HANDLE handle, CCryptoObject*& object);
    // The object model's and the engine's own PKCS#11 answers pass, the
    // rest is converted.
    static CK_RV objectStatus(unsigned int status);
    // The steps of C_GenerateKeyPair after its argument checks and the
    // choice of where the pair goes: the templates checked and completed
    // (the key specification out), then the pair made in the session, or on
    // the card in a new container.
    static CK_RV checkPairTemplates(CTemplate& pubValues, CTemplate& privValues, bool rsa,
                                    unsigned int& spec);
    static CK_RV generateSessionPair(CSession* session, CToken* token, CTemplate& pubValues,
                                     CTemplate& privValues, bool rsa, CK_OBJECT_HANDLE* publicKey,
                                     CK_OBJECT_HANDLE* privateKey);
    static CK_RV generateCardPair(CSession* session, CToken* token, CTemplate& pubValues,
                                  CTemplate& privValues, bool rsa, unsigned int spec,
                                  CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);
    // Whether the token may take the private object: the user logged in and,
    // for a token object, the card's login restorable (the module may waive
    // the rule for objects it creates).
    static bool mayWritePrivate(CToken* token, CCryptoObject* object, bool waivable);
    // A key given to the token from outside (created or unwrapped) was
    // never only sensitive nor only inside: CKA_ALWAYS_SENSITIVE and
    // CKA_NEVER_EXTRACTABLE false. The card stores neither flag, so this
    // holds for the process that made the key.
    static void markMadeOutside(CCryptoObject* object);
    // A free file id next to the object's for a new token object.
    static CK_RV giveNewEFID(CToken* token, CCryptoObject* object);
    void logPinEvent(const char* format, CToken* token, const CK_TOKEN_INFO& info);
    // The token part of initToken: label, token information, then cleaning.
    CK_RV initTokenOn(CToken* token, PinHolder* pin, CK_ULONG pinLength, CK_UTF8CHAR* label);
    CK_RV changeExpiredPin(CToken* token, CK_USER_TYPE userType, PinHolder* pin, CK_ULONG pinLength,
                           CK_TOKEN_INFO& info);

    // The shapes of the cryptographic operations: lock, initialised test,
    // argument check (check is CKR_OK or the answer), session rule, one
    // session call, conversion; the output length crosses as 32 bits.
    typedef std::function<unsigned int(CSession*, const _MECHANISM_PARAM&, CCryptoObject*)> KeyInit;
    typedef std::function<unsigned int(CSession*, unsigned int*)> LengthCall;
    typedef std::function<unsigned int(CSession*)> PlainCall;
    CK_RV keyOperationInit(CK_SESSION_HANDLE handle, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key,
                           bool keyMissing, bool readKey, const KeyInit& init);
    // Which operation a data call feeds and in which form: a failure other
    // than a buffer too small (or a refused mix of forms) ends it.
    struct OperationStep
    {
        COperation::OpType type;
        CSession::OperationForm form;
    };
    CK_RV lengthOperation(CK_RV check, CK_SESSION_HANDLE handle, CK_ULONG* outLength,
                          const OperationStep& step, const LengthCall& call, unsigned int lengthError = 0);
    CK_RV plainOperation(CK_RV check, CK_SESSION_HANDLE handle, const PlainCall& call);
    CK_RV stepOperation(CK_RV check, CK_SESSION_HANDLE handle, const OperationStep& step,
                        const PlainCall& call);
    // The session's call with the step's rules around it.
    static CK_RV runStep(CSession* session, const OperationStep& step, const PlainCall& call);
    // CKR_MECHANISM_INVALID for a mechanism the token does not list,
    // CKR_KEY_TYPE_INCONSISTENT for one that does not fit the key.
    static CK_RV mechanismRefusal(CSession* session, CK_MECHANISM_TYPE mechanism, CCryptoObject* key);
    CK_RV dualOperation(CK_SESSION_HANDLE session, CK_BYTE* part, CK_ULONG partLength, CK_ULONG* outLength);

    CCryptokiMutex m_mutex;
    LogEvent m_logEvent;
    CVirtualSlotManager m_slotManager;
    CSessionManager m_sessions;
    std::atomic<short> m_bInitialized;
    // The slot events; handed to waiters and taken away under the guard.
    CSlotEventQueue* m_pSlotEvents;
    std::mutex m_slotEventGuard;
    void* m_hStringLibrary;
    bool m_bAllObjectsVisible;
    int m_nVirtualSlotMode;
};

extern CCryptoki cryptoki;

#endif
