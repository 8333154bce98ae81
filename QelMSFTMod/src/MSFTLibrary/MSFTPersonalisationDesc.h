#ifndef VELKA_MSFTPERSONALISATIONDESC_H
#define VELKA_MSFTPERSONALISATIONDESC_H

#include "PIVLibrary/DataContainerInfo.h"
#include "PIVLibrary/KeyContainerInfo.h"
#include "PersoDef/IPersonalisationDesc.h"

#include <vector>

class CPrivateKey;
class MSFTCardModule;

// The layout profile of the minidriver card: the card's key containers and
// data-object containers as its discovery objects list them, and the user
// PIN's state. The minidriver file system and its objects are not built
// yet: every change is refused with ERROR_NOT_SUPPORTED and nothing is read.
class MSFTPersonalisationDesc : public IPersonalisationDesc
{
public:
    explicit MSFTPersonalisationDesc(MSFTCardModule* module);
    ~MSFTPersonalisationDesc() override;

    std::vector<KeyContainerInfo>& getKeyContainers() { return m_keyContainers; }
    std::vector<DataContainerInfo>& getDataContainers() { return m_dataContainers; }

    unsigned int getPINID() override;
    unsigned int isPinVerified(const wchar_t* pinName, unsigned int* triesLeft) override;
    unsigned int unlockPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                           unsigned int newPinLength, unsigned int pinId) override;
    unsigned int initializePin(const wchar_t* pinName, PinHolder* pin, unsigned int length) override;

    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    CCertificate* createCertificate() override;
    unsigned int changeAdministratorKey(unsigned char* key, unsigned int length) override;
    unsigned int readVirtualFile(CFile* file, unsigned char* buffer, unsigned int* length) override;
    unsigned int writeVirtualFile(CFile* file, unsigned char* data, unsigned int length) override;
    unsigned int createVirtualFile(CFile* file, CApplication* directory) override;
    unsigned int deleteVirtualFile(CFile* file, CApplication* directory) override;
    unsigned int createFile(CFile* file) override;
    unsigned int deleteFile(CFile* file) override;
    unsigned int resizeFile(CFile* file) override;
    unsigned int createDirectory(CApplication* directory) override;
    unsigned int deleteDirectory(CApplication* directory) override;
    unsigned int createContainerKeyGen(CKeyContainer* container, short smartCardLogon,
                                       CKeyPair* keyPair) override;
    unsigned int createContainerKeyImport(unsigned int keySpec, CKeyContainer* container,
                                          short smartCardLogon) override;
    unsigned int deleteContainer(CKeyContainer* container, short smartCardLogon) override;
    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    unsigned int readTokenInfo(CK_TOKEN_INFO* info) override;
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin, unsigned int length) override;
    unsigned int cleanToken(PinHolder* adminPin, unsigned int length) override;
    unsigned int updateObjectPrivateList(CCardObject* object, short add) override;
    unsigned int updateObjectPublicList(CCardObject* object, short add) override;
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;
    unsigned int readContainerIndex(short mode) override;
    unsigned int readObjectsIndex() override;

    // The base of the certificate data objects' tags (0xFE0100 unless the card
    // gives another).
    virtual unsigned int getTagBase();
    // The view's first private key with that CKA_ID; null when none.
    virtual CPrivateKey* findPrivateKey(CBuffer id);

private:
    MSFTCardModule* m_module;
    unsigned int m_tagBase;
    std::vector<KeyContainerInfo> m_keyContainers;
    std::vector<DataContainerInfo> m_dataContainers;
};

#endif
