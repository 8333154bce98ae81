#ifndef VELKA_CTOKEN_H
#define VELKA_CTOKEN_H

#include <atomic>

#include "CardModuleTypes.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/CString.h"

class ICardModuleBase;
class IReader;
class PinHolder;
class CCryptoObject;
class CKeyContainer;
class CLogicalCardView;

// One reader, one card-module instance and one slot mode. Binds the
// PIN-entry reader module that suits the reader and hands its entry points
// to the card module. Starts with one reference.
class CToken
{
public:
    // The reader (if any) gets a reference; the module's reference is the
    // one the token manager adds for the token.
    CToken(IReader* reader, ICardModuleBase* module);

    long AddRef();
    long Release();

    virtual ICardModuleBase* getICardModule();
    virtual IReader* getReader();
    virtual void setReader(IReader* reader);
    virtual unsigned int getTokenInfo(CK_TOKEN_INFO* info);
    virtual unsigned int getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count);
    virtual unsigned int getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info);
    virtual unsigned int logout();
    virtual unsigned int login(unsigned long userType, PinHolder* pin, unsigned int pinLength,
                               const wchar_t* credential);
    virtual unsigned long getLoginUser();
    virtual void setLoginUser(unsigned long user);
    virtual unsigned int changePin(short user, PinHolder* oldPin, unsigned int oldLength, PinHolder* newPin,
                                   unsigned int newLength);
    virtual short isLoginValidForQualifiedSignature();
    virtual short isLoginValidForQualifiedSignatureWithContextSpecific();
    virtual void invalidateLoginForQualifiedSignature();
    virtual unsigned int refreshInfo();
    virtual VirtualSlotMode getVirtualSlotMode();
    virtual void setVirtualSlotMode(VirtualSlotMode mode);

    // Key containers of the module's logical card view, kept in step with
    // the token objects that are created, generated and destroyed.
    virtual CKeyContainer* getContainer(char* name);
    virtual CKeyContainer* getAllContainer();
    virtual CKeyContainer* getNextContainer();
    virtual CKeyContainer* createContainer(char* name);
    virtual void deleteContainer(char* name);
    virtual unsigned int CountContainers();
    virtual unsigned int getFreeIndex();
    virtual unsigned int createEmptyContainer(unsigned char index);
    virtual void addKeyContainer(CKeyContainer* container);
    virtual CKeyContainer* getDefaultContainer();
    virtual CKeyContainer* findContainer(CCryptoObject* object);
    virtual unsigned int addInContainer(CCryptoObject* object);
    virtual bool isNewContainerRequired(CCryptoObject* object);
    virtual bool checkContainerRequired(CCryptoObject* object);
    virtual bool getNewEFID(CCryptoObject* object, unsigned int& index);
    virtual short useSpecificCreationCondition(CCryptoObject* object);
    virtual unsigned int destroyObject(CCryptoObject* object);

    // Key specification of a private key from its attributes: 1 exchange,
    // 2 signature, 3 to 8 elliptic-curve keys, 0 unsupported.
    static unsigned int getKeySpecification(CCryptoObject* privateKey);

    // The reader-module library this token bound, empty when none opened.
    const CString& getReaderModulePath() const { return m_readerModulePath; }

    static const unsigned long kNoUser = 0xFFFFFFFFul;

protected:
    virtual ~CToken();

private:
    CToken(const CToken&) = delete;
    CToken& operator=(const CToken&) = delete;

    void bindReaderModule();
    CLogicalCardView* getView();
    // Whether some container accepts an object sharing the object's CKA_ID.
    bool isAcceptedByContainer(CCryptoObject* object, bool checkOnly);
    const wchar_t* userCredential() const;

    IReader* m_pReader;
    ICardModuleBase* m_pModule;
    unsigned long m_loginUser;
    unsigned char m_qualifiedLogin;
    unsigned char m_qualifiedLoginContextSpecific;
    _SPECIFICREADERMETHOD m_readerMethods;
    void* m_hReaderModule;
    CString m_readerModulePath;
    VirtualSlotMode m_mode;
    std::atomic<long> m_refCount;
};

#endif
