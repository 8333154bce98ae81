#ifndef VELKA_CSORVAN22CARDMODULE_H
#define VELKA_CSORVAN22CARDMODULE_H

#include "CSorvanCardModule.h"
#include "CSorvanObjectFactory.h"
#include "CSv22CmdBuilder.h"

class CBuffer;
class CReaderTransaction;
class CSorvanPersonalisationDesc;
class CharArray;

// Algorithm references of MANAGE SECURITY ENVIRONMENT (80 01 alg).
enum Sorvan22SignatureAlgorithm : unsigned char
{
    SV22_SIGN_RSA_PKCS1 = 0x11,
};

enum Sorvan22EncryptionAlgorithm : unsigned char
{
    SV22_CIPHER_DES_ECB = 0x01,
    SV22_CIPHER_DES_CBC = 0x02,
    SV22_CIPHER_RSA_PKCS1 = 0x11,
    // Also signs raw blocks.
    SV22_CIPHER_RSA_RAW = 0x12,
};

enum Sorvan22MACAlgorithm : unsigned char
{
    SV22_MAC_DES_CBC = 0x02,
};

// The Sorvan 2.2 card module: identity, the V4 layout profile, mechanisms,
// the PINs and administrator key of the card, its security environment and
// key commands, and its file control parameters and access conditions.
class CSorvan22CardModule : public CSorvanCardModule
{
public:
    static const char* const DEFAULT_APPLET_AID;
    static const unsigned int SUPPORTED_MECHANISM_COUNT = 49;
    // Type, minimum and maximum key size, flags, and a value nothing reads.
    static const unsigned int cSupportedMechanisms[SUPPORTED_MECHANISM_COUNT][5];

    CSorvan22CardModule();
    ~CSorvan22CardModule() override;

    const char* getDLLModuleName() override;
    const char* getCardName() override;
    unsigned int instanciatePersoDesc() override;
    CObjectFactory* getObjectFactory() override;
    CISOCmdBuilder* getApduBuilder() override;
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
    unsigned int getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info) override;
    unsigned int queryKeySizes(unsigned int keySpec, QEL_CARD_KEY_SIZES* sizes) override;
    CString buildCreateDFParameter(CString name, unsigned int fid,
                                   QEL_CARD_DIRECTORY_ACCESS_CONDITION access) override;
    CString buildCreateDFParameter(unsigned int fid, unsigned int maxFiles, CString access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   QEL_CARD_FILE_ACCESS_CONDITION access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   CString access) override;
    unsigned int _selectApplication() override;
    unsigned int _reAuthenticate(bool silent, VirtualSlotMode mode) override;
    unsigned int _restoreContext() override;
    unsigned int _sign(unsigned char* data, unsigned int length, unsigned char** output,
                       unsigned int* outputLength) override;
    unsigned int _rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                              unsigned int* outputLength) override;
    unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count) override;
    unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info) override;
    bool isValidPinLength(PinHolder* pin) override;
    // The security officer's credential is verified first: a refusal ends
    // the cleaning before any PIN is blocked.
    unsigned int cleanToken(PinHolder* soPin, unsigned int length) override;

    // Key components: PUT KEY 80 D8 nn 04 with A3 (private) or A1 (public),
    // the length, the bytes and 00.
    virtual unsigned int _updatePrivateKeyComponent(unsigned char number, const CBuffer& component);
    virtual unsigned int _updatePublicKeyComponent(unsigned char number, const CBuffer& component);
    // MANAGE SECURITY ENVIRONMENT for a key file of the current DF; the
    // initial value (8 bytes) is optional.
    virtual unsigned int _initsign(unsigned int fid, Sorvan22SignatureAlgorithm algorithm);
    virtual unsigned int _initdecipher(unsigned int fid, Sorvan22EncryptionAlgorithm algorithm,
                                       unsigned char* iv);
    virtual unsigned int _initencipher(unsigned int fid, Sorvan22EncryptionAlgorithm algorithm,
                                       unsigned char* iv);
    virtual unsigned int _initmac(unsigned int fid, Sorvan22MACAlgorithm algorithm, unsigned char* iv);
    // Symmetric blocks in 248-byte parts; output holds length bytes.
    virtual unsigned int _encryptBlock(const unsigned char* input, unsigned char* output, unsigned int length,
                                       short unused, short chained);
    virtual unsigned int _decryptBlock(const unsigned char* input, unsigned char* output, unsigned int length,
                                       short unused, short chained);
    virtual unsigned int _computeMacUpdate(const unsigned char* data, unsigned int length);
    // The 8-byte MAC into mac.
    virtual unsigned int _computeMacFinal(const unsigned char* data, unsigned int length, unsigned char* mac);

    // Security attribute strings: PIN-protected, and open to everybody.
    virtual CString getFileACPin();
    virtual CString getFileACAlw();
    virtual unsigned int getSizeFromFCI(CBuffer& fci);
    virtual unsigned int getAccFromFCI(CBuffer& fci);
    // Generic code of one card security attribute byte.
    virtual unsigned char getFileAcc(unsigned char attribute);
    virtual CString _convertGenericFileAcToSpecificAc(QEL_CARD_FILE_ACCESS_CONDITION access);
    virtual CString _convertGenericDirAcToSpecificAc(QEL_CARD_DIRECTORY_ACCESS_CONDITION access);
    virtual CString _convertGenericAcToSpecificAc(unsigned char code);

private:
    CSorvanPersonalisationDesc* profile() const;
    // Ends the open transaction, brings the card back to its default DF
    // after a reset, and begins again.
    unsigned int restartAfterReset(CReaderTransaction& transaction);
    // VERIFY of the 64-byte block for the credential (its reference from the profile).
    CAPDUCommand verifyCommand(const wchar_t* name, unsigned char* block);
    // The administrator's cryptogram to the last challenge; 6985 is a wrong answer.
    unsigned int externalAuthenticate(const CharArray& cryptogram);
    unsigned int changePin(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength, PinHolder* newPin,
                           unsigned int newLength, unsigned int* tries);
    unsigned int changeAdministratorKey(PinHolder* cryptogram, unsigned int cryptogramLength, PinHolder* key,
                                        unsigned int keyLength);

    // MSE SET: P1 P2, then 80 01 alg 81 02 fid [87 08 iv].
    unsigned int manageSecurityEnvironment(unsigned char p1, unsigned char p2, unsigned int fid,
                                           unsigned char algorithm, const unsigned char* iv);
    // One PERFORM SECURITY OPERATION from bytes; 0, the transport or the judged status.
    unsigned int performSecurityOperation(unsigned char cla, unsigned char p1, unsigned char p2,
                                          const unsigned char* data, unsigned int length,
                                          CAPDUResponse& answer);
    // The symmetric operation of _encryptBlock and _decryptBlock.
    unsigned int cipherBlocks(unsigned char p1, unsigned char p2, const unsigned char* input,
                              unsigned char* output, unsigned int length, short chained);
    // PUT KEY with one component record; the command is wiped after.
    unsigned int putKeyComponent(unsigned char cla, unsigned char number, unsigned char tag,
                                 const unsigned char* bytes, unsigned int count);

    CSv22CmdBuilder m_sv22Builder;
    CSorvanObjectFactory m_objectFactory;
};

#endif
