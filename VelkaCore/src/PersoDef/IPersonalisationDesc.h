#ifndef VELKA_IPERSONALISATIONDESC_H
#define VELKA_IPERSONALISATIONDESC_H

#include <cwchar>

#include "Cryptoki/CryptokiTypes.h"
#include "ICardModuleBase.h"
#include "LogicalCardView/CardFileTypes.h"

class CApplication;
class CCardObject;
class CCertificate;
class CCryptoObject;
class CFile;
class CKeyContainer;
class CKeyPair;
class CLogicalCardView;
class CPinPolicy;
class CFile;
class CApplication;
class PinHolder;

// Layout profile of a card module: how the card is organised, and the way
// objects, files and directories reach it. It owns two logical card views:
// the default file structure and the view that reading the card fills.
// Every card access goes through the card module it is bound to. Status
// results are 0 for success.
//
// The base reads the index files of the non-PKCS#15 layouts ("dflist" at
// the root, one "eflist" per directory and at the root), gives files and
// directories their creator codes and reads the PIN policy of the install
// folder; what depends on the layout is left to the subclass.
class IPersonalisationDesc
{
public:
    static constexpr unsigned int DF_VELKA_EFID = 0x5011;
    static constexpr unsigned int EF_CACHE_EFID = 0x9999;
    static constexpr unsigned int EF_CARD_DF_LIST_EFID = 0x8000;
    static const char* const EF_CARD_DF_LIST_NAME; // "dflist"
    static constexpr unsigned int EF_CARD_EF_LIST_EFID = 0x8001;
    static const char* const EF_CARD_EF_LIST_NAME; // "eflist"
    static constexpr unsigned int EF_PINPOLICY_EFID = 0x1001;

    // Creator codes of files and directories.
    static constexpr unsigned int CREATOR_ADMIN = 0;
    static constexpr unsigned int CREATOR_USER = 1;
    static constexpr unsigned int CREATOR_NOBODY = 2;
    static constexpr unsigned int CREATOR_ADMIN_DIRECTORY = 3;

    // Index file records and the buffer they are read into.
    static constexpr unsigned int kDirectoryRecordSize = 10;
    static constexpr unsigned int kFileRecordSize = 16;
    static constexpr unsigned int kIndexNameSize = 8;
    static constexpr unsigned int kIndexBufferSize = 4096;

    explicit IPersonalisationDesc(ICardModuleBase* module);
    virtual ~IPersonalisationDesc();

    virtual unsigned int listCspContainers(OBJINITIALIZE mode);
    virtual unsigned int listObjects(OBJINITIALIZE mode);
    virtual unsigned int goFromDefaultDFToKSPDF();
    // Profiles whose card keeps the container list under the product DF
    // select it here and return to the default DF afterwards.
    virtual unsigned int goFromDefaultDFToVELKADF();
    virtual unsigned int goFromMFToDefaultDF();
    virtual unsigned int goFromKSPDFToDefaultDF();
    virtual unsigned int goFromVELKADFToDefaultDF();
    virtual unsigned int goPrivateDF();
    virtual unsigned int goPublicDF();
    // The private DF for a private object, else the public one.
    virtual unsigned int changeDF(CCryptoObject* object);
    virtual unsigned int goParentObjectDF(CCryptoObject* object);
    virtual unsigned int getPINID();
    virtual unsigned int getPUKID();
    virtual unsigned int getPINSignatureID();
    virtual unsigned int getPUKSignatureID();
    virtual unsigned int getCryptoApplicationDF();
    // The identifier of the view's file of that name, 0 when there is none.
    virtual unsigned int getEFIDFromLogicalName(char* name);
    virtual QEL_CARD_DIRECTORY_ACCESS_CONDITION getDefaultDFAccessCondition();
    virtual unsigned int getDefaultDFMaxFileNumber();
    // Binds the module and reads the card: mode 0 the index files, objects
    // and key containers; mode 2 the key containers only; any other mode
    // objects and key containers.
    virtual unsigned int initialize(ICardModuleBase* module, OBJINITIALIZE mode);
    virtual CLogicalCardView* getLogicalCardView();
    virtual CLogicalCardView* getDefaultLogicalFileStructure();
    // A new, empty key container of the layout's kind, bound to the module;
    // the caller owns it.
    virtual CKeyContainer* createContainer(unsigned int index, unsigned int keySize) = 0;
    // A new, empty certificate of the module's own class, descriptor attached.
    virtual CCertificate* createCertificate() = 0;
    // Unblocks the selected PIN with its unblocking code and sets the new value.
    virtual unsigned int unlockPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                                   unsigned int newPinLength, unsigned int pinId) = 0;
    virtual unsigned int devalidatePin(const wchar_t* pinName);
    // 0 when the named credential is verified on the card, else the status
    // the card's answer maps to (wrong PIN, blocked, not found); triesLeft
    // gets the tries the answer gives.
    virtual unsigned int isPinVerified(const wchar_t* pinName, unsigned int* triesLeft) = 0;
    virtual unsigned int changeAdministratorKey(unsigned char* key, unsigned int length) = 0;
    virtual unsigned int readVirtualFile(CFile* file, unsigned char* buffer, unsigned int* length) = 0;
    virtual unsigned int writeVirtualFile(CFile* file, unsigned char* data, unsigned int length) = 0;
    virtual unsigned int createVirtualFile(CFile* file, CApplication* directory) = 0;
    virtual unsigned int deleteVirtualFile(CFile* file, CApplication* directory) = 0;
    virtual unsigned int createFile(CFile* file) = 0;
    virtual unsigned int deleteFile(CFile* file) = 0;
    virtual unsigned int resizeFile(CFile* file) = 0;
    virtual unsigned int createDirectory(CApplication* directory) = 0;
    virtual unsigned int deleteDirectory(CApplication* directory) = 0;
    virtual unsigned int createContainerKeyGen(CKeyContainer* container, short smartCardLogon,
                                               CKeyPair* keyPair) = 0;
    virtual unsigned int createContainerKeyImport(unsigned int keySpec, CKeyContainer* container,
                                                  short smartCardLogon) = 0;
    virtual unsigned int updateEmptyContainer(CKeyContainer* container, short smartCardLogon);
    virtual unsigned int deleteContainer(CKeyContainer* container, short smartCardLogon) = 0;
    virtual unsigned int createObject(CCardObject* object) = 0;
    virtual unsigned int removeObject(CCardObject* object) = 0;
    virtual unsigned int updateObject(CCardObject* object);
    virtual unsigned int readTokenInfo(CK_TOKEN_INFO* info) = 0;
    // Writes the label back, authorised by the administrator PIN given.
    virtual unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin, unsigned int length) = 0;
    virtual unsigned int cleanToken(PinHolder* adminPin, unsigned int length) = 0;
    virtual unsigned int initializePin(const wchar_t* pinName, PinHolder* pin, unsigned int length) = 0;
    virtual unsigned int createKSPStructure();
    // Adds (1) or removes (0) the object in the card's private or public list.
    virtual unsigned int updateObjectList(CCryptoObject* object, short add);
    virtual unsigned int updateObjectPrivateList(CCardObject* object, short add) = 0;
    virtual unsigned int updateObjectPublicList(CCardObject* object, short add) = 0;
    virtual unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                                   short smartCardLogon) = 0;
    virtual unsigned int readCacheID(unsigned char** cacheId);
    // Writes the 8 bytes to the cache identifier file.
    virtual unsigned int updateCacheID(unsigned char* cacheId);
    // Reads "dflist" and, for each directory it lists, the directory's "eflist".
    virtual unsigned int readDirectoryIndex();
    // Reads the "eflist" of the named directory (empty: the root). Files of
    // a directory the view does not hold go to the root.
    virtual unsigned int readFileIndex(const char* directory);
    virtual unsigned int readContainerIndex(short mode) = 0;
    virtual unsigned int readObjectsIndex() = 0;
    virtual unsigned int addObjectInCurLogicalCardStructure(CCryptoObject* object);
    virtual bool canCreateObject(CCryptoObject* object);
    // Reads the policy once; true when one is held.
    virtual bool readPinPolicy();
    // The first record of the selected file (from 1 to 255) whose length
    // bytes at offset equal the pattern; 0 when none does or a read fails.
    // Always returns 0.
    virtual unsigned int findRecordNumber(unsigned int* record, unsigned char* pattern, unsigned int length,
                                          unsigned int offset);
    // Whether whoever is authenticated now may act on an item of that creator.
    virtual bool verifyRightCreator(unsigned int creator);
    virtual void updateFileCreator(CFile* file);
    virtual void updateDirectoryCreator(CApplication* directory);

    CPinPolicy* getPinPolicy() { return m_pinPolicy; }
    bool isInitialized() const { return m_initialized != 0; }

protected:
    // Keeps the policy (owned); a held one is replaced.
    void setPinPolicy(CPinPolicy* policy);
    // The creator code of the authenticated role: administrator, user, nobody.
    unsigned int creatorOfCurrentRole();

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
