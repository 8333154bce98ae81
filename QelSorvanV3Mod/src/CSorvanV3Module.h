#ifndef VELKA_CSORVANV3MODULE_H
#define VELKA_CSORVANV3MODULE_H

#include "CSorvanV3CmdBuilder.h"
#include "CSorvanV3ObjectFactory.h"
#include "IASLibrary/IP15CardModule.h"
#include "PinDescription.h"
#include "Toolbox/PinHolder.h"

#include <vector>

class CP15AuthenticationPwdObject;
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

// The card module of Sorvan V3 cards: a PKCS#15 applet with RSA and EC
// private keys, AES and DES keys, certificates and data objects, managed
// through the applet's own key and file commands. PIN presentation and the
// PKCS#15 flows are the PKCS#15 base's; PIN commands of a PIN object that
// asks for it travel in a GlobalPlatform SCP01 channel (one per command,
// level 03) keyed from key file 8008.
class CSorvanV3Module : public IP15CardModule
{
public:
    // Tag 80 of the security environment.
    enum Sorvan3AlgorithmIdentifiers
    {
        ALGO_SYMMETRIC_ECB = 1,
        ALGO_SYMMETRIC_CBC = 2,
        ALGO_RSA_PKCS1 = 17,
        ALGO_RSA_RAW = 18,
        ALGO_RSA_OAEP = 19,
        ALGO_ECDH = 21,
        ALGO_ECDSA = 22
    };

    static const unsigned int FCP_TAG = 0x62;
    static const unsigned int FCP_TAG_LENGTH = 0x80;
    // Bytes of one PUT KEY piece of a chain.
    static const unsigned int MAX_PUT_DATA_LENGTH = 231;
    static const char* const DEFAULT_APPLET_AID; // "A0000000770100700A1000F100000100"
    static const char* const MODULE_NAME;        // "QelSORVANV3Mod"
    static const char* const CARD_NAME;          // "SORVANV3"
    static const char* const FALLBACK_LABEL;     // "Sorvan Smart Card"

    CSorvanV3Module();
    ~CSorvanV3Module() override;

    const char* getDLLModuleName() override;
    const char* getCardName() override;
    unsigned int instanciatePersoDesc() override;
    CObjectFactory* getObjectFactory() override;
    CISOCmdBuilder* getApduBuilder() override;
    unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode) override;
    unsigned int authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int pinLength,
                                 unsigned int* tries) override;
    // The cached PIN verified again; one that travels under secure
    // messaging while no keys are loaded is not sent in clear.
    unsigned int _reAuthenticate(bool silent, VirtualSlotMode mode) override;
    unsigned int getChallenge(PinHolder* challenge, unsigned int* length) override;
    unsigned int authenticateChallenge(PinHolder* response, unsigned int length,
                                       unsigned int* tries) override;
    unsigned int deauthenticate(const wchar_t* name, unsigned int flags) override;
    unsigned int getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info) override;
    unsigned int queryKeySizes(unsigned int keySpec, QEL_CARD_KEY_SIZES* sizes) override;
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override;
    CString buildCreateDFParameter(CString name, unsigned int fid,
                                   QEL_CARD_DIRECTORY_ACCESS_CONDITION access) override;
    CString buildCreateDFParameter(unsigned int fid, unsigned int maxFiles, CString access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   QEL_CARD_FILE_ACCESS_CONDITION access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   CString securityAttributes) override;
    unsigned int _selectApplication() override;
    using IP15CardModule::_selectFile;
    unsigned int _selectFile(unsigned int fid, unsigned int& size) override;
    unsigned int _sign(unsigned char* data, unsigned int length, unsigned char** output,
                       unsigned int* outputLength) override;
    unsigned int _rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                              unsigned int* outputLength) override;
    unsigned int _getVersion(unsigned char& major, unsigned char& minor) override;
    unsigned int _closeSecureSession() override;
    // Wraps one command (the header's class becomes the wrapped one) in a
    // channel of its own; no output when the channel does not open.
    void computeSecureMessagingEncMac(CBuffer* session, CBuffer* body, CBuffer* header, CBuffer& encKey,
                                      CBuffer& macKey, CBuffer* output) override;
    short isSMActivated() override;
    // Key file 8008 under the transport key setting SorvanV3/TransportKey.
    unsigned int loadSMKeys() override;
    unsigned int encryptData(CBuffer& input, CBuffer& output) override;
    short encryptDataNeeded() override;
    void getMinMaxSizeForMechanism(unsigned int mechanism, unsigned int* minimum,
                                   unsigned int* maximum) override;
    unsigned int getTagForLengthOfFile() override;
    unsigned int getFCPTag() override;
    short isRSAPSSSupported() override;
    CP15ObjectFactory* getP15ObjectFactory() override;
    unsigned int _resizeFile(CString fid, unsigned short size) override;
    unsigned int _resizeFile(unsigned int fid, unsigned short size) override;
    unsigned int selectFile(unsigned int fid, CBuffer& fcp) override;
    unsigned int changeAuthenticatorPin(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                        PinHolder* newPin, unsigned int newLength, unsigned int mode,
                                        unsigned int unused, unsigned int* tries) override;
    unsigned int unBlockPin(const wchar_t* name, PinHolder* unblockCode, unsigned int unblockLength,
                            PinHolder* newPin, unsigned int newLength, unsigned int unused1,
                            unsigned int unused2) override;

    // A transparent working EF; the security attributes as hexadecimal text.
    unsigned int _createFile(unsigned int size, unsigned int fid, CString& securityAttributes) override;
    using IP15CardModule::_createFile;

    // RSA: 1024 to 2048 bits in steps of 256; EC: 256 to 384 bits.
    bool isKeySizeValid(unsigned int bits, short rsa) const;
    bool isECSupported() const { return m_ecSupported != 0; }

    // Key store: a key template (hexadecimal text) in PUT KEY pieces.
    unsigned int putKey(const CString& keyTemplate);
    unsigned int deleteCryptographicObject(unsigned char keyType, unsigned char keyReference);
    unsigned int generateRsaAsymmetricKeyPair(const CString& generation, CBuffer& exponent, CBuffer& modulus);
    unsigned int extractPublicModulusAndExponent(const CBuffer& answer, CBuffer& exponent, CBuffer& modulus);
    unsigned int generateEccAsymmetricKeyPair(const CString& generation, CBuffer& point);
    unsigned int extractPublicPoint(const CBuffer& answer, CBuffer& point);

    // The security environment of a key (the algorithm identifiers of
    // Sorvan3AlgorithmIdentifiers) and the operations that follow it.
    // Answers are copied only into the caller's room (*outputLength on
    // entry); a larger one gives SCARD_E_INSUFFICIENT_BUFFER with the
    // length it needs.
    virtual unsigned int _initsign(unsigned char keyReference, unsigned char algorithm);
    virtual unsigned int _initdecipher(unsigned char keyReference, unsigned char algorithm, short aes,
                                       const unsigned char* iv);
    virtual unsigned int _initencipher(unsigned char keyReference, unsigned char algorithm, short aes,
                                       const unsigned char* iv);
    // The vector (16 bytes with aes, else 8) goes only with identifiers 1 and 2.
    unsigned int _initcipher(bool encipher, unsigned char keyReference, unsigned char algorithm, short aes,
                             const unsigned char* iv);
    // Blocks of a symmetric key: output holds length bytes; every piece's
    // answer must be as long as the piece.
    virtual unsigned int _decryptBlock(const unsigned char* input, unsigned char* output, unsigned int length,
                                       short, short);
    virtual unsigned int _encryptBlock(const unsigned char* input, unsigned char* output, unsigned int length,
                                       short, short);
    virtual unsigned int _initderive(unsigned char keyReference);
    // ECDH with the other party's point: the shared secret.
    virtual unsigned int _derive(unsigned char* data, unsigned int length, unsigned char** output,
                                 unsigned int* outputLength);

    // Erases the card's file system below the MF.
    unsigned int initToken();
    // A whole EF straight from the card (never the card cache), its answers
    // traced by length; and written whole into the current EF, traced by
    // header. For the key file 8008 and its neighbour 1001.
    unsigned int readSecretFile(unsigned int fid, std::vector<unsigned char>& file);
    unsigned int writeSecretFile(const std::vector<unsigned char>& file);

    unsigned int openSecureChannel();
    // The PIN change on the reader module: the PIN typed there comes back
    // in entered (64 bytes) with its length when the reader module gives it.
    unsigned int changeAuthenticatorWithSpecificReader(const wchar_t* name, PinHolder* newPin,
                                                       unsigned char* entered, unsigned int& enteredLength,
                                                       CAPDUResponse& status);
    // VERIFY of a PIN object without a login (no PIN cache, no login state).
    unsigned int verifyPinObject(CP15AuthenticationPwdObject* pin, PinHolder* value, unsigned int length);
    // True for a PIN object that asks for secure messaging while no keys
    // are loaded: its PIN must not go out in clear.
    bool smRequiredWithoutKeys(CP15AuthenticationPwdObject* pin) const;
    // Pads and enciphers a new PIN block under the card's DEK (learnt from
    // an INITIALIZE UPDATE when no channel has given it yet).
    unsigned int encipherUnderDek(CBuffer& block);
    void describePin(_PIN_DESCRIPTION& record, const wchar_t* name, CP15AuthenticationPwdObject* pin)
    {
        fillPinDescription(record, pin);
        setPinName(record, name);
    }

protected:
    CSorvanV3ObjectFactory m_objectFactory;
    CSorvanV3CmdBuilder m_sorvanBuilder;
    // The secure channel's MAC chaining value.
    CBuffer m_macChaining;
    short m_smKeysLoaded;
    short m_ecSupported;
    short m_bioSupported;

    struct Scp01Session;
    // The host challenge of a channel; a test fixes it.
    virtual bool drawHostChallenge(unsigned char* challenge);
    // Full transmit (data gathered up to the answer's preset capacity) and
    // short transmit, each answering the transport failure or the mapped
    // status word.
    unsigned int exchange(CAPDUCommand& command, CAPDUResponse& answer);
    unsigned int exchangeStatus(CAPDUCommand& command, CAPDUResponse& status);

private:
    unsigned int selectMasterFile();
    unsigned int selectElementaryFile(unsigned int fid, CAPDUResponse& answer);
    void applyProtectedPathFlag();
    void addPinStateFlags();
    // One PSO with the data (a signature, else a decipherment) into the
    // caller's room.
    unsigned int performOnce(bool signature, unsigned char* data, unsigned int length, unsigned char** output,
                             unsigned int* outputLength);
    unsigned int symmetricBlocks(bool encipher, const unsigned char* input, unsigned char* output,
                                 unsigned int length);
    unsigned int sendKeyPiece(const unsigned char* data, unsigned int length, bool last);
    // GENERATE ASYMMETRIC KEY, its answer given room for the public key.
    unsigned int generateKeyPair(const CString& generation, CAPDUResponse& answer);
    bool initializeUpdate(Scp01Session& session);
    void wipeSecureMessagingKeys();
    CP15AuthenticationPwdObject* pinObject(const wchar_t* name);
};

#endif
