#ifndef VELKA_PIVPERSONALISATIONDESC_H
#define VELKA_PIVPERSONALISATIONDESC_H

#include <vector>

#include "PIVLibrary/AccessCondition.h"
#include "PIVLibrary/ChvManagementInfo.h"
#include "PIVLibrary/DataContainerInfo.h"
#include "PIVLibrary/KeyContainerInfo.h"
#include "PIVLibrary/PIVAlgorithm.h"
#include "PIVLibrary/PIVDataModel.h"
#include "PIVLibrary/PIVOnlineCertMgr.h"
#include "PersoDef/IPersonalisationDesc.h"

#include "Objects/CCertificate.h"

class CKey;
class PIVCertificate;
class CSecretKey;
class PIVCardModule;

// The layout profile of PIV cards: a PIV card has no file system, only data
// objects and key references, described by the maker's discovery objects
// when the card has them and by the fixed PIV data model otherwise. The
// module fills the discovery lists (readKeyContainerDiscovery,
// readContainerDiscovery).
class PIVPersonalisationDesc : public IPersonalisationDesc
{
public:
    explicit PIVPersonalisationDesc(ICardModuleBase* module);
    ~PIVPersonalisationDesc() override;

    std::vector<KeyContainerInfo>& getKeyContainerInfos() { return m_keyContainerInfos; }
    std::vector<DataContainerInfo>& getDataContainerInfos() { return m_dataContainerInfos; }
    const PIVDataModel& getDataModel() const { return m_dataModel; }

    unsigned int goFromDefaultDFToVELKADF() override;
    unsigned int goFromVELKADFToDefaultDF() override;
    unsigned int getPINID() override;
    unsigned int getPUKID() override;
    unsigned int initialize(ICardModuleBase* module, OBJINITIALIZE mode) override;
    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    CCertificate* createCertificate() override;
    unsigned int unlockPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                           unsigned int newPinLength, unsigned int pinId) override;
    unsigned int isPinVerified(const wchar_t* pinName, unsigned int* triesLeft) override;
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
    unsigned int initializePin(const wchar_t* pinName, PinHolder* pin, unsigned int length) override;
    unsigned int updateObjectPrivateList(CCardObject* object, short add) override;
    unsigned int updateObjectPublicList(CCardObject* object, short add) override;
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;
    unsigned int readDirectoryIndex() override;
    unsigned int readContainerIndex(short mode) override;
    unsigned int readObjectsIndex() override;

    using IPersonalisationDesc::readFileIndex;
    virtual unsigned int readFileIndex(char* directory);
    // The first key container of the data model with no key in the view:
    // its two-byte identifier into id (which must hold two bytes) and its
    // key reference; 0 when every container is used or 3FF7 cannot be read.
    virtual unsigned char findEmptyKeyContainer(CBuffer& id);
    // After a key was made in the slot of id: the certificate of the key
    // it replaced leaves the card, and that key's objects leave the view.
    void dropReplacedKeys(CKeyContainer* fresh, const CBuffer& id);
    // One key container of the card: the certificate from the data object
    // (its content with the 53 wrapper, or a bare DER certificate), with
    // the conditions of the discovery record when there is one.
    virtual unsigned int addPivContainer(const KeyContainerDescription& description, CBuffer& data,
                                         const KeyContainerInfo* record);
    // Starts fetching the certificates the key history object says are
    // off the card; false when that object cannot be read. Never waits.
    virtual bool findOnlineCertificates(int timeout);
    PIVOnlineCertMgr& getOnlineCertMgr() { return onlineCertMgr; }
    // Whether the applet compares fingerprints on card; asked once.
    virtual bool isBioSupported();
    // The PIN policies from the CHV management object (3FF3); the defaults
    // stay when it cannot be read.
    virtual unsigned int readCHVManagement(ChvManagementInfo& info);

    // The card management key object of a PIV algorithm identifier.
    CSecretKey* createSecretKey(AlgoId algorithm);
    // CKA_ENCRYPT ... CKA_DERIVE of a key pair: from the certificate's key
    // usages when it names any, else from the data model's usage bits.
    void setOperations(CKey* privateKey, CKey* publicKey, unsigned int usageBits,
                       const std::vector<CCertificate::KeyUsage>& usages);
    // A data object announced by 3FF6; its value is read when asked.
    void addObject(unsigned int tag, int size, bool isPrivate, bool modifiable);

protected:
    PIVCardModule* getPIVModule();
    bool contactless();
    // The symmetric key of a 3FF7 record that is no key container.
    void addSecretKey(const KeyContainerInfo& record);
    void addManagementKeyFallback();
    // What 3FF7 announced: a container for each key pair the data model
    // knows (retired ones when their discovery is on), else a secret key.
    void addAnnouncedKeys(PIVCardModule& module);
    // Whether a key pair's slot is shown with the data read from it.
    virtual bool showsKeySlot(PIVCardModule& module, CBuffer& data);
    // 3FF3 of objectLength bytes (header included) into the first policy
    // count policies; otherwise the policies become the default when
    // resetOnError, and the read status is returned.
    unsigned int readChvObject(ChvManagementInfo& info, int objectLength, int policyCount, bool resetOnError);
    // The key container of a record, or of a description read without 3FF7.
    unsigned int addEcKeys(const KeyContainerDescription& description, PIVCertificate* certificate,
                           const KeyContainerInfo* record, CKeyContainer* container, bool isPrivate,
                           bool modifiable, const std::vector<CCertificate::KeyUsage>& usages);
    unsigned int addRsaKeys(const KeyContainerDescription& description, PIVCertificate* certificate,
                            const KeyContainerInfo* record, CKeyContainer* container, bool isPrivate,
                            bool modifiable, const std::vector<CCertificate::KeyUsage>& usages);
    // An empty certificate object takes the off-card certificate of its key
    // reference when the response has been parsed already.
    void takeOnlineCertificate(unsigned char keyReference, CBuffer& data);
    // Whether a fetched certificate carries the card's public key.
    virtual bool isCardKey(const PIVOnlineCert& certificate);

    std::vector<KeyContainerInfo> m_keyContainerInfos;
    std::vector<DataContainerInfo> m_dataContainerInfos;
    PIVDataModel m_dataModel;
    int m_bioSupport;
    PIVOnlineCertMgr onlineCertMgr;
};

#endif
