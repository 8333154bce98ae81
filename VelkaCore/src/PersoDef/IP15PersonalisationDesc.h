#ifndef VELKA_IP15PERSONALISATIONDESC_H
#define VELKA_IP15PERSONALISATIONDESC_H

#include "Objects/ObjectTypes.h"
#include "P15Objects/CDirRecordList.h"
#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/CString.h"
#include "Toolbox/Win32Status.h"

#include <vector>

class CBuffer;
class CharArray;
struct AccessControlRuleWrapperList;
class CCardData;
class CCertificate;
class CP15AuthenticationPwdObject;
class CP15ObjectFactory;
struct _MECHANISM_INFO;
struct AuthenticationObjectPwd;
struct CIAInfo;
struct CertificateObjectX509;
struct CertificateObjectX509Attribute;
struct DataContainerObjectDO;
struct GenericSecretKey;
struct ODContent;
struct Path;
struct PrivateKeyObjectEC;
struct PrivateKeyObjectRSA;
struct PublicKeyObjectEC;
struct PublicKeyObjectRSA;

// Layout profile of PKCS#15 cards. EF.DIR names the applications: the
// default one and, when the card has one, the qualified-signature one.
// Each application's EF.OD points to its object directory files, whose
// records become the card objects of the logical view; key containers are
// kept as "CSP" data objects. EF.CIAInfo gives the token information and
// the card's mechanisms. A card module's profile derives from this class
// and says where its applications are (the two location operations).
//
// An object that reaches the card is also recorded in, or dropped from,
// the profile's object directory.
class IP15PersonalisationDesc : public IPersonalisationDesc
{
public:
    static constexpr unsigned int FIRST_CONTAINER_EFID = 0xF000;
    static constexpr unsigned int KSP_EFID = 0xFF00;
    // Buffers the directory files are read into.
    static constexpr unsigned int kDirectoryBufferSize = 4096;
    static constexpr unsigned int kObjectFileBufferSize = 65535;

    explicit IP15PersonalisationDesc(ICardModuleBase* module);
    ~IP15PersonalisationDesc() override;

    static unsigned int _getEFDirID() { return 0x2F00; }
    static unsigned int _getEFODId() { return 0x5031; }
    static unsigned int _getCIAInfoID() { return 0x5032; }
    unsigned int _getAODID();

    // Reading the card.
    unsigned int initialize(ICardModuleBase* module, OBJINITIALIZE mode) override;
    unsigned int listCspContainers(OBJINITIALIZE mode) override;
    // Reads the card's PKCS#15 structure into the logical card view.
    unsigned int listObjects(OBJINITIALIZE mode) override;
    unsigned int readContainerIndex(short mode) override;
    unsigned int readObjectsIndex() override;
    bool readPinPolicy() override;

    // Where the subclass's applications are. The default bodies accept no
    // record; a card module's profile supplies them.
    // Given the EF.DIR record of the default application: fill the default
    // application's reference and that of the EF.CIAInfo application.
    virtual bool initDefaultWorkingLocation(QEL_DirRecord_s* record, bool reserved);
    // The location a record's DDO gives: its ODF path, else its CIAInfo
    // path, as hexadecimal text; empty when it gives neither. False when the
    // two paths differ, since one location serves both files.
    static bool ddoLocation(const QEL_DirRecord_s& record, CString& location);
    // Given the qualified-signature application's record: fill its two
    // references and set the qualified-application flag.
    virtual bool initQualifiedSignatureLocation(QEL_DirRecord_s* record);
    virtual unsigned int _readAdditionalMainData();
    virtual unsigned int specificStatusWordManagement(unsigned int status);
    virtual short contentMustBeSkipped(CString name);
    // Labels of the applications in EF.DIR; empty here.
    virtual CString getDefaultAdfName();
    virtual CString getQualifiedAdfName();
    // The qualified application's reference for type 2, else the default one's.
    virtual CString getAdfAid(unsigned int adfType);
    virtual void setAdfQualifiedSelected(bool selected);
    virtual bool isAdfQualifiedSelected();
    // The module's PKCS#15 factory (secret keys of the SKDF): by default the
    // module's object factory when it is one.
    virtual CP15ObjectFactory* getP15ObjectFactory();
    // Called once the token information is read, for a module that sets
    // the serial number its own way.
    virtual void manageSpecificSerialNumber();

    // Finds the cache file "CARDCF" in the file-system description.
    virtual void initializeCacheFileManagement();

    unsigned int _readAndParseAndAnalyzeEFDir(bool read);
    unsigned int _readAndParseEFDir();
    unsigned int parseEFDir(unsigned char* bytes, unsigned int length);
    bool initMainAdf();
    bool initQualifiedSignatureAdf();
    unsigned int _readObjects();
    unsigned int parseEFOD(unsigned char* bytes, unsigned int length);
    unsigned int parseAndStoreEFODContent(ODContent* content);

    // One per directory kind: the file a path of EF.OD names, read and
    // stored. Other references are skipped (0).
    unsigned int parseAndStoreCertificatePathOrObjects(Path* path);
    unsigned int parseAndStorePublicKeyPathOrObjects(Path* path);
    unsigned int parseAndStorePrivateKeyPathOrObjects(Path* path);
    unsigned int parseAndStoreSecretKeyPathOrObjects(Path* path);
    unsigned int parseAndStoreDataContainerObjectPathOrObjects(Path* path);
    unsigned int parseAndStoreAuthenticationObjectPathOrObjects(Path* path);
    // The records of one directory file, decoded and added to the view.
    unsigned int parseAndStoreCertificateChoice(unsigned char* bytes, unsigned int length);
    unsigned int parseAndStorePublicKeyChoice(unsigned char* bytes, unsigned int length);
    unsigned int parseAndStorePrivateKeyChoice(unsigned char* bytes, unsigned int length);
    unsigned int parseAndStoreSecretKeyChoice(unsigned char* bytes, unsigned int length);
    unsigned int parseAndStoreDataContainerObjectChoice(unsigned char* bytes, unsigned int length);
    unsigned int parseAndStoreAuthenticationObjectChoice(unsigned char* bytes, unsigned int length);
    unsigned int storeX509Certificate(CertificateObjectX509* record);
    unsigned int storeAttributeCertificate(CertificateObjectX509Attribute* record);
    unsigned int storeRSAPublicKey(PublicKeyObjectRSA* record);
    unsigned int storeECPublicKey(PublicKeyObjectEC* record);
    unsigned int storeRSAPrivateKey(PrivateKeyObjectRSA* record);
    unsigned int storeECPrivateKey(PrivateKeyObjectEC* record);
    unsigned int storeGenericSecretKey(GenericSecretKey* record);
    unsigned int storeOpaqueDO(DataContainerObjectDO* record);
    unsigned int parseAndStoreAuthenticationObjectPwd(AuthenticationObjectPwd* record);
    void matchContainerWithKeyAndCertificate();
    void setP11PubExpoAndModulusForLonelyPublicKey();
    static void extractPathAndEfid(CBuffer& path, CString& directory, CString& efid);
    // The length of a directory file's records, without the padding (00 or
    // FF) after them.
    static unsigned int recordsLength(const unsigned char* bytes, unsigned int length);
    unsigned int selectAndReadFile(CString path, unsigned char** buffer, unsigned int* length);

    // PIN blocks and PIN objects.
    // The PIN block of the PIN by the descriptor's type and padding.
    virtual unsigned int formatPinBlock(PinHolder* pin, unsigned int length, CBuffer& block,
                                        CP15AuthenticationPwdObject* descriptor);
    unsigned int formatPinBlockAccordingToPwdType(PinHolder* pin, unsigned int length, CBuffer& block,
                                                  CP15AuthenticationPwdObject* descriptor);
    // True when every character is allowed for the password type.
    virtual bool validatePinValue(CP15AuthenticationPwdObject* descriptor, PinHolder* pin,
                                  unsigned int length);
    // The PIN descriptor of the first credential (class 16) of the view
    // whose authId octet is the given one, or null.
    virtual CP15AuthenticationPwdObject* getAuthenticationPwdObject(unsigned char authId);
    // The PIN descriptor of the first credential serving the role ("user",
    // "admin", "signature", "signature_puk"), or null; the second form also
    // gives the credential.
    virtual CP15AuthenticationPwdObject* getAuthenticationPwdObject(const wchar_t* name);
    virtual CP15AuthenticationPwdObject* getAuthenticationPwdObject(const wchar_t* name,
                                                                    CCryptoObject** object);
    static const wchar_t* convertKeySpecToUserKind(unsigned int keySpec);
    // The rules of a file object's entry: read, update and delete, each
    // under the user PIN (guarded) or always. A guarded object on a card
    // without a user PIN gets none rather than weaker ones.
    void fillFileObjectRules(AccessControlRuleWrapperList& rules, bool guarded);
    unsigned int getPINID() override;
    unsigned int getPUKID() override;
    // The signature PIN's reference, else the user PIN's; sets the flag.
    unsigned int GetPinSignatureId();
    void setPinAttribute(CP15AuthenticationPwdObject* pin, CK_TOKEN_INFO* info);
    void setPinInitizialize(CK_TOKEN_INFO* info);
    static char stl_toupper(char c);

    // Token information and mechanisms.
    unsigned int readTokenInfo(CK_TOKEN_INFO* info) override;
    unsigned int _readCIAInfo(CK_TOKEN_INFO* info);
    unsigned int parseTokenInfo(unsigned char* bytes, unsigned int length, CK_TOKEN_INFO* info);
    void convertP15CIAInfoToP11InfoToken(CIAInfo* ciaInfo, CK_TOKEN_INFO* info);
    void initSizeSupportedAlgortihms();
    virtual unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count);
    virtual unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info);

    // Writing directory files.
    static constexpr unsigned int kImageSize = 5000;
    // Appends to content the records of the view's token objects of that
    // class in the object's application, with the object put in (add 1, in
    // its place or at the end) or left out (add 0).
    unsigned int NewGetEFListContent(CBuffer& content, unsigned long objectClass, CCryptoObject* object,
                                     short add);
    // With a non-zero flag, marks every PIN of the AODF initialised and
    // rewrites the file when one changed.
    unsigned int updateAod(short markInitialized);
    // EF.CIAInfo with the token's label and a new update time.
    unsigned int updateCiaInfo(CK_TOKEN_INFO* info);
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin, unsigned int length) override;
    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    unsigned int deleteContainer(CKeyContainer* container, short remove) override;
    unsigned int updateObjectContainerList(CKeyContainer* container, short add,
                                           short smartCardLogon) override;
    unsigned int updateObjectPrivateList(CCardObject* object, short add) override;
    unsigned int updateObjectPublicList(CCardObject* object, short add) override;
    // The last byte of the largest CKA_ID of the view's keys and
    // certificates, plus one (modulo 256).
    virtual unsigned char getNextIdIndex();
    bool canCreateObject(CCryptoObject* object) override;
    // Resizes a card file; the PKCS#15 card module's profile supplies it.
    virtual unsigned int _resizeFile(unsigned int fileId, unsigned short size);
    // SELECT by identifier giving the card's answer (the FCP); the PKCS#15
    // card module's profile supplies it.
    virtual unsigned int selectFile(unsigned int fileId, CBuffer& fcp);

    // The minidriver cache file "CARDCF": its 8 identifier bytes.
    bool readCacheCF(unsigned char** cacheId);
    // Bumps both change counters, gives the new identifier and writes back.
    bool updateCacheCF(unsigned char* cacheId);
    // Reduces the file-system description to the minidriver's base files
    // and gives their contents and selection answers.
    virtual unsigned int getMinidriverContent(CBuffer& description, CBuffer& cardId, CBuffer& cardApps,
                                              CBuffer& cardIdFcp, CBuffer& cardCfFcp, CBuffer& cardAppsFcp,
                                              short& built);
    bool isCacheFileKnown() const { return m_cacheFileKnown != 0; }
    unsigned int getCacheFileEfid() const { return m_cacheFileEfid; }

    // Objects reaching the card.
    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    // Sets a new PIN, unblocking it: kind 0 the user PIN, 1 the signature PIN.
    unsigned int unlockPin(PinHolder* unblockCode, unsigned int unblockLength, PinHolder* newPin,
                           unsigned int newLength, unsigned int kind) override;
    unsigned int initializePin(const wchar_t* name, PinHolder* pin, unsigned int length) override;
    unsigned int cleanToken(PinHolder* soPin, unsigned int length) override;

    // Accessors.
    CString getDCODEfid() const { return m_dodfEfid; }
    CString getCDEfid() const { return m_cdfEfid; }
    CString getPrKDEfid() const { return m_prkdfEfid; }
    CString getPuKDEfid() const { return m_pukdfEfid; }
    CString getAODEfid() const { return m_aodfEfid; }
    CString getSKDEfid() const { return m_skdfEfid; }
    void setDCODEfid(const CString& efid) { m_dodfEfid = efid; }
    void setCDEfid(const CString& efid) { m_cdfEfid = efid; }
    void setPrKDEfid(const CString& efid) { m_prkdfEfid = efid; }
    void setPuKDEfid(const CString& efid) { m_pukdfEfid = efid; }
    void setAODEfid(const CString& efid) { m_aodfEfid = efid; }
    void setSKDEfid(const CString& efid) { m_skdfEfid = efid; }
    // The directory file of a PKCS#11 object class; empty for other classes.
    CString getP15ObjectFileEfid(unsigned long objectClass);
    unsigned int getP15ObjectFileEfidAsDWORD(unsigned long objectClass);
    CString getDefaultAdfAid() const { return m_defaultAdfAid; }
    CString getCurrentAdfAid() const { return m_currentAdfAid; }
    unsigned int getCurrentAdfType() const { return m_currentAdfType; }
    CDirRecordList& getDirRecords() { return m_dirRecords; }
    unsigned char getSignaturePinReference() const { return m_signPinId; }
    short isSignaturePinSeparate() const { return m_isSignPin; }
    bool hasQualifiedAdf() const { return m_qualifiedAdf != 0; }
    const _MECHANISM_INFO* getMechanisms() const { return m_mechanisms; }
    unsigned int getMechanismCount() const { return m_mechanismCount; }

protected:
    // Selects the application by its reference; on failure the MF and one
    // more try.
    unsigned int reselectAdf(const CString& reference);
    // Reads a whole directory file by its identifier text into bytes.
    unsigned int readObjectFile(const CString& efid, bool defaultApplication, CharArray& bytes);
    // The directory file an EF.OD path names, read and its identifier kept
    // in stored (AODF: always, others: in the default application only);
    // read is false for a path that names no file.
    unsigned int readPathFile(Path* path, bool aodf, CString& stored, CharArray& bytes, bool& read);
    // Marks a made object and adds it to the view (credentials apart).
    void addToView(CCryptoObject* object, bool credential);
    CCryptoObject* newObject(unsigned int objectClass, unsigned int subtype, bool withSubtype);
    void setMechanisms(_MECHANISM_INFO* table, unsigned int count);
    // Selects the default application; the MF route when its reference fails.
    unsigned int selectDefaultAdf();
    // A file of the current DF (or the card cache) into buffer, cut to
    // kDirectoryBufferSize bytes; length is what it holds.
    unsigned int readDirectoryFile(unsigned int fileId, CharArray& buffer, unsigned int& length);
    // Writes the DER element from an FF-filled image into the file: from
    // the content octets (skipHeader) or from the tag, up to the file's
    // size, resizing a shorter file first.
    unsigned int writeImage(unsigned int fileId, const std::vector<unsigned char>& encoding, bool skipHeader);
    // The "CSP" data object of the container, or null.
    CCardData* findContainerObject(CKeyContainer* container);

    CString m_dodfEfid;
    CString m_cdfEfid;
    CString m_prkdfEfid;
    CString m_pukdfEfid;
    CString m_aodfEfid;
    CString m_skdfEfid;
    _MECHANISM_INFO* m_mechanisms;
    unsigned int m_mechanismCount;
    CDirRecordList m_dirRecords;
    unsigned char m_signPinId;
    short m_isSignPin;
    CString m_defaultAdfAid;
    CString m_ciaInfoAdfAid;
    CString m_qualifiedAdfAid;
    CString m_qualifiedAdfAid2;
    short m_qualifiedAdf;
    bool m_adfQualifiedSelected = false;
    unsigned int m_currentAdfType;
    CString m_currentAdfAid;
    short m_cacheFileKnown;
    unsigned int m_cacheFileEfid;
    unsigned char m_efDirRead;
};

#endif
