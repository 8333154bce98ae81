#ifndef VELKA_CSORVANV3PERSONALISATIONDESC_H
#define VELKA_CSORVANV3PERSONALISATIONDESC_H

#include "PersoDef/IP15PersonalisationDesc.h"

class CSorvanV3Module;

// The layout profile of Sorvan V3 cards. Reading the PKCS#15 structure is
// the PKCS#15 base's; the PIN state query and the retry-counter reset are
// this card's; the key-container operations answer that they are not
// available yet, and the logical-file operations, which the card has no
// use for, succeed without a command.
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

private:
    CSorvanV3Module* m_module;
};

#endif
