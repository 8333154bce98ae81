#ifndef VELKA_CSORVANV3PERSONALISATIONDESC_H
#define VELKA_CSORVANV3PERSONALISATIONDESC_H

#include "PersoDef/IP15PersonalisationDesc.h"

class CSorvanV3Module;

// The layout profile of Sorvan V3 cards. Reading the PKCS#15 structure is
// the PKCS#15 base's; this card's are where the application lives (DF 5015
// unless EF.DIR says otherwise), the object directory files grown with
// RESIZE and rewritten whole, key containers generated on the card or
// imported into its key store, the cache identifier in EF 9999, the PIN
// state query and the retry-counter reset. The logical-file operations,
// which the card has no use for, succeed without a command.
class CSorvanV3PersonalisationDesc : public IP15PersonalisationDesc
{
public:
    explicit CSorvanV3PersonalisationDesc(CSorvanV3Module* module);
    ~CSorvanV3PersonalisationDesc() override;

    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    CCertificate* createCertificate() override;
    // Kind 1: the signature PIN, else the user PIN. An unblocking PIN given
    // is verified as the administrator PIN before anything is reset.
    unsigned int unlockPin(PinHolder* unblockCode, unsigned int unblockLength, PinHolder* newPin,
                           unsigned int newLength, unsigned int kind) override;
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
    unsigned int createContainerKeyImport(unsigned int index, CKeyContainer* container,
                                          short smartCardLogon) override;
    unsigned int initializePin(const wchar_t* pinName, PinHolder* pin, unsigned int length) override;
    // The applet's MF, then the PKCS#15 application's DF.
    unsigned int goFromMFToDefaultDF() override;
    // The DF of the record's ODF or CIAInfo path, else 5015.
    bool initDefaultWorkingLocation(QEL_DirRecord_s* record, bool reserved) override;
    // The card has no separate qualified-signature application.
    bool initQualifiedSignatureLocation(QEL_DirRecord_s* record) override;
    CString getDefaultAdfName() override;
    // The 8 bytes of the card's cache counter file when it has one, else of
    // EF 9999 of the application (made with 8 random bytes when missing).
    unsigned int readCacheID(unsigned char** cacheId) override;
    unsigned int updateCacheID(unsigned char* cacheId) override;
    // The module's SELECT with its FCP and its RESIZE (the PKCS#15 layer's
    // rewrite of EF.CIAInfo and of the minidriver description use them).
    unsigned int selectFile(unsigned int fileId, CBuffer& fcp) override;
    unsigned int _resizeFile(unsigned int fileId, unsigned short size) override;
    // The card has no command that deletes its PKCS#15 objects: what must
    // stay is saved, INIT TOKEN erases the file system, and the MF and the
    // application are rebuilt from the copies with empty object
    // directories. Nothing is erased when the copies cannot all be taken.
    unsigned int cleanToken(PinHolder* soPin, unsigned int length) override;

    // The object's entry written (write) or removed in its directory file,
    // which grows to the new content and is filled with FF to its size.
    virtual unsigned int UpdateP15ObjectFileDesc(CCryptoObject* object, bool write);

    // Access conditions of a private and a public value EF (tag 86).
    static const char* const ACCESS_PRIVATE_EF; // "0081008100810081"
    static const char* const ACCESS_PUBLIC_EF;  // "0000000000000000"

private:
    CSorvanV3Module* m_module;
    // goFromMFToDefaultDF is under way: a DF selection answered 6A86 inside
    // it comes back here, and is then tried again once without a new round.
    bool m_enteringDefaultDf = false;
};

#endif
