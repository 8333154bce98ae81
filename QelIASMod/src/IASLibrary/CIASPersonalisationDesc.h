#ifndef VELKA_CIASPERSONALISATIONDESC_H
#define VELKA_CIASPERSONALISATIONDESC_H

#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CString.h"
#include "Toolbox/CharArray.h"

class CCryptoObject;
class CIASCardModule;

// The layout profile of IAS-ECC cards: the two PKCS#15 applications (the
// default one and the qualified-signature one), the PIN status query,
// unblocking and devalidation over the card's PIN objects. Reading the
// PKCS#15 structure itself is the PKCS#15 base's work.
class CIASPersonalisationDesc : public IP15PersonalisationDesc
{
public:
    static const char* const AID_ADF_VELKA; // "E828BD080FF25057512056656C6B61"
    static const unsigned int FIRST_DF_EFID = 0x3F00;
    static const char* const DCOD2_EFID; // "7106"
    static const unsigned int EF_ATR_EFID = 0x2F01;
    static const unsigned int EF_SN_ICC_EFID = 0xD003;
    static const unsigned int EF_ID_EFID = 0xD001;
    static const unsigned int EF_AD_EFID = 0xD002;
    static const unsigned int kMainDataBufferSize = 4096;
    static const unsigned int kCacheIdSize = 8;

    explicit CIASPersonalisationDesc(ICardModuleBase* module);
    ~CIASPersonalisationDesc() override;

    unsigned int goFromMFToDefaultDF() override;
    // Kind 1: the signature PIN; anything else the user PIN. The card's
    // access rule for RESET RETRY COUNTER decides: the unblock code is not sent.
    unsigned int unlockPin(PinHolder* unblockCode, unsigned int unblockLength, PinHolder* newPin,
                           unsigned int newLength, unsigned int kind) override;
    unsigned int devalidatePin(const wchar_t* pinName) override;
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
    unsigned int initializePin(const wchar_t* pinName, PinHolder* pin, unsigned int length) override;
    unsigned int readContainerIndex(short mode) override;
    unsigned int readObjectsIndex() override;
    CString getAdfAid(unsigned int adfType) override;
    bool initDefaultWorkingLocation(QEL_DirRecord_s* record, bool useDdoAid) override;
    bool initQualifiedSignatureLocation(QEL_DirRecord_s* record) override;
    CP15ObjectFactory* getP15ObjectFactory() override;
    void manageSpecificSerialNumber() override;
    unsigned int _resizeFile(unsigned int fileId, unsigned short size) override;
    unsigned int selectFile(unsigned int fileId, CBuffer& fcp) override;

    unsigned int specificStatusWordManagement(unsigned int status) override;
    short contentMustBeSkipped(CString fid) override;
    CString getDefaultAdfName() override;
    CString getQualifiedAdfName() override;
    unsigned int _readAdditionalMainData() override;
    // The card-side cache identifier: 8 bytes in the cache file of the
    // default application, made at random when the file is missing.
    unsigned int readCacheID(unsigned char** cacheId) override;
    unsigned int updateCacheID(unsigned char* cacheId) override;
    virtual unsigned int readTokenInfoQualified(CK_TOKEN_INFO* info);

    // Single main-data files, each read whole.
    unsigned int _readMainEfATRContent();
    unsigned int _readMainEfSNContent();
    unsigned int _readMainEfIdContent();
    unsigned int _readMainEfAdContent();

    // Key containers, object files and token cleaning
    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    CCertificate* createCertificate() override;
    // The keys of the pair when given, else the container's.
    unsigned int createContainerKeyGen(CKeyContainer* container, short smartCardLogon,
                                       CKeyPair* keyPair) override;
    // Key specification 1 or 2: RSA, anything else EC.
    unsigned int createContainerKeyImport(unsigned int keySpec, CKeyContainer* container,
                                          short smartCardLogon) override;
    // Rewrites the directory file of the object's class with the object put
    // in (added) or left out, FF-padded, growing the file when needed.
    unsigned int UpdateP15ObjectFileDesc(CCryptoObject* object, bool added);
    // Empties the application but for the minidriver files and the PINs.
    unsigned int cleanToken(PinHolder* soPin, unsigned int length) override;
    // Deletes every key and file of the application, existing or not.
    unsigned int initToken();

    // Where the applications are selected (AID or path as hex text).
    void setDefaultLocation(const CString& location) { m_defaultAdfAid = location; }
    void setQualifiedLocation(const CString& location) { m_qualifiedAdfAid = location; }
    CString getDefaultTokenInfoLocation() const { return m_ciaInfoAdfAid; }
    CString getQualifiedTokenInfoLocation() const { return m_qualifiedAdfAid2; }

protected:
    CIASCardModule* getIasModule() const;

private:
    unsigned int readMainFile(unsigned int fileId, CharArray& content);
    // The ODF path, else the CIA-information path, else the AID, else
    // empty; false when ODF and CIA-information paths differ.
    static bool locationOf(const QEL_DirRecord_s& record, CString& location);
};

#endif
