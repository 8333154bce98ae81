/*
 * Declares the card module that turns the engine's requests into IAS-ECC commands. setReader must
 * come first, since the methods that send commands refuse to work without a reader, and
 * instanciatePersoDesc then creates the profile that PIN and token calls rely on. Commands are
 * built by m_iasBuilder or the inherited builder, pass through the reader adapter, and come back
 * as a status word mapped to a result code, with 0 for success. Two token records are kept, one
 * for the primary slot and one for the second-PIN slot, and both are filled and refreshed by
 * getTokenInfo.
 */
#ifndef VELKA_CIASCARDMODULE_H
#define VELKA_CIASCARDMODULE_H

#include "IASLibrary/CIASCmdBuilder.h"
#include "IASLibrary/CIASObjectFactory.h"
#include "IASLibrary/IP15CardModule.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"

// Used here only through pointers and references, so the declarations are enough and the full
// headers stay out of this one.
class CIASReaderAdapter;
class CSecurityPolicyTemplate;

// The card module of IAS-ECC cards. Its reader is always a
// CIASReaderAdapter over the engine's reader, so every command it sends can
// be protected by IAS-ECC secure messaging; keys and PINs live on the card
// as security data objects (SDOs).
class CIASCardModule : public IP15CardModule
{
public:
    // The tag under which the file size is looked up inside the template that IAS_FCP_TAG opens.
    static const unsigned int FCP_TAG_LENGTH = 0x80;
    static const unsigned int IAS_FCP_TAG = 0x62;
    // getMaxBinaryReadLength returns this as an unsigned char, so a larger value has to stay
    // within 255.
    static const unsigned char IAS_MAX_BINARY_READ_LENGTH = 231;
    static const unsigned int IAS_MAX_PUT_SDO_LENGTH = 231;

    // SDO classes and component tags.
    static const unsigned char IAS_RSA_PRIVATE_PORTION = 0x90;
    // Classes and component tags are separate number ranges that overlap: 0x92 is both the EC
    // private class and the tag of the RSA prime P, and 0x90 both the RSA private class and the
    // tag of the EC private key. Both are passed as unsigned char, so the compiler won't notice if
    // they are swapped.
    static const unsigned char IAS_RSA_PUBLIC_PORTION = 0xA0;
    static const unsigned char IAS_EC_PRIVATE_PORTION = 0x92;
    static const unsigned char IAS_EC_PUBLIC_PORTION = 0xA2;
    static const unsigned char IAS_RSA_PRIVATE_P_COMPONENT_TAG = 0x92;
    static const unsigned char IAS_RSA_PRIVATE_Q_COMPONENT_TAG = 0x93;
    static const unsigned char IAS_RSA_PRIVATE_COEF_COMPONENT_TAG = 0x94;
    static const unsigned char IAS_RSA_PRIVATE_DP_COMPONENT_TAG = 0x95;
    static const unsigned char IAS_RSA_PRIVATE_DQ_COMPONENT_TAG = 0x96;
    // The EC tags share values with the RSA public ones: 0x81 is the prime here and the modulus
    // below, 0x82 the coefficient A and the exponent. The object class decides which is meant.
    static const unsigned char IAS_EC_PRIME_P_TAG = 0x81;
    static const unsigned char IAS_EC_COEFFICIENT_A_TAG = 0x82;
    static const unsigned char IAS_EC_COEFFICIENT_B_TAG = 0x83;
    static const unsigned char IAS_EC_BASEPOINT_G_TAG = 0x84;
    static const unsigned char IAS_EC_ORDER_N_TAG = 0x85;
    static const unsigned char IAS_EC_PUBLIC_KEY_POINT_G = 0x86;
    static const unsigned char IAS_EC_COFACTOR_H_TAG = 0x87;
    static const unsigned char IAS_EC_PRIVATE_KEY_D_TAG = 0x90;
    static const unsigned char IAS_RSA_PUBLIC_MODULUS_TAG = 0x81;
    static const unsigned char IAS_RSA_PUBLIC_EXPONENT_TAG = 0x82;

    CIASCardModule();
    // Deletes the adapter made by setReader and wipes the stored serial number content.
    ~CIASCardModule() override;

    const char* getDLLModuleName() override;
    const char* getCardName() override;
    // Binds the module to the reader through a CIASReaderAdapter and, unless
    // secure messaging is disabled, prepares its session.
    void setReader(IReader* reader) override;
    // Call it after setReader: biometric support is prepared with the name of the bound reader. It
    // deletes the previous profile, so pointers taken from that one become invalid.
    unsigned int instanciatePersoDesc() override;
    CObjectFactory* getObjectFactory() override;
    // The builder stays the property of the module and is the one its own methods use.
    CISOCmdBuilder* getApduBuilder() override;
    // Mode 0 plain, 1 the primary slot, 2 the second-PIN slot.
    unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode) override;
    unsigned int getChallenge(PinHolder* challenge, unsigned int* length) override;
    unsigned int authenticateChallenge(PinHolder* response, unsigned int length,
                                       unsigned int* tries) override;
    // Runs in a card transaction and leaves the work to the profile; flags is ignored.
    unsigned int deauthenticate(const wchar_t* name, unsigned int flags) override;
    unsigned int getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info) override;
    unsigned int queryKeySizes(unsigned int keySpec, QEL_CARD_KEY_SIZES* sizes) override;
    // Needs a profile, and answers SCARD_E_UNEXPECTED without one. The flags in the token
    // information are derived from this result and count.
    unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) override;
    CString buildCreateDFParameter(CString name, unsigned int fid,
                                   QEL_CARD_DIRECTORY_ACCESS_CONDITION access) override;
    CString buildCreateDFParameter(unsigned int fid, unsigned int maxFiles, CString access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   QEL_CARD_FILE_ACCESS_CONDITION access) override;
    CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                   CString access) override;
    unsigned int _selectApplication() override;
    // The identifier is hexadecimal text. The card is asked for no file control information, so
    // there is nothing to read a size from afterwards.
    unsigned int _selectDF(CString aid) override;
    unsigned int _selectFile(CString fid) override;
    // size is written only if the selection succeeds.
    unsigned int _selectFile(unsigned int fid, unsigned int& size) override;
    using IP15CardModule::_selectDF;
    using IP15CardModule::_selectFile;
    unsigned int _updateBinary(unsigned int fid, unsigned int offset, unsigned char* data,
                               unsigned int length, short resize) override;
    using IP15CardModule::_updateBinary;
    unsigned int _deleteFile(CString fid) override;
    using IP15CardModule::_deleteFile;
    unsigned int _sign(unsigned char* data, unsigned int length, unsigned char** output,
                       unsigned int* outputLength) override;
    unsigned int _rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                              unsigned int* outputLength) override;
    // Returns 0 even when the card doesn't answer; the version is then a built-in default.
    unsigned int _getVersion(unsigned char& major, unsigned char& minor) override;
    void computeSecureMessagingEncMac(CBuffer* session, CBuffer* body, CBuffer* header, CBuffer& encKey,
                                      CBuffer& macKey, CBuffer* output) override;
    short isSMActivated() override;
    void getMinMaxSizeForMechanism(unsigned int mechanism, unsigned int* minimum,
                                   unsigned int* maximum) override;
    unsigned char getMaxBinaryReadLength() override;
    // Writes to both token records, so the two slots show the same serial number.
    void setSerialNumberInTokenInfo(unsigned char* serial, unsigned char length) override;
    unsigned int getPinMaxLength() override;
    unsigned int getPinMinLength() override;
    unsigned long getTotalPublicMemory() override;
    unsigned long getTotalPrivateMemory() override;
    unsigned int getTagForLengthOfFile() override;
    unsigned int getFCPTag() override;
    unsigned int loadSMKeys() override;
    short supportMultipleADF() override;
    // The returned text lies in a member buffer and changes with the next call.
    const char* getAdf() override;
    CP15ObjectFactory* getP15ObjectFactory() override;
    unsigned int _resizeFile(CString fid, unsigned short size) override;
    unsigned int _resizeFile(unsigned int fid, unsigned short size) override;
    // Works on the content last given to setRawEfSNContent, so that call has to come first.
    void manageSpecificSerialNumber() override;
    // retries must be 0, otherwise the call is refused. If a PIN or its length is missing, both
    // are typed at the reader. Success includes a login with the new PIN.
    unsigned int changeAuthenticatorPin(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                        PinHolder* newPin, unsigned int newLength, unsigned int retries,
                                        unsigned int flags, unsigned int* tries) override;
    // Accepts only "user" and "signature" as names; retries and flags are ignored.
    unsigned int unBlockPin(const wchar_t* name, PinHolder* unblockCode, unsigned int unblockLength,
                            PinHolder* newPin, unsigned int newLength, unsigned int retries,
                            unsigned int flags) override;

    // The PIN change on the reader module: the new PIN typed there comes
    // back in the buffer (64 bytes) with its length; tries, when given, gets
    // what the card's answer says.
    virtual unsigned int changeAuthenticatorWithSpecificReader(const wchar_t* name, PinHolder* oldPin,
                                                               unsigned int oldLength, unsigned char* newPin,
                                                               unsigned int* newLength, unsigned int unused1,
                                                               unsigned int unused2, unsigned int* tries);
    // Sends its command with the inherited builder and returns the mapped status.
    virtual unsigned int selectMF();
    virtual unsigned int _initsign(unsigned int keyReference, unsigned int algorithm);
    virtual unsigned int _initdecipher(unsigned int keyReference, unsigned int algorithm);
    virtual unsigned int _derive(unsigned char* data, unsigned int length, unsigned char** output,
                                 unsigned int* outputLength);
    virtual unsigned int _initderive(unsigned int keyReference, unsigned int algorithm);
    // A working transparent EF; the security attributes as hexadecimal text.
    unsigned int _createFile(unsigned int size, unsigned int fid, CString& securityAttributes) override;
    using IP15CardModule::_createFile;
    // The content is passed to the buffer with its length, and the earlier content is wiped. Null
    // stands for no content.
    virtual void setRawEfSNContent(unsigned char* content, unsigned int length);
    // The common name of the first certificate of the slot (qualified for 2).
    virtual void getFirstCertificate(VirtualSlotMode mode, CBuffer& name);
    // Only the low four bits of reference are used. A blocked PIN returns SCARD_W_CHV_BLOCKED,
    // with tries set to 0.
    virtual unsigned int getPinTryCounter(unsigned int reference, unsigned int* tries);

    // Security operations.
    unsigned int initCryptoOperation(CSecurityPolicyTemplate& crt);
    unsigned int _initsignQualified(unsigned int keyReference, unsigned long mechanism);
    unsigned int _signQualified(unsigned char* data, unsigned int length, unsigned char** output,
                                unsigned int* outputLength);
    bool isKeySizeValid(unsigned int bits);

    // Security data objects and key generation.
    unsigned int getDataForSDO(const CBuffer& query, CBuffer& output);
    unsigned int putDataForSDO(const CBuffer& data, bool missingIsSuccess);
    unsigned int deleteSDO(const CBuffer& deletion);
    unsigned int deleteKeySDO(unsigned char sdoClass, unsigned char reference);
    unsigned int isDOCPExist(unsigned char sdoClass, unsigned char reference, bool& exists);
    unsigned int generateKeyPair(unsigned char sdoClass, unsigned char reference);
    unsigned int putPublicComponent(unsigned char reference, unsigned char tag, const CBuffer& value,
                                    unsigned char sdoClass);
    unsigned int putPublicModulus(unsigned char reference, const CBuffer& modulus);
    unsigned int putPublicExponent(unsigned char reference, const CBuffer& exponent);
    unsigned int putPrivateComponent(unsigned char reference, unsigned char tag, const CBuffer& value,
                                     unsigned char sdoClass);

    // Files.
    unsigned int _resizeCurrentFile(unsigned short size);
    static unsigned short computeNewFileSize(unsigned int size);

    // A reference to the member itself, so it shows new content after the next setRawEfSNContent.
    const CBuffer& getRawEfSNContent() const { return m_rawEfSn; }
    // A copy, which later refreshes of the flags don't reach.
    CK_TOKEN_INFO getSecondTokenInfo() const { return m_secondTokenInfo; }

protected:
    // Null as long as no adapter is bound, so test it before use.
    CIASReaderAdapter* getReaderAdapter() const;

    // Holds a default class byte between commands, so a method sets the class it needs before
    // building.
    CIASCmdBuilder m_iasBuilder;
    // Serves as both the general and the PKCS#15 object factory.
    CIASObjectFactory m_objectFactory;
    // Raw content from which manageSpecificSerialNumber takes the serial number; wiped when
    // replaced and on destruction.
    CBuffer m_rawEfSn;
    // Token information of the second-PIN slot. It starts as a copy of the first record and takes
    // over that record's flags on each refresh.
    CK_TOKEN_INFO m_secondTokenInfo;
    // Whether the card matches fingerprints, as found when the profile was made.
    short m_bioSupported;

private:
    // PIN status flags of the slot's PIN and the administrator PIN.
    void setPinStatusFlags(VirtualSlotMode mode, bool firstRead);
    // Sets or clears the one flag according to the reader and the biometric settings, so it can be
    // called repeatedly on the same record.
    void setProtectedPathFlag(CK_TOKEN_INFO& info);
    // Overwrites the whole label field, so a label read from the card is lost for the two slot
    // modes.
    void applyLabel(VirtualSlotMode mode, CK_TOKEN_INFO& info);
    // The template wrapped as 70 L { BF class ref L { inner L { tag L value } } }.
    static CBuffer componentTemplate(unsigned char sdoClass, unsigned char reference, unsigned int innerTag,
                                     unsigned char tag, const CBuffer& value);
    // One command with data and status; the status word mapped.
    unsigned int exchange(CAPDUCommand& command, CAPDUResponse& response);
    // One command, status only; the status word mapped.
    unsigned int exchangeStatus(CAPDUCommand& command);
};

#endif
