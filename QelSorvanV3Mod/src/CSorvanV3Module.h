#ifndef VELKA_CSORVANV3MODULE_H
#define VELKA_CSORVANV3MODULE_H

#include "CSorvanV3CmdBuilder.h"
#include "CSorvanV3ObjectFactory.h"
#include "IASLibrary/IP15CardModule.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

// The card module of Sorvan V3 cards: a PKCS#15 applet with RSA and EC
// private keys, AES and DES keys, certificates and data objects, managed
// through the applet's own key and file commands. PIN presentation and the
// PKCS#15 flows are the PKCS#15 base's.
class CSorvanV3Module : public IP15CardModule
{
public:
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
    unsigned int authenticateChallenge(PinHolder* response, unsigned int length,
                                       unsigned int* tries) override;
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
    virtual unsigned int _createFile(unsigned int size, unsigned int fid, CString& securityAttributes);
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

    // Erases the card's file system below the MF.
    unsigned int initToken();

protected:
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
    unsigned int sendKeyPiece(const unsigned char* data, unsigned int length, bool last);

    CSorvanV3ObjectFactory m_objectFactory;
    CSorvanV3CmdBuilder m_sorvanBuilder;
    // The secure channel's MAC chaining value.
    CBuffer m_macChaining;
    short m_smKeysLoaded;
    short m_ecSupported;
    short m_bioSupported;
};

#endif
