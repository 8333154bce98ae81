#ifndef VELKA_MSFTCARDMODULE_H
#define VELKA_MSFTCARDMODULE_H

#include "ICardModule.h"
#include "MSFTLibrary/MSFTCmdBuilder.h"
#include "MSFTLibrary/MSFTObjectFactory.h"
#include "PIVLibrary/AccessCondition.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CSettingKey.h"
#include "Toolbox/CharArray.h"

#include <cstdint>

class CPinPolicy;
class MSFTPersonalisationDesc;

// The user's PINs on the card: the application PIN (reference 80), the
// global PIN (00), or whichever the card makes the default.
enum SPECIFIC_PIN_TYPE : unsigned int
{
    PIN_TYPE_APPLICATION = 0,
    PIN_TYPE_GLOBAL = 1,
    PIN_TYPE_DEFAULT = 2,
};

// What a key operation would ask for: the user PIN, or the user PIN and a
// biometric match.
enum AUTH_TYPE : unsigned int
{
    AUTH_PIN = 1,
    AUTH_PIN_AND_BIO = 3,
};

// The algorithm of a pending signature: the PIV algorithm identifier.
typedef unsigned char MSFTSignatureAlgorithm;

// The card module of PIV cards that keep a minidriver file system in the
// maker's proprietary files and data objects. The card has no secure
// messaging: the reader adapter's stack keeps it off for every command, so
// PIN and key commands travel in clear and are traced by header only.
class MSFTCardModule : public ICardModule
{
public:
    static const char* const DEFAULT_APPLET_AID;
    static const char* const MODULE_NAME;
    static const unsigned int kMechanismCount = 50;
    // File number (READ BINARY P1) meaning "no file".
    static const unsigned char NO_FILE = 0xFF;
    // The user PIN token cleaning sets; an empty attribute means the default.
    static constexpr CSettingKey CLEAN_TOKEN_PIN = CSettingKey::text("Pin", "DefaultValue", "907358");

    MSFTCardModule();
    ~MSFTCardModule() override;

    // Identity.
    const char* getDLLModuleName() override;
    const char* getCardName() override;
    void setReader(IReader* reader) override;
    unsigned int instanciatePersoDesc() override;
    unsigned int getKeyContainersAvailable() override;
    CObjectFactory* getObjectFactory() override;
    CISOCmdBuilder* getApduBuilder() override;
    unsigned int _selectApplication() override;
    unsigned int _getVersion(unsigned char& major, unsigned char& minor) override;
    virtual bool isMerro();
    virtual short isContactLess();
    MSFTCmdBuilder& getBuilder() { return m_builder; }
    MSFTPersonalisationDesc* getMSFTPersoDesc() { return m_msftPersoDesc; }

    // Token information, mechanisms, sizes.
    unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode) override;
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* pin, unsigned int pinLength) override;
    unsigned int logout() override;
    unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count) override;
    unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info) override;
    unsigned int queryKeySizes(unsigned int keySpec, QEL_CARD_KEY_SIZES* sizes) override;
    unsigned int getPinMaxLength() override;
    unsigned int getPinMinLength() override;

    // Operations that do nothing on this card.
    using ICardModule::_selectDF;
    unsigned int _selectDF(CString fid) override;
    using ICardModule::_selectFile;
    unsigned int _selectFile(unsigned int fid, unsigned int& size) override;
    bool cleanWinscardCache() override;
    CString buildCreateDFParameter(CString name, unsigned int size,
                                   QEL_CARD_DIRECTORY_ACCESS_CONDITION access) override;
    CString buildCreateDFParameter(unsigned int fid, unsigned int size, CString access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   QEL_CARD_FILE_ACCESS_CONDITION access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   CString access) override;
    virtual CString _convertGenericFileAcToSpecificAc(QEL_CARD_FILE_ACCESS_CONDITION access);
    virtual CString _convertGenericDirAcToSpecificAc(QEL_CARD_DIRECTORY_ACCESS_CONDITION access);
    virtual CString _convertGenericAcToSpecificAc(unsigned int access);

    // PIN, administrator and key operations.
    unsigned int authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int length,
                                 unsigned int* tries) override;
    unsigned int getChallenge(PinHolder* challenge, unsigned int* length) override;
    unsigned int authenticateChallenge(PinHolder* response, unsigned int length,
                                       unsigned int* tries) override;
    unsigned int changeAuthenticator(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                     PinHolder* newPin, unsigned int newLength, unsigned int mode,
                                     unsigned int flags, unsigned int* tries) override;
    unsigned int unblockPin(const wchar_t* name, PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                            unsigned int newLength, unsigned int mode, unsigned int flags) override;
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override;
    short isAuthAdminUseExternalAuth() override;
    unsigned int _sign(unsigned char* data, unsigned int length, unsigned char** output,
                       unsigned int* outputLength) override;
    unsigned int _rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                              unsigned int* outputLength) override;

    // Data objects and card files.
    unsigned int getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info) override;
    virtual unsigned int readDataObject(unsigned int tag, CBuffer& out);
    virtual unsigned int readFileObject(unsigned int fileNumber, CBuffer& out);
    using ICardModule::_readFile;
    virtual unsigned int _readFile(const char* directory, char* file, unsigned char** buffer,
                                   unsigned int* length, short virtualOnly);
    virtual unsigned int getSizeFromFCI(CBuffer& fci);
    virtual unsigned int getAccFromFCI(CBuffer& fci);
    virtual unsigned char getFileAcc(unsigned char cardByte);
    using ICardModule::readFile;
    virtual unsigned int readFile(unsigned char fileNumber, CBuffer& out);
    virtual unsigned int updateFile(unsigned char fileNumber, unsigned char offset, CBuffer data);
    using ICardModule::writeFile;
    virtual unsigned int writeFile(unsigned char fileNumber, CBuffer data);
    using ICardModule::deleteFile;
    virtual unsigned int deleteFile(unsigned char fileNumber);
    virtual unsigned int deleteFile();
    // CREATE FILE of a zero-filled file, conditions FF 02 FF 02.
    virtual unsigned int createSfiFile(unsigned char sfi, unsigned short size);
    virtual unsigned int deleteData();
    // Makes the command's object the card's current one (that answer is not
    // examined) and deletes it with DELETE DATA: 0 when it is gone or was not
    // there (6A82, 6A88), the transport error, or the status of any other
    // answer.
    virtual unsigned int deleteCurrentObject(CAPDUCommand select);
    virtual unsigned int readDiscoverObject();
    virtual bool isDiscoverObjectRead();
    virtual bool useLocalPIN();
    virtual unsigned int getDefaultPin();
    virtual unsigned int readCHVManagement();
    virtual unsigned int readKeyContainerDiscovery();
    virtual unsigned int readContainerDiscovery();
    virtual unsigned int readPINPolicy();
    // Tries left from 7F71 or 7F72 (answer byte 10), 0xFFFFFFFF when unknown.
    virtual unsigned int getPinTryLeft(SPECIFIC_PIN_TYPE type);
    virtual int getBiometricStatus();
    virtual bool isBioActivated();
    // PIN figures and codings.
    virtual unsigned int getSoPinMaxLength();
    virtual unsigned int getSoPinMinLength();
    virtual unsigned char getMSFTPinPolicy();
    virtual unsigned char getSoPinPolicy();
    virtual unsigned int getPinCoding();
    virtual unsigned int getSoPinCoding();
    // An 8-byte block of FF with the PIN over its start; 0 without a PIN.
    virtual int encodePin(const unsigned char* pin, unsigned int length, unsigned int blockLength,
                          CBuffer& out, unsigned int policy);
    virtual AccessCondition getCurACVerified();
    virtual void setCurAccessCondition(AccessCondition condition);
    // 0 when the condition a key needs is met (or left to the card to check).
    virtual unsigned int checkAC(AccessCondition required);
    virtual unsigned int popPin(AUTH_TYPE type);
    virtual unsigned int popBio();
    virtual unsigned int getPINReferenceID(bool user);
    virtual unsigned int getPINReferenceID(bool user, SPECIFIC_PIN_TYPE type);
    void setKeyAccessCondition(AccessCondition condition) { m_keyCondition = condition; }
    bool isBioSupportedFlag() const { return m_bioSupported; }
    CPinPolicy* getMSFTPinPolicyObject() { return m_msftPinPolicy; }

    // Administrator, challenges and the PIN policy.
    // The administrator value as 16 hexadecimal digits; the user PIN becomes
    // the setting's default PIN and every object goes.
    unsigned int cleanToken(PinHolder* adminPin, unsigned int length) override;
    unsigned int initializePin(const wchar_t* name, PinHolder* pin, unsigned int length) override;
    virtual unsigned int getChallenge(unsigned char p1, unsigned char p2, PinHolder* challenge,
                                      unsigned int* length);
    unsigned int _generateRandom(unsigned char* buffer, unsigned int length) override;

    // Private-key operations on the card.
    virtual unsigned int _initsign(unsigned int keyReference, MSFTSignatureAlgorithm algorithm);
    virtual unsigned int _initdecipher(unsigned int keyReference, unsigned char algorithm,
                                       unsigned char* unused);
    virtual unsigned int _derive(unsigned char keyReference, unsigned char algorithm, unsigned char* point,
                                 unsigned int pointLength, unsigned char** output,
                                 unsigned int* outputLength);

    unsigned int getPinUsageBits() const { return m_pinUsage; }
    unsigned char getUserPinPolicy() const { return m_userPinPolicy; }
    unsigned char getSoPinPolicy() const { return m_soPinPolicy; }

protected:
    // GENERAL AUTHENTICATE of a prepared template, chained from 256 bytes of
    // input; the result from resultOffset on, within the caller's capacity.
    unsigned int runTemplate(const CharArray& request, unsigned int inputLength, unsigned int resultOffset,
                             unsigned char** output, unsigned int* outputLength);
    // One exchange with class 00: transmit status, else the analyseSW status.
    unsigned int exchange(CAPDUCommand command, CBuffer* data);
    unsigned int exchange(CAPDUCommand command, CAPDUResponse& response, CAPDUResponse& status);

    MSFTCmdBuilder m_builder;
    MSFTObjectFactory m_objectFactory;
    MSFTPersonalisationDesc* m_msftPersoDesc;
    bool m_protectedPathWithBiometry;
    bool m_bioSupported;
    int m_bioStatus;
    bool m_discoveryRead;
    unsigned int m_pinUsage;
    AccessCondition m_verified;
    AccessCondition m_keyCondition;
    unsigned char m_gaAlgorithm;
    unsigned char m_gaKeyReference;
    unsigned char m_userPinPolicy;
    unsigned char m_soPinPolicy;
    CPinPolicy* m_msftPinPolicy;
};

#endif
