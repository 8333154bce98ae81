#ifndef VELKA_CPARVISCLASSICCARDMODULE_H
#define VELKA_CPARVISCLASSICCARDMODULE_H

#include "CParvisClassicCmdBuilder.h"
#include "CParvisClassicObjectFactory.h"
#include "ICardModule.h"

class CFCIParser;

// Accepted by the security-environment operations; the card's commands do
// not name an algorithm.
enum ClassicSignatureAlgorithm : unsigned char
{
    CLASSIC_SIGNATURE_RSA = 0,
    CLASSIC_SIGNATURE_DES_MAC = 1
};
enum ClassicEncryptionAlgorithm : unsigned char
{
    CLASSIC_ENCRYPTION_RSA = 0,
    CLASSIC_ENCRYPTION_DES_CBC = 1
};
class CParvisClassicPersonalisationDesc;

// The Parvis Classic card module: identity, token information with the
// switch-on of secure messaging, the card's DES secure messaging, and its
// file selections, deletions and access conditions.
class CParvisClassicCardModule : public ICardModule
{
public:
    static const char* const DEFAULT_APPLET_AID;
    static const unsigned int SUPPORTED_MECHANISM_COUNT = 47;
    // Type, minimum and maximum key size, flags, and a value nothing reads.
    static const unsigned int cSupportedMechanisms[SUPPORTED_MECHANISM_COUNT][5];
    // Token flags that switch the card's secure-messaging states on.
    static const CK_FLAGS TOKEN_FLAG_SECURE_MESSAGING = 0x1000000;
    static const CK_FLAGS TOKEN_FLAG_SECURE_STATE = 0x2000000;
    static const CK_FLAGS TOKEN_FLAG_SSCD = 0x4000000;

    CParvisClassicCardModule();
    ~CParvisClassicCardModule() override;

    const char* getDLLModuleName() override;
    const char* getCardName() override;
    unsigned int instanciatePersoDesc() override;
    CObjectFactory* getObjectFactory() override;
    CISOCmdBuilder* getApduBuilder() override;
    unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode) override;
    unsigned int authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int length,
                                 unsigned int* tries) override;
    unsigned int getChallenge(PinHolder* challenge, unsigned int* length) override;
    unsigned int authenticateChallenge(PinHolder* response, unsigned int length,
                                       unsigned int* tries) override;
    unsigned int changeAuthenticator(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                     PinHolder* newPin, unsigned int newLength, unsigned int flags,
                                     unsigned int type, unsigned int* tries) override;
    unsigned int unblockPin(const wchar_t* name, PinHolder* unblockPin, unsigned int unblockLength,
                            PinHolder* newPin, unsigned int newLength, unsigned int unused,
                            unsigned int mode) override;
    unsigned int deauthenticate(const wchar_t* name, unsigned int flags) override;
    // The security officer's PUK is proven before the user PIN is blocked.
    unsigned int cleanToken(PinHolder* soPin, unsigned int length) override;
    unsigned int getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info) override;
    unsigned int queryKeySizes(unsigned int keySpec, QEL_CARD_KEY_SIZES* sizes) override;
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override;
    CString buildCreateDFParameter(CString fid, unsigned int maxFiles,
                                   QEL_CARD_DIRECTORY_ACCESS_CONDITION access) override;
    CString buildCreateDFParameter(unsigned int fid, unsigned int maxFiles, CString access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   QEL_CARD_FILE_ACCESS_CONDITION access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   CString access) override;
    unsigned int _selectApplication() override;
    unsigned int _selectParent() override;
    unsigned int _selectDF(CString fid) override;
    using ICardModule::_selectDF;
    unsigned int _selectFile(CString fid) override;
    unsigned int _selectFile(unsigned int fid, unsigned int& size) override;
    using ICardModule::_selectFile;
    unsigned int _deleteFile(CString fid) override;
    unsigned int _deleteDF(CString fid) override;
    using ICardModule::_deleteDF;
    using ICardModule::_deleteFile;
    unsigned int _reAuthenticate(bool silent, VirtualSlotMode mode) override;
    unsigned int _sign(unsigned char* data, unsigned int length, unsigned char** output,
                       unsigned int* outputLength) override;
    unsigned int _rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                              unsigned int* outputLength) override;
    unsigned int _getVersion(unsigned char& major, unsigned char& minor) override;
    unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count) override;
    unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info) override;
    unsigned int _generateRandom(unsigned char* buffer, unsigned int length) override;
    unsigned int _initializeSecureSession(CBuffer& session) override;
    void decryptMessagingEnc(CBuffer& key, CBuffer& input, CBuffer& output) override;
    void computeSecureMessagingEncMac(CBuffer* session, CBuffer* body, CBuffer* header, CBuffer& encKey,
                                      CBuffer& macKey, CBuffer* output) override;
    unsigned int loadSMKeys() override;

    virtual unsigned int _updatePrivateKeyComponent(unsigned char component, const CBuffer& value);
    virtual unsigned int _updatePublicKeyComponent(unsigned char component, const CBuffer& value);
    virtual unsigned int _initsign(unsigned int reference, ClassicSignatureAlgorithm algorithm);
    virtual unsigned int _initdecipher(unsigned int reference, ClassicEncryptionAlgorithm algorithm,
                                       unsigned char* initialValue);
    virtual unsigned int _deleteBSO(CString reference);
    virtual unsigned int _readPublicKeyExponent(unsigned char** output, unsigned int* length);
    virtual unsigned int _readPublicKeyModulus(unsigned char** output, unsigned int* length);
    virtual unsigned int _readPublicKeyExponentSM(unsigned char** output, unsigned int* length);
    virtual unsigned int _readPublicKeyModulusSM(unsigned char** output, unsigned int* length);
    virtual unsigned int _DESCBCEncipher(const CBuffer& input, CBuffer& output);
    virtual unsigned int _DESCBCDecipher(const CBuffer& input, CBuffer& output);
    virtual unsigned int _ComputeSignatureDESCBC(const CBuffer& input, CBuffer& output);
    virtual unsigned int _giveRandom();
    virtual unsigned int getSizeFromFCI(CBuffer& fci);
    virtual unsigned int getAccFromFCI(CBuffer& fci);
    virtual unsigned char getFileAcc(unsigned char cardByte);
    virtual CString _convertGenericFileAcToSpecificAc(QEL_CARD_FILE_ACCESS_CONDITION access);
    virtual CString _convertGenericDirAcToSpecificAc(QEL_CARD_DIRECTORY_ACCESS_CONDITION access);
    virtual CString _convertGenericAcToSpecificAc(unsigned char generic);

    // 4 to 64 UTF-8 characters, at most 64 bytes.
    bool isValidPinLength(PinHolder* pin);

    // A command under the card's secure messaging when it is on (in clear
    // otherwise), with a fresh session unless keepSession: 0, a transport
    // status, or 0x8010001F when the exchange's protection failed (a
    // malformed protected answer, a command too long to protect, or the
    // card's 6988).
    unsigned int transmitSecured(CAPDUCommand& command, CAPDUResponse& response, CAPDUResponse& status,
                                 bool decrypt, bool keepSession = false);
    // Whether the last protected exchange failed its protection.
    bool lastSecureExchangeFailed() const { return m_secureExchangeFailed; }
    bool smKeysLoaded() const { return m_smKeysLoaded; }

private:
    CParvisClassicPersonalisationDesc* profile() const;
    // Full exchange: GET RESPONSE with the command's own class.
    unsigned int exchange(CAPDUCommand& command, CAPDUResponse& data, CAPDUResponse& status);
    // Sets the COUNT_LOW, FINAL_TRY or LOCKED bit of a credential from the card's answer.
    void applyPinState(const wchar_t* name, CK_FLAGS countLow, CK_FLAGS finalTry, CK_FLAGS locked);
    // MANAGE SECURITY ENVIRONMENT: environment 3 restored, then the key in the template.
    unsigned int setSecurityEnvironment(unsigned char templateTag, unsigned int reference);
    // PERFORM SECURITY OPERATION with the data and Le 00, answer of up to 4,096 bytes.
    CAPDUCommand securityOperation(unsigned char cla, unsigned char p1, unsigned char p2,
                                   const unsigned char* data, unsigned int length);
    unsigned int desOperation(unsigned char p1, unsigned char p2, const unsigned char* data,
                              unsigned int length, CBuffer& answer);
    // VERIFY of the credential's 64-byte block.
    CAPDUCommand verifyCommand(const wchar_t* name, const unsigned char* block);
    // Judged exchanges: under secure messaging when it is on, and in clear.
    unsigned int sendSecured(CAPDUCommand& command, CAPDUResponse& status);
    unsigned int sendPlain(CAPDUCommand& command, CAPDUResponse& status);
    // The single-response form, for commands answered by a status word only.
    unsigned int sendForStatus(CAPDUCommand& command);
    unsigned int changeAdministratorKey(PinHolder* cryptogram, PinHolder* key, unsigned int keyLength,
                                        CAPDUResponse& status);
    unsigned int changePin(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength, PinHolder* newPin,
                           unsigned int newLength, CAPDUResponse& status);
    unsigned int readTokenInfoFirst(CK_TOKEN_INFO* info, VirtualSlotMode mode);
    void clearSMKeys();
    // READ RECORD of a public-key record, with Le, into data.
    unsigned int readKeyRecord(unsigned char cla, unsigned char record, unsigned short le,
                               CAPDUResponse& data);
    // The modulus record under the class of its first read.
    unsigned int readModulus(unsigned char cla, unsigned char** output, unsigned int* length);

    CParvisClassicCmdBuilder m_parvisBuilder;
    CParvisClassicObjectFactory m_objectFactory;
    bool m_smKeysLoaded = false;
    bool m_secureExchangeFailed = false;
};

#endif
