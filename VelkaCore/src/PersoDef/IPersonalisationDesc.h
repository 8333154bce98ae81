#ifndef VELKA_IPERSONALISATIONDESC_H
#define VELKA_IPERSONALISATIONDESC_H

#include "CardModuleTypes.h"
#include "Cryptoki/CryptokiTypes.h"

class ICardModuleBase;
class CLogicalCardView;
class CCardObject;
class CCryptoObject;
class CCertificate;
class CKeyContainer;
class CPinPolicy;
class CFile;
class CApplication;
class PinHolder;

// Layout profile of a card module: how the card is organised, and the way
// objects reach the card's files and directories. It owns the logical card
// view that reading the card fills. Status results are 0 for success.
class IPersonalisationDesc
{
public:
    explicit IPersonalisationDesc(ICardModuleBase* module);
    virtual ~IPersonalisationDesc();

    // Profiles whose card keeps the container list under the product DF
    // select it here and return to the default DF afterwards.
    virtual unsigned int goFromDefaultDFToVELKADF();
    virtual unsigned int goFromMFToDefaultDF();
    virtual unsigned int goFromVELKADFToDefaultDF();
    // Binds the module and reads the card into the logical card view; a
    // profile without a module cannot read (0x80100005).
    virtual unsigned int initialize(ICardModuleBase* module, OBJINITIALIZE mode);
    virtual CLogicalCardView* getLogicalCardView();
    virtual CLogicalCardView* getDefaultLogicalFileStructure();
    // A new, empty certificate of the module's own class, descriptor attached.
    virtual CCertificate* createCertificate() = 0;
    virtual unsigned int createObject(CCardObject* object) = 0;
    virtual unsigned int removeObject(CCardObject* object) = 0;
    virtual unsigned int updateObject(CCardObject* object);
    // Writes the token information back, authorised by the administrator PIN.
    virtual unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* pin, unsigned int pinLength);
    // Adds (1) or removes (0) the object in the card's private or public list.
    virtual unsigned int updateObjectList(CCryptoObject* object, short add);
    virtual unsigned int updateObjectPrivateList(CCardObject* object, short add) = 0;
    virtual unsigned int updateObjectPublicList(CCardObject* object, short add) = 0;
    virtual unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                                   short smartCardLogon) = 0;
    // The card's 8-byte cache identifier; 0 with nothing written when the
    // layout keeps none.
    virtual unsigned int readCacheID(unsigned char** cacheId);
    virtual unsigned int updateCacheID(unsigned char* cacheId);
    // Token and PIN services of the module base. A layout that does not
    // provide one answers ERROR_NOT_SUPPORTED.
    // Unblocks the PIN that mode selects and sets its new value.
    virtual unsigned int unlockPin(PinHolder* unblockPin, unsigned int unblockLength, PinHolder* newPin,
                                   unsigned int newLength, unsigned int mode);
    virtual unsigned int deleteContainer(CKeyContainer* container, short keep);
    // Re-initialises the layout's own structures, authorised by the administrator PIN.
    virtual unsigned int cleanToken(PinHolder* adminPin, unsigned int length);
    virtual unsigned int initializePin(const wchar_t* name, PinHolder* pin, unsigned int length);
    virtual unsigned int createFile(CFile* file);
    virtual unsigned int createVirtualFile(CFile* file, CApplication* directory);
    // The content of a virtual file; *length is the buffer's room on entry.
    virtual unsigned int readVirtualFile(CFile* file, unsigned char* buffer, unsigned int* length);
    virtual unsigned int createDirectory(CApplication* directory);
    virtual unsigned int deleteDirectory(CApplication* directory);

    CPinPolicy* getPinPolicy() { return m_pinPolicy; }

    static const unsigned int EF_CACHE_EFID = 0x9999;

protected:
    CLogicalCardView* m_defaultLogicalFileStructure;
    CLogicalCardView* m_logicalCardView;
    ICardModuleBase* m_cardModule;
    CPinPolicy* m_pinPolicy;
    unsigned int m_initialized;

private:
    IPersonalisationDesc(const IPersonalisationDesc&) = delete;
    IPersonalisationDesc& operator=(const IPersonalisationDesc&) = delete;
};

#endif
