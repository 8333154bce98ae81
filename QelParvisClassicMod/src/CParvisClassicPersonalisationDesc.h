#ifndef VELKA_CPARVISCLASSICPERSONALISATIONDESC_H
#define VELKA_CPARVISCLASSICPERSONALISATIONDESC_H

#include <vector>

#include "PersoDef/IPersonalisationDesc.h"

class CAPDUCommand;
class CCertificate;
class CKeyPair;
class CParvisClassicCardModule;
class CParvisClassicRSAPrivateKey;
class CParvisClassicRSAPublicKey;

// The Parvis Classic card layout: everything below the product DF 5011,
// the card's security-object references, and the catalogue of minidriver
// files the file interface serves.
class CParvisClassicPersonalisationDesc : public IPersonalisationDesc
{
public:
    // Files of DF 5011.
    static constexpr unsigned int EFID_EF_TOKEN_INFO = 0x8000;
    static constexpr unsigned int EF_CONTAINER_LIST_EFID = 0x8001;
    static constexpr unsigned int EF_PUBLIC_OBJECT_LIST_EFID = 0x8002;
    static constexpr unsigned int EF_PRIVATE_OBJECT_LIST_EFID = 0x8003;
    static constexpr unsigned int EF_CARD_ID_EFID = 0x8004;
    static constexpr unsigned int EF_CARD_CF_EFID = 0x8005;
    static constexpr unsigned int EF_CARD_DF_LIST_EFID = 0x8006;
    static constexpr unsigned int EF_CARD_EF_LIST_EFID = 0x8007;
    // The secure-messaging keys; also the cmapfile's identifier, in another directory.
    static constexpr unsigned int EFID_EF_SMKEY = 0x8008;
    // Object files and security objects, plus the slot index.
    static constexpr unsigned int EF_RSA_PUBLIC_KEY_VALUE_EFID = 0x1000;
    static constexpr unsigned int EF_RSA_PUBLIC_KEY_ATTRIBUTE_EFID = 0x1100;
    static constexpr unsigned int EF_RSA_PRIVATE_KEY_VALUE_EFID = 0x3000;
    static constexpr unsigned int EF_RSA_PRIVATE_KEY_ATTRIBUTE_EFID = 0x3100;
    static constexpr unsigned int EF_DATA_VALUE_EFID = 0x5000;
    static constexpr unsigned int EF_DATA_ATTRIBUTE_EFID = 0x5100;
    static constexpr unsigned int EF_CERTIFICAT_VALUE_EFID = 0x4000;
    static constexpr unsigned int EF_CERTIFICAT_ATTRIBUTE_EFID = 0x4100;
    static constexpr unsigned int EF_DES_VALUE_EFID = 0x2000;
    static constexpr unsigned int EF_DES_ATTRIBUTE_EFID = 0xA100;
    // Security-object references of the card.
    static constexpr unsigned char BSO_PIN_ID = 0x10;
    static constexpr unsigned char BSO_PUK_ID = 0x11;
    static constexpr unsigned char BSO_ADMIN_ID = 0x02;
    static constexpr unsigned char BSO_USERORADMIN_ID = 0x03;
    static constexpr unsigned char BSO_KEYADMIN_ID = 0x05;
    // Numbering of the logical card view.
    static constexpr unsigned int FIRST_EF_EFID = 1;
    static constexpr unsigned int FIRST_DF_EFID = 0x7001;
    // Index records and their files.
    static constexpr unsigned int DF_ENTRYSIZE = 14;
    static constexpr unsigned int EF_ENTRYSIZE = 20;
    // The minidriver files of the catalogue.
    static const char* const EF_CARD_ID_NAME;
    static const char* const EF_CARD_CF_NAME;
    static const char* const EF_CARD_CMAPFILE_NAME;
    // Token-information record: the label, then the flags big-endian.
    static constexpr unsigned int TOKEN_INFO_RECORD_SIZE = 36;

    explicit CParvisClassicPersonalisationDesc(ICardModuleBase* module);
    ~CParvisClassicPersonalisationDesc() override;

    unsigned int goFromDefaultDFToVELKADF() override;
    unsigned int goFromMFToDefaultDF() override;
    unsigned int goFromVELKADFToDefaultDF() override;
    unsigned int getPINID() override;
    unsigned int getPUKID() override;
    unsigned int initialize(ICardModuleBase* module, OBJINITIALIZE mode) override;
    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    CCertificate* createCertificate() override;
    unsigned int unlockPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                           unsigned int newPinLength, unsigned int mode) override;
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
    unsigned int readCacheID(unsigned char** cacheId) override;
    unsigned int readDirectoryIndex() override;
    unsigned int readFileIndex(const char* directory) override;
    unsigned int readContainerIndex(short mode) override;
    unsigned int readObjectsIndex() override;

    // Index-file upkeep of the file interface: the record of a file in the
    // eflist selected last (selectEfList), of a directory in the dflist.
    unsigned int updateEFEntry(CFile* file, short add, short update);
    unsigned int updateDFEntry(CApplication* directory, short add);
    // A file's access condition from its directory's.
    static unsigned int buildFileAC(unsigned int directoryAccess);

    virtual unsigned int getContainerListEFID();
    virtual unsigned int getPublicObjectListEFID();
    virtual unsigned int getPrivateObjectListEFID();
    // Hands each 4-byte object index entry to the object factory.
    virtual unsigned int createCacheData(unsigned char* data, unsigned int length, short fromPublicList);
    // The container list, from the card-data store or the card; *data holds
    // length bytes of room.
    virtual unsigned int readContainerListFile(unsigned char** data, unsigned int& length);

    // Container record of EF 8001.
    static constexpr unsigned int CONTAINER_RECORD_SIZE = 101;
    static constexpr unsigned int CONTAINER_NAME_LENGTH_OFFSET = 20;
    static constexpr unsigned int CONTAINER_NAME_OFFSET = 21;
    static constexpr unsigned int CONTAINER_NAME_SIZE = 80;
    static constexpr unsigned int MAX_CONTAINERS = 10;
    static constexpr unsigned int OBJECT_ENTRY_SIZE = 4;

    // Set by every write of the container list, cleared when the virtual
    // cmapfile is read or written.
    bool isContainerListChanged() const { return m_containerListChanged; }
    void setContainerListChanged(bool changed) { m_containerListChanged = changed; }

private:
    // A command judged by the module, under its secure messaging when it
    // is on (secured) or in clear.
    unsigned int sendJudged(CAPDUCommand& command, bool secured);
    // EF 8007 of the current DF, its size kept for updateEFEntry.
    unsigned int selectEfList();
    unsigned int sendCreate(const CString& parameters);
    // The cmapfile's entries into the container records; a certificate
    // file into its certificate's EFs and the lists.
    unsigned int writeMapEntries(const unsigned char* data, unsigned int length);
    unsigned int writeCertificateFile(CFile* file, const unsigned char* data, unsigned int length);
    CParvisClassicCardModule* parvis() const;
    unsigned int m_efListSize = 0;
    // Adds or removes the object's 4-byte entry in an object list.
    unsigned int updateList(unsigned int fid, CCardObject* object, short add);
    // The 101-byte record of a container, or a free one.
    void containerRecord(CKeyContainer* container, short keep, unsigned char* record);
    // A certificate of a container record and, when the view has "mscp",
    // its virtual file there.
    void attachCertificate(CKeyContainer* container, unsigned int index, unsigned int efid, bool exchange);
    // The minidriver files and the index files of both views.
    void addCatalogue();

    // Key creation (CParvisClassicPersonalisationDescKeys.cpp).
    // The record EF the card writes the generated public key into, tried
    // once more after the user PIN is verified again or a leftover removed.
    unsigned int createGenerationEF(CKeyContainer* container, CParvisClassicRSAPublicKey* publicKey,
                                    CParvisClassicRSAPrivateKey* privateKey, unsigned int bits);
    // Modulus and exponent of the generated pair, onto both keys.
    unsigned int readGeneratedComponents(CParvisClassicRSAPublicKey* publicKey,
                                         CParvisClassicRSAPrivateKey* privateKey, unsigned int bits);
    unsigned int importPair(CKeyContainer* container, CKeyPair* pair, std::vector<unsigned int>& takenSlots);
    // After a creation answered 0x50: deletes those of the pair's EFs that
    // exist on the card, and the private key's security objects, unless an
    // object of the view or of the lists (or another key of the container)
    // uses one; then 0, else 0x50 and nothing deleted.
    unsigned int mendCollision(CKeyContainer* container, CCardObject* publicKey, CCardObject* privateKey);
    bool isIdentifierInUse(unsigned int fid, CKeyContainer* container, CCardObject* publicKey,
                           CCardObject* privateKey, const std::vector<unsigned int>& listed);
    // The identifiers the object lists EF 8002 and EF 8003 name.
    unsigned int readListedIdentifiers(std::vector<unsigned int>& listed);

    bool m_containerListChanged = false;
    // Certificates of virtual files not written yet: the view takes them
    // once they are on the card.
    std::vector<CCertificate*> m_pendingCertificates;
};

#endif
