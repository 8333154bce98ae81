#ifndef VELKA_PIVCARDMODULE_H
#define VELKA_PIVCARDMODULE_H

#include "CDialogGetOnePin.h"
#include "ICardModule.h"
#include "PIVLibrary/AccessCondition.h"
#include "PIVLibrary/ChvManagementInfo.h"
#include "PIVLibrary/PIVAlgorithm.h"
#include "PIVLibrary/PIVCmdBuilder.h"
#include "PIVLibrary/PIVObjectFactory.h"
#include "PIVProfileChoice.h"
#include "Toolbox/CBuffer.h"

#include <vector>

class CCryptoObject;
class CKey;
class COpacityReaderAdapter;
class PIVDataModel;
class PIVPersonalisationDesc;
class PinHolder;

// The card module of NIST SP 800-73 PIV cards and the maker's PIV applets.
// The card link runs through an Opacity reader adapter; secure messaging is
// switched on once the profile is chosen, under PIVSecureMessagingRule.
class PIVCardModule : public ICardModule
{
public:
    static const char* const DEFAULT_APPLET_AID;

    PIVCardModule();
    ~PIVCardModule() override;

    const char* getDLLModuleName() override;
    const char* getCardName() override;
    void setReader(IReader* reader) override;
    unsigned int instanciatePersoDesc() override;
    CObjectFactory* getObjectFactory() override;
    CISOCmdBuilder* getApduBuilder() override;
    unsigned int reInitCardStatus() override;
    unsigned int _selectApplication() override;
    unsigned int _getVersion(unsigned char& major, unsigned char& minor) override;

    // Operations of the PIN, card-operation and token-information parts of
    // the module; they answer ERROR_NOT_SUPPORTED until those are built.
    unsigned int authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int length,
                                 unsigned int* tries) override;
    unsigned int getChallenge(PinHolder* challenge, unsigned int* length) override;
    unsigned int authenticateChallenge(PinHolder* response, unsigned int length,
                                       unsigned int* tries) override;
    unsigned int changeAuthenticator(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                     PinHolder* newPin, unsigned int newLength, unsigned int retries,
                                     unsigned int flags, unsigned int* tries) override;
    unsigned int unblockPin(const wchar_t* name, PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                            unsigned int newLength, unsigned int retries, unsigned int flags) override;
    unsigned int getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info) override;
    unsigned int queryKeySizes(unsigned int keySpec, QEL_CARD_KEY_SIZES* sizes) override;
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override;
    CString buildCreateDFParameter(CString name, unsigned int size,
                                   QEL_CARD_DIRECTORY_ACCESS_CONDITION access) override;
    CString buildCreateDFParameter(unsigned int fid, unsigned int size, CString access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   QEL_CARD_FILE_ACCESS_CONDITION access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   CString access) override;
    using ICardModule::_selectFile;
    unsigned int _selectFile(unsigned int fid, unsigned int& size) override;
    unsigned int _sign(unsigned char* data, unsigned int length, unsigned char** signature,
                       unsigned int* signatureLength) override;
    unsigned int _rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                              unsigned int* outputLength) override;
    unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count) override;
    unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info) override;

    // Token information, data objects, discovery objects and cleaning.
    unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode) override;
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* pin, unsigned int pinLength) override;
    unsigned int cleanToken(PinHolder* adminPin, unsigned int length) override;
    using ICardModule::_selectDF;
    unsigned int _selectDF(CString fid) override;
    bool cleanWinscardCache() override;
    short useSpecificCreationCondition(CCryptoObject* object) override;

    // PIV additions.
    virtual unsigned int readDataObject(unsigned int tag, CBuffer& out);
    virtual unsigned int readDiscoverObject();
    virtual short isNPIVP();
    virtual short isSPE();
    virtual short isWriteProtected();
    virtual short isContactLess();
    virtual int getAppletVersion();
    // Through the card cache; on a miss READ BINARY with the identifier's low byte as P1.
    virtual unsigned int readFileObject(unsigned int id, CBuffer& out);
    using ICardModule::_readFile;
    // Only virtual files of the view can be read.
    virtual unsigned int _readFile(const char* directory, char* file, unsigned char** buffer,
                                   unsigned int* length, short virtualFlag);
    virtual unsigned int getSizeFromFCI(CBuffer& fci);
    virtual unsigned int getAccFromFCI(CBuffer& fci);
    virtual unsigned char getFileAcc(unsigned int fid);
    virtual CString _convertGenericFileAcToSpecificAc(QEL_CARD_FILE_ACCESS_CONDITION access);
    virtual CString _convertGenericDirAcToSpecificAc(QEL_CARD_DIRECTORY_ACCESS_CONDITION access);
    virtual CString _convertGenericAcToSpecificAc(unsigned int access);
    // Key history object (5FC10C): keys with on-card and off-card certificates, and their URL.
    virtual unsigned int readKeyHistoryObject(int& onCardCertificates, int& offCardCertificates,
                                              CString& url);
    // The token's serial number, from the CHUID's GUID or from object CF.
    virtual unsigned int readCHUID();
    virtual unsigned int readCardUID();
    virtual unsigned int readTagCf();
    // Refill the profile's lists from 3FF7 and 3FF6.
    virtual unsigned int readKeyContainerDiscovery();
    virtual unsigned int readContainerDiscovery();
    virtual unsigned int getTagFromContainerID(int containerId);
    virtual unsigned int getTagFromKeyContainerID(int containerId);
    // The PIV key reference of a key object; may give it its CKA_ID.
    virtual unsigned char findKeyID(CKey* key);
    // Makes caches of the card's contents kept by other middleware stale.
    virtual unsigned int removeCacheMinidriver();
    virtual void refreshMSCache();

    // Card operations for the key objects (GENERAL AUTHENTICATE and the
    // card-side symmetric operations). Output pointers of _sign and
    // _rsadecipher carry the address of the caller's buffer, as the key
    // block hooks do; the length is its capacity on entry, 0 for none.
    short isRSAPSSSupported() override;
    virtual unsigned int getChallenge(unsigned char p1, unsigned char p2, PinHolder* challenge,
                                      unsigned int* length);
    virtual unsigned int _initsign(unsigned char keyReference, PIVSignatureAlgorithm algorithm);
    virtual unsigned int _derive(unsigned char keyReference, unsigned char algorithm, unsigned char* point,
                                 unsigned int pointLength, unsigned char* output, unsigned int* outputLength);
    virtual unsigned int _initdecipher(unsigned char keyReference, AlgoId algorithm, unsigned char* unused);
    virtual unsigned int _DESCBCEncipher(const CBuffer& input, CBuffer& output);
    virtual unsigned int _DESCBCDecipher(const CBuffer& input, CBuffer& output);
    virtual unsigned int _ComputeSignatureDESCBC(const CBuffer& input, CBuffer& output);
    virtual unsigned int _SymmetricCBCDecipher(unsigned char p1, unsigned char p2, const CBuffer& input,
                                               CBuffer& output);
    virtual unsigned int _SymmetricCBCEncipher(unsigned char p1, unsigned char p2, const CBuffer& input,
                                               CBuffer& output);
    // The key objects set the condition of the key about to be used.
    void setKeyAccessCondition(AccessCondition condition) { m_keyAccessCondition = condition; }
    AccessCondition getKeyAccessCondition() const { return m_keyAccessCondition; }

    struct MechanismRow
    {
        unsigned long type;
        unsigned long minKeySize;
        unsigned long maxKeySize;
        unsigned long flags;
    };
    static const unsigned int SUPPORTED_MECHANISM_COUNT = 51;
    static const MechanismRow cSupportedMechanisms[SUPPORTED_MECHANISM_COUNT];

    // PINs, PUK and access conditions.
    unsigned int logout() override;
    unsigned int initializePin(const wchar_t* name, PinHolder* pin, unsigned int length) override;
    short isBioSupported() override;
    unsigned int getPinMaxLength() override;
    unsigned int getPinMinLength() override;
    virtual short useLocalPIN();
    virtual int getDefaultPin();
    virtual bool AcrAllowCardApplicationPIN();
    virtual bool AcrAllowGlobalPIN();
    virtual bool AcrAllowOCC();
    virtual bool isPairingCodeRequired();
    virtual PinPolicy getPIVPinPolicy();
    virtual unsigned int getPinCoding();
    virtual PinPolicy getSoPinPolicy();
    virtual unsigned int getSoPinMinLength();
    virtual unsigned int getSoPinMaxLength();
    virtual unsigned int getSoPinCoding();
    virtual unsigned char getPINReferenceID(bool user);
    virtual unsigned char getPINReferenceID(bool user, SPECIFIC_PIN_TYPE type);
    // The card's references of the user PIN (80 application, 00 global)
    // and of the PUK (81 on NPIVP cards, else 82 or 02); the layout
    // profile answers with these.
    unsigned char getPINID();
    unsigned char getPUKID();
    // count bytes of FF with the PIN written in as the policy codes it, and
    // 1; without a PIN count zero bytes and 0.
    virtual int encodePin(const unsigned char* pin, unsigned int length, unsigned int count, CBuffer& out,
                          PinPolicy policy);
    virtual unsigned int getPinTryLeft(SPECIFIC_PIN_TYPE type);
    virtual AccessCondition getCurACVerified();
    virtual void setCurAccessCondition(AccessCondition ac);
    virtual unsigned int checkAC(AccessCondition ac);
    virtual unsigned int popPin(AUTH_TYPE type);
    virtual bool isBioAvailable();
    virtual unsigned int popBio();
    virtual bool getBiometricStatus();
    // RESET RETRY COUNTER of the application PIN: with the PUK (P1 00) or
    // after a PUK login (P1 02, no PUK); without a new PIN the PIN-pad
    // reader module collects it. kind 2 unblocks, 1 is refused, others do
    // nothing. The layout profile's unblock is this one.
    unsigned int unlockUserPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                               unsigned int newLength, unsigned int kind);
    const ChvManagementInfo& getChvInfo() const { return m_chvInfo; }
    void setChvInfo(const ChvManagementInfo& info) { m_chvInfo = info; }
    // The administrator PIN an NPIVP login or a PUK change left for a later
    // unblock; null when none is kept.
    const PinHolder* getStoredAdminPin() const { return m_storedAdminPin; }
    short isUserAuthenticated() const { return m_authenticated; }
    short isAdminAuthenticated() const { return m_adminAuthenticated; }

    // What the profile choice found; the profiles themselves come with the
    // layout part of the module.
    PIVProfileChoice::ProfileId getProfileId() const { return m_profileId; }
    int getProfileKind() const { return m_profileKind; }
    unsigned short getPinUsagePolicy() const { return m_pinUsagePolicy; }
    short isSmDisabled() const { return m_smDisabled; }
    short isSmWithContactCard() const { return m_smWithContactCard; }
    int getHttpTimeout() const { return m_httpTimeout; }
    short isDataDiscoveryEnabled() const { return m_dataDiscoveryEnabled; }
    short isOffCardCertEnabled() const { return m_offCardCertEnabled; }
    short isRetiredCertDiscoveryEnabled() const { return m_retiredCertDiscoveryEnabled; }
    short isSymmetricKeyDiscoveryEnabled() const { return m_symmetricKeyDiscoveryEnabled; }
    short isProtectedPathWithBiometry() const { return m_protectedPathWithBiometry; }

private:
    COpacityReaderAdapter* getOpacityAdapter();
    PIVPersonalisationDesc* getPIVProfile();
    const PIVDataModel& getDataModel();
    unsigned int readCachedObject(unsigned int id, const CAPDUCommand& onMiss, CBuffer& out);
    void setSerialNumber(const unsigned char* bytes);
    void applyTokenFlags();
    // GENERAL AUTHENTICATE with 7C { 82 00, tag input }; the status checked.
    unsigned int generalAuthenticate(unsigned char algorithm, unsigned char keyReference, unsigned int tag,
                                     const unsigned char* input, unsigned int length, CAPDUResponse& data);
    // The same, giving the value of 82 in the card's answer.
    unsigned int cardResponse(unsigned char algorithm, unsigned char keyReference, unsigned int tag,
                              const unsigned char* input, unsigned int length, unsigned char* output,
                              unsigned int* outputLength);
    unsigned int performSecurityOperation(unsigned char p1, unsigned char p2,
                                          const std::vector<unsigned char>& input, CBuffer& output);
    // The VERIFY of the user road, sent once more after a re-selection.
    unsigned int sendVerify(CAPDUCommand& command, CAPDUResponse& status);
    // isPinVerified, with one re-selection when the card lost its state.
    unsigned int askPinVerified(const wchar_t* name, bool endAndBegin);
    void forgetStoredAdminPin();
    // The pairing code of the virtual contact interface, asked until the
    // card takes it or the person gives up; secure messaging goes off again
    // when the card did not take it. Gives the first exchange's status.
    unsigned int pairWithCard();
    void keepStoredAdminPin(const unsigned char* bytes, unsigned int length);

    PIVCmdBuilder m_apduBuilder;
    PIVObjectFactory m_objectFactory;
    short m_protectedPathWithBiometry;
    short m_dataDiscoveryEnabled;
    short m_offCardCertEnabled;
    short m_retiredCertDiscoveryEnabled;
    short m_symmetricKeyDiscoveryEnabled;
    short m_smWithContactCard;
    int m_httpTimeout;
    unsigned short m_pinUsagePolicy;
    short m_discoveryRead;
    int m_appletVersion;
    int m_profileKind;
    PIVProfileChoice::ProfileId m_profileId;
    AccessCondition m_currentAccessCondition;
    // A user PIN the card just took: it grants the next key use that wants
    // a PIN for every use, and no other.
    bool m_freshUserVerify;
    AccessCondition m_keyAccessCondition;
    unsigned char m_gaKeyReference;
    unsigned char m_gaAlgorithm;
    ChvManagementInfo m_chvInfo;
    PinHolder* m_storedAdminPin;
};

#endif
