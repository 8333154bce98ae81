#ifndef VELKA_CSORVANPERSONALISATIONDESC_H
#define VELKA_CSORVANPERSONALISATIONDESC_H

#include "PersoDef/IPersonalisationDesc.h"

#include <vector>

// What the Sorvan card layouts share: the PIN references, the catalogue of
// minidriver files, and the operations each layout fills in. Made only
// through a layout subclass.
class CCertificate;

class CSorvanPersonalisationDesc : public IPersonalisationDesc
{
public:
    // Files below the product DF.
    static constexpr unsigned int EFID_EF_TOKEN_INFO = 0x1000;
    static constexpr unsigned int EF_RESET_CODE_EFID = 0x2000;
    static constexpr unsigned int EF_KEY_ADM_EFID = 0x0009;
    static constexpr unsigned int EF_CONTAINER_LIST_EFID = 0x3000;
    static constexpr unsigned int EF_PUBLIC_OBJECT_LIST_EFID = 0x4000;
    static constexpr unsigned int EF_PRIVATE_OBJECT_LIST_EFID = 0x5000;
    static constexpr unsigned int DF_PUBLIC_OBJECT_EFID = 0x9001;
    static constexpr unsigned int DF_PRIVATE_OBJECT_EFID = 0x9002;
    static constexpr unsigned int DF_MSCP_EFID = 0x7000;
    // Numbering of the logical card view.
    static constexpr unsigned int FIRST_EF_EFID = 1;
    static constexpr unsigned int FIRST_DF_EFID = 0x7001;
    // The minidriver files of the catalogue.
    static const char* const EF_CARD_ID_NAME;
    static const char* const EF_CARD_CF_NAME;
    static const char* const _EF_CARD_APPS_NAME;
    static const char* const EF_CARD_CMAPFILE_NAME;
    static constexpr unsigned int EF_CARD_ID_EFID = 1;
    static constexpr unsigned int EF_CARD_CF_EFID = 2;
    static constexpr unsigned int EF_CARD_APPS_EFID = 3;
    static constexpr unsigned int EF_CARD_CMAPFILE_EFID = 1;
    // Token-information record: the label, then the flags big-endian.
    static constexpr unsigned int TOKEN_INFO_RECORD_SIZE = 36;
    // Container record: six value EFs, the name's length and the name.
    static constexpr unsigned int CONTAINER_RECORD_SIZE = 141;
    static constexpr unsigned int CONTAINER_NAME_LENGTH_OFFSET = 12;
    static constexpr unsigned int CONTAINER_NAME_OFFSET = 13;
    static constexpr unsigned int CONTAINER_NAME_SIZE = 128;
    // The object lists are cached under the product DF.
    static constexpr unsigned int LIST_CACHE_DIRECTORY = DF_VELKA_EFID;

    ~CSorvanPersonalisationDesc() override;

    unsigned int getPINID() override;
    unsigned int getPUKID() override;
    unsigned int initialize(ICardModuleBase* module, OBJINITIALIZE mode) override;
    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    CCertificate* createCertificate() override;
    // A new EF 0009 with the DES key (8, 16 or 24 bytes) and its check value.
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
    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    // Empties the container list and both object lists and deletes every
    // object EF of the two object DFs.
    unsigned int cleanToken(PinHolder* adminPin, unsigned int length) override;
    unsigned int initializePin(const wchar_t* pinName, PinHolder* pin, unsigned int length) override;
    // Writes, moves to the front (makeFirst) or deletes the container's record.
    unsigned int updateObjectContainerList(CKeyContainer* container, short keep, short makeFirst) override;
    unsigned int readObjectsIndex() override;
    // EF 9999 of the public object DF; made with fresh random bytes when
    // the card has none.
    unsigned int readCacheID(unsigned char** cacheId) override;
    unsigned int updateCacheID(unsigned char* cacheId) override;

    virtual unsigned int getAuthenticationKeyIndex();
    // 1 when VERIFY marks the PIN reference as specific.
    virtual unsigned int isSpecificPin();
    // Writes (keep) or clears the container's record of the card cmapfile.
    virtual unsigned int updateCMapFile(CKeyContainer* container, short keep);
    // Adds the objects of the 5-byte entries of an object list to the view.
    virtual unsigned int createCacheData(unsigned char* data, unsigned int length, short fromPublicList);

protected:
    explicit CSorvanPersonalisationDesc(ICardModuleBase* module);

    // The container's record; all key identifiers 0000 unless keep is set.
    static void containerRecord(CKeyContainer* container, short keep, unsigned char* record);
    // The number of the container's record in the current list EF, 0 for none.
    unsigned int findContainerRecord(CKeyContainer* container, unsigned int* number);

private:
    // The minidriver files and the index files of both views.
    void addCatalogue();

    // Certificates of minidriver files not yet written to the card: held
    // here until the view takes them, so none is lost.
    std::vector<CCertificate*> m_pendingCertificates;
};

#endif
