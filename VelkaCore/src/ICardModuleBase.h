/*
 * Declares the abstract call table through which a smart card engine drives a card module: set-up,
 * authentication, key containers, files, token information, card commands, secure messaging and a
 * cache. The engine supplies a reader through setReader, and the IReader interface is the way down
 * to the card. Control also runs the other way: for a secure exchange the reader is handed the
 * module and asks it for session, cipher and MAC work. The interface holds no data itself, so the
 * current file, the walk position and the authentication state live in the implementing module or
 * on the card. Calls that name no file or key therefore depend on the calls made before them.
 */
#ifndef VELKA_ICARDMODULEBASE_H
#define VELKA_ICARDMODULEBASE_H

#include <wchar.h>

#include "CardModuleTypes.h"
#include "Cryptoki/CryptokiTypes.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CString.h"

// Forward declarations are enough here because these classes appear below only behind pointers or
// references. CString, CAPDUResponse and CK_TOKEN_INFO also pass by value, which is why their
// headers are included.
class IReader;
class IPersonalisationDesc;
class CObjectFactory;
class CLogicalCardView;
class CISOCmdBuilder;
class CKeyContainer;
class CKeyPair;
class CKey;
class CPrivateKey;
class CCardObject;
class CCryptoObject;
class CBuffer;
class CPinCache;
class CPinPolicy;
class PinHolder;

// What the core asks of a card module. The engine and every module library
// are built apart against this header, so the order of the operations is
// the contract between them: never reorder, insert or remove one. Status
// results are unsigned 32-bit codes, 0 for success. Buffers passed as
// unsigned char** are the address of the caller's buffer.
class ICardModuleBase
{
public:
    // Virtual, so that deleting through this interface runs the module's own destructor. That code
    // sits in the module's library, which must still be loaded when the delete happens.
    virtual ~ICardModuleBase() {}

    // Counting only: the holder deletes the module, then unloads its library.
    virtual unsigned int AddRef() = 0;
    virtual unsigned int Release() = 0;

    // Whoever unloads a library by this handle has to fetch it with getDllHandle before deleting
    // the module, because afterwards there is no object left to ask.
    virtual void setDllHandle(void* handle) = 0;
    virtual void* getDllHandle() = 0;
    // A CString passed by value crosses the boundary between separately built images as a whole
    // object. Its class layout is therefore as much a part of the contract as the order of the
    // operations.
    virtual void setAid(CString aid) = 0;
    virtual CString getAid() = 0;
    virtual char* getAppletAid() = 0;
    virtual CString getCardManagerAid() = 0;
    virtual const char* getDLLModuleName() = 0;
    virtual const char* getCardName() = 0;
    // IReader has a reference count of its own. Passing the raw pointer does not change that count
    // by itself, so the reader's lifetime must be arranged apart from this call.
    virtual void setReader(IReader* reader) = 0;
    virtual void setPersoDesc(IPersonalisationDesc* profile) = 0;
    virtual void setSpecificReaderMethod(_SPECIFICREADERMETHOD* methods) = 0;
    virtual void setCPLC(unsigned char* cplc, unsigned int length) = 0;
    // The short-valued queries are flags, where 0 means no, while in the unsigned status results 0
    // means success. Test them against zero rather than against 1, since this interface fixes no
    // particular non-zero value.
    virtual short isInitialized() = 0;
    virtual short isCacheActived() = 0;
    virtual short isAuthenticate() = 0;
    virtual short isBioAuthenticate() = 0;
    virtual short isAuthenticateAdmin() = 0;
    virtual short isQualifiedSignatureAvailable() = 0;
    virtual unsigned int checkAndRetoreAuthentication(bool silent) = 0;
    virtual void setAuthenticated(short authenticated) = 0;
    virtual void setBioAuthenticated(short authenticated) = 0;
    virtual void setAuthenticatedAdmin(short authenticated) = 0;
    virtual void setQualifiedSignatureAvailable(short available) = 0;
    virtual unsigned int instanciatePersoDesc() = 0;
    // Takes only a mode, so a reader or profile that the module needs while initialising has to be
    // supplied through the setters first.
    virtual unsigned int initialize(OBJINITIALIZE mode) = 0;
    // Returns a number in the same type as the status codes, so a caller must not run it through
    // the usual check for a non-zero failure.
    virtual unsigned int getMaxKeyContainers() = 0;
    virtual unsigned int getKeyContainersAvailable() = 0;
    virtual unsigned int verifyCardContext() = 0;
    virtual IReader* getReader() = 0;
    virtual CPinCache* getPinCache() = 0;
    virtual IPersonalisationDesc* getPersoDesc() = 0;
    virtual _SPECIFICREADERMETHOD* getSpecificReaderMethod() = 0;
    virtual CObjectFactory* getObjectFactory() = 0;
    virtual CLogicalCardView* getLogicalCardView() = 0;
    virtual CLogicalCardView* getDefaultFileStructure() = 0;
    virtual CPrivateKey* getPrivateKey(unsigned char container, unsigned int keySpec) = 0;
    virtual CISOCmdBuilder* getApduBuilder() = 0;
    // Text fields in CK_TOKEN_INFO are padded with blanks and not null-terminated under PKCS#11.
    // The label, for example, is exactly 32 bytes, so string functions that look for a terminator
    // must not be used on it.
    virtual void setTokenInfo(CK_TOKEN_INFO info) = 0;
    virtual unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode) = 0;
    // Returns a copy of the whole structure and has no status to report a failure with, unlike
    // getTokenInfo. isTokenInformationRead is the separate question to ask about whether it has
    // been filled.
    virtual CK_TOKEN_INFO getTokenInformation() = 0;
    virtual short isTokenInformationRead() = 0;
    virtual unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* pin, unsigned int pinLength) = 0;
    virtual unsigned int reInitCardStatus() = 0;
    virtual unsigned int refreshInfo() = 0;
    virtual unsigned int logout() = 0;
    virtual unsigned int getCardCapabilities(QEL_CARD_CAPABILITIES* capabilities) = 0;
    // The return value carries the status, so the number of tries needs its own out parameter. The
    // authenticator is named by a wide string, whereas files and directories use char names.
    virtual unsigned int authenticatePin(const wchar_t* name, PinHolder* pin, unsigned int pinLength,
                                         unsigned int* tries) = 0;
    virtual unsigned int getChallenge(PinHolder* challenge, unsigned int* length) = 0;
    // Second half of a challenge-response exchange: the response has to be computed from the bytes
    // that getChallenge delivered, so the two calls belong together in that order.
    virtual unsigned int authenticateChallenge(PinHolder* response, unsigned int length,
                                               unsigned int* tries) = 0;
    virtual unsigned int deauthenticate(const wchar_t* name, unsigned int flags) = 0;
    // Old and new values have the same types, as do both lengths, the mode and the flags. Swapped
    // arguments therefore compile without complaint, so check the order at each call.
    virtual unsigned int changeAuthenticator(const wchar_t* name, PinHolder* oldPin, unsigned int oldLength,
                                             PinHolder* newPin, unsigned int newLength, unsigned int mode,
                                             unsigned int flags, unsigned int* tries) = 0;
    virtual unsigned int unblockPin(const wchar_t* name, PinHolder* unblockPin, unsigned int unblockLength,
                                    PinHolder* newPin, unsigned int newLength, unsigned int mode,
                                    unsigned int flags) = 0;
    virtual unsigned int createContainerKeyGen(unsigned char container, unsigned int keySpec,
                                               unsigned int keySize) = 0;
    virtual unsigned int createContainerKeyImport(unsigned char container, unsigned int keySpec,
                                                  unsigned int keySize, CKey* key) = 0;
    virtual unsigned int updateEmptyContainer(CKeyContainer* container, short update) = 0;
    virtual unsigned int deleteContainer(unsigned char container, short keep) = 0;
    virtual unsigned int getContainerInfo(unsigned char container, QEL_CONTAINER_INFO* info) = 0;
    virtual unsigned int readFile(char* directory, char* file, unsigned char** buffer, unsigned int* length,
                                  short virtualOnly) = 0;
    virtual unsigned int writeFile(char* directory, char* file, unsigned char* data, unsigned int length,
                                   short virtualOnly) = 0;
    virtual unsigned int createFile(char* directory, char* file, unsigned int size,
                                    QEL_CARD_FILE_ACCESS_CONDITION access, short virtualFile) = 0;
    virtual unsigned int deleteFile(char* directory, char* file, short virtualOnly) = 0;
    virtual unsigned int getFileInfo(char* directory, char* file, QEL_CARD_FILE_INFO* info) = 0;
    virtual unsigned int createDirectory(char* name, QEL_CARD_DIRECTORY_ACCESS_CONDITION access) = 0;
    virtual unsigned int deleteDirectory(char* name) = 0;
    virtual unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                                   short smartCardLogon) = 0;
    // Names its key and writes to a buffer the caller already has. The lower-level _sign differs
    // on both points: it takes no key and wants the address of a buffer pointer.
    virtual unsigned int signData(CPrivateKey* key, unsigned char* data, unsigned int length,
                                  unsigned char* signature, unsigned int* signatureLength) = 0;
    // There is one buffer and one length pointer, so the plaintext comes back over the ciphertext;
    // keep a copy if the input is needed again. The result can be shorter: a 256-byte RSA block
    // with PKCS#1 v1.5 padding carries at most 245 bytes.
    virtual unsigned int rsadecrypt(CPrivateKey* key, unsigned char* buffer, unsigned int* length,
                                    unsigned long* mechanism) = 0;
    // Neither a capacity nor a result length is passed for the output, so the caller must know the
    // size beforehand and provide enough room. A raw P-256 shared secret, for instance, takes 32
    // bytes.
    virtual unsigned int dhagreement(CPrivateKey* key, unsigned int mechanism, unsigned int kdf,
                                     unsigned char* data, unsigned int length, unsigned char* output) = 0;
    virtual unsigned int queryKeySizes(unsigned int keySpec, QEL_CARD_KEY_SIZES* sizes) = 0;
    // Returns the unsigned type used for status codes, not a short flag as isAuthenticate does. By
    // the status convention 0 is the good case, so the result must not be used as a truth value.
    virtual unsigned int isPinVerified(const wchar_t* name, unsigned int* tries) = 0;
    virtual short isAuthAdminUseExternalAuth() = 0;
    virtual unsigned int cleanToken(PinHolder* unblockPin, unsigned int length) = 0;
    virtual unsigned int initializePin(const wchar_t* name, PinHolder* pin, unsigned int length) = 0;
    virtual unsigned int createObject(CCardObject* object) = 0;
    virtual unsigned int removeObject(CCardObject* object) = 0;
    virtual unsigned int updateObject(CCardObject* object) = 0;
    virtual unsigned int readObject(CCardObject* object) = 0;
    virtual unsigned int generateKey(CCardObject* object) = 0;
    // Lengths come before their buffers here, for the input as well as the output, which is the
    // reverse of signData.
    virtual unsigned int deriveKey(CCardObject* object, unsigned int mechanism, unsigned int publicLength,
                                   unsigned char* publicData, unsigned int* outputLength,
                                   unsigned char* output) = 0;
    virtual unsigned int getCompressDataSize(unsigned char* data, unsigned int length) = 0;
    // The result is the built string itself, so there is no separate status to tell a caller that
    // building failed.
    virtual CString buildCreateDFParameter(CString name, unsigned int fid,
                                           QEL_CARD_DIRECTORY_ACCESS_CONDITION access) = 0;
    virtual CString buildCreateDFParameter(unsigned int fid, unsigned int maxFiles, CString access) = 0;
    virtual CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                           QEL_CARD_FILE_ACCESS_CONDITION access) = 0;
    virtual CString buildCreateEFParameter(FILETYPE type, unsigned int fid, unsigned int size,
                                           CString access) = 0;
    virtual unsigned int getEFIDFromLogicalName(char* name) = 0;
    // Turns a card's answer into a status result. The two scales differ: the ISO 7816 success word
    // is 0x9000, which is not zero, so a raw status word must not be returned where 0 means
    // success.
    virtual unsigned int analyseSW(CAPDUResponse response) = 0;
    virtual unsigned int _selectApplication() = 0;
    virtual unsigned int _selectCardManager() = 0;
    // Selection is state kept by the card, and a relative step like this one depends on whatever
    // was selected before it.
    virtual unsigned int _selectParent() = 0;
    virtual unsigned int _selectRootFile() = 0;
    // A literal 0 is ambiguous between this overload and the char* one, since it converts equally
    // well to either. Write 0u or pass an unsigned variable.
    virtual unsigned int _selectDF(unsigned int fid) = 0;
    virtual unsigned int _selectDF(CString fid) = 0;
    virtual unsigned int _selectDF(char* name) = 0;
    virtual unsigned int _selectFile(char* name) = 0;
    virtual unsigned int _selectFile(CString fid) = 0;
    virtual unsigned int _selectFile(unsigned int fid) = 0;
    virtual unsigned int _selectFile(unsigned int fid, unsigned int& size) = 0;
    // No file is named here or in the record operations below, so they work on the file selected
    // last. Another select in between changes their target.
    virtual unsigned int _readBinary(unsigned char** buffer, unsigned int* length) = 0;
    virtual unsigned int _readRecord(unsigned char record, unsigned char** buffer, unsigned int* length) = 0;
    virtual unsigned int _updateBinary(unsigned char sfi, unsigned int offset, unsigned char* data,
                                       unsigned int length, short resize) = 0;
    // Differs from the overload above only in the type of sfi. An unsigned char variable picks the
    // one above and an unsigned int picks this one, but a plain literal such as 5, or a sum of two
    // unsigned chars, is an int and makes the call ambiguous.
    virtual unsigned int _updateBinary(unsigned int sfi, unsigned int offset, unsigned char* data,
                                       unsigned int length, short resize) = 0;
    virtual unsigned int _updateBinary(unsigned int offset, unsigned char* data, unsigned int length,
                                       short resize) = 0;
    virtual unsigned int _appendRecord(unsigned char* data, unsigned int length) = 0;
    virtual unsigned int _updateRecord(unsigned char record, unsigned char* data, unsigned int length) = 0;
    virtual unsigned int _deleteRecord(unsigned char record) = 0;
    virtual unsigned int _createFile(FILETYPE type, unsigned int fid, unsigned int size, CString access) = 0;
    virtual unsigned int _createDF(unsigned int fid, unsigned int maxFiles, CString access) = 0;
    virtual unsigned int _deleteFile(unsigned int fid) = 0;
    virtual unsigned int _deleteDF(unsigned int fid) = 0;
    virtual unsigned int _deleteFile(CString fid) = 0;
    virtual unsigned int _deleteDF(CString fid) = 0;
    virtual unsigned int _readFile(const char* directory, const char* file, unsigned char** buffer,
                                   unsigned int* length, short virtualOnly) = 0;
    // The instance tells apart files that share an identifier. The length is a reference here but
    // a pointer in the overload above.
    virtual unsigned int _readFile(unsigned int fid, unsigned char** buffer, unsigned int& length,
                                   unsigned int instance) = 0;
    // The data goes in through the address of the caller's pointer, which lets the callee change
    // that pointer. Use the pointer as it stands after the call, not a saved copy.
    virtual unsigned int _updateFile(unsigned int fid, unsigned char sfi, unsigned int offset,
                                     unsigned char** data, unsigned int length, short resize,
                                     unsigned int instance) = 0;
    virtual unsigned int _updateFile(unsigned int fid, unsigned int offset, unsigned char** data,
                                     unsigned int length, short resize, unsigned int instance) = 0;
    // A card reset drops the PIN state held by the card, so an earlier verification no longer
    // counts. IReader::beginTransaction reports such a reset through its cardReset argument.
    virtual unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode mode) = 0;
    virtual unsigned int _restoreContext() = 0;
    // No key is passed, so which key signs must be settled before the call; the same goes for
    // _rsadecipher.
    virtual unsigned int _sign(unsigned char* data, unsigned int length, unsigned char** output,
                               unsigned int* outputLength) = 0;
    virtual unsigned int _rsadecipher(unsigned char* data, unsigned int length, unsigned char** output,
                                      unsigned int* outputLength) = 0;
    virtual unsigned int _getFreeMemory(unsigned long& freeMemory) = 0;
    // The reference is not const, so a constant or an unsigned int variable does not bind to it;
    // pass a variable of type unsigned long. That type has 32 bits on Windows and 64 on 64-bit
    // Linux.
    virtual void _setFreeMemory(unsigned long& freeMemory) = 0;
    virtual unsigned int _getVersion(unsigned char& major, unsigned char& minor) = 0;
    virtual unsigned int _getCPLC() = 0;
    virtual unsigned int _checkCounters(unsigned short& first, unsigned short& second,
                                        unsigned short& third) = 0;
    virtual unsigned int _checkPINHistory() = 0;
    virtual unsigned int _checkComplexityLevel(unsigned char& first, unsigned char& second,
                                               unsigned char& third, unsigned char& fourth) = 0;
    virtual unsigned int _getSupportedMechanisms(unsigned long* mechanisms, unsigned int* count) = 0;
    virtual unsigned int _getMechanismInfo(unsigned long mechanism, CK_MECHANISM_INFO* info) = 0;
    virtual unsigned int _seedRandom(unsigned char* data, unsigned int length) = 0;
    virtual unsigned int _generateRandom(unsigned char* buffer, unsigned int length) = 0;
    virtual void initLogicalFileStruture() = 0;
    virtual CKeyContainer* createContainer(unsigned char container) = 0;
    virtual CKeyContainer* getFirstContainer() = 0;
    // Takes no position, so the walk's place is kept behind the interface and two interleaved
    // walks would disturb each other. Start with getFirstContainer.
    virtual CKeyContainer* getNextContainer() = 0;
    // Unlike the overload by number, this one reports no status. Beware of deleteContainer(0) with
    // the second argument forgotten: the literal 0 converts to a null name, so it compiles and
    // lands here.
    virtual void deleteContainer(char* name) = 0;
    virtual CKeyContainer* getContainer(char* name) = 0;
    virtual unsigned int generateContKeys(CKeyContainer* container, unsigned int keySpec,
                                          unsigned int keySize, CKeyPair* pair) = 0;
    virtual short isBioSupported() = 0;
    // What the reader's secure transmission asks of the module.
    virtual unsigned int _initializeSecureSession(CBuffer& session) = 0;
    // Receives no session buffer, so the module has to remember for itself what
    // _initializeSecureSession opened.
    virtual unsigned int _closeSecureSession() = 0;
    virtual void decryptMessagingEnc(CBuffer& key, CBuffer& input, CBuffer& output) = 0;
    // Returns nothing, so a caller can judge the outcome only by the output buffer. The keys are
    // references and must exist, whereas the other buffers are pointers.
    virtual void computeSecureMessagingEncMac(CBuffer* session, CBuffer* body, CBuffer* header,
                                              CBuffer& encKey, CBuffer& macKey, CBuffer* output) = 0;
    // This and the next two calls place key material in a buffer owned by the caller, where it
    // stays for as long as that buffer keeps its content.
    virtual unsigned int getSMEncKey(CBuffer& key) = 0;
    virtual unsigned int getSMMacKey(CBuffer& key) = 0;
    virtual unsigned int getKek(CBuffer& key) = 0;
    virtual short isSMActivated() = 0;
    virtual short isSSCDActivated() = 0;
    // The mechanism is an unsigned int here and an unsigned long in _getMechanismInfo. PKCS#11
    // vendor mechanisms start at 0x80000000, which still fits in 32 unsigned bits but not in a
    // signed int.
    virtual void getMinMaxSizeForMechanism(unsigned int mechanism, unsigned int* minimum,
                                           unsigned int* maximum) = 0;
    // The return type stops at 255, so the 256 bytes that a short ISO 7816-4 Le byte of 0 requests
    // cannot be expressed as a number here.
    virtual unsigned char getMaxBinaryReadLength() = 0;
    virtual unsigned int _selectAndReadBinaryFile(unsigned int fid, unsigned char** buffer,
                                                  unsigned int* length) = 0;
    // The serial number field of CK_TOKEN_INFO holds 16 characters, while the length passed here
    // can be as large as 255.
    virtual void setSerialNumberInTokenInfo(unsigned char* serial, unsigned char length) = 0;
    virtual unsigned int getPinMaxLength() = 0;
    virtual unsigned int getPinMinLength() = 0;
    virtual unsigned long getTotalPublicMemory() = 0;
    virtual unsigned long getTotalPrivateMemory() = 0;
    // Cards differ in the tag that carries the file size: ISO 7816-4 has 80 for the data bytes and
    // 81 for the total with structural information. With tag 80, the entry 80 02 01 00 means 256
    // bytes.
    virtual unsigned int getTagForLengthOfFile() = 0;
    virtual unsigned int getFCPTag() = 0;
    virtual unsigned int loadSMKeys() = 0;
    virtual short clearCache() = 0;
    // The cross-process card cache; object ids are a file id plus 65536 times an instance.
    virtual short writeFileinStorage(unsigned int id, unsigned char* data, unsigned int length) = 0;
    // For file id 0x1001 and instance 2 the id is 2 * 65536 + 4097 = 135169, or 0x21001. The low
    // 16 bits give the file id back, provided that it is below 65536.
    virtual short readFileinStorage(unsigned int id, unsigned char** buffer, unsigned int& length) = 0;
    virtual short deleteFileinStorage(unsigned int id) = 0;
    virtual short isFileinStorage(unsigned int id) = 0;
    virtual void setActivateSmartCardCache(short active) = 0;
    virtual void setCacheModificationCheck(short check) = 0;
    virtual unsigned int _getCacheID() = 0;
    virtual unsigned int _updateCacheID() = 0;
    // The cache is shared between processes, so a stored copy can be older than the card's
    // content. The id comes without a length, so caller and module must agree on its size.
    virtual short isCacheUptodate(unsigned char* cardId) = 0;
    virtual short isSpecificSerialNumber() = 0;
    virtual void setSpecificSerialNumber(short specific) = 0;
    virtual unsigned int encryptData(CBuffer& input, CBuffer& output) = 0;
    virtual short encryptDataNeeded() = 0;
    virtual unsigned int getSizeOfCurrentFile() = 0;
    virtual unsigned int getSizeOfCurrentFile(CAPDUResponse response) = 0;
    virtual CAPDUResponse getApduResponse() = 0;
    virtual void setAtr(const CBuffer& atr) = 0;
    // Whether the reader overwrites the PC/SC buffers after a PIN-carrying command.
    virtual bool cleanWinscardCache() = 0;
    // The operations with a body answer 0 unless a module overrides them. They still occupy a
    // place in the order, so a default body does not make them free to move or drop.
    virtual short useSpecificCreationCondition(CCryptoObject*) { return 0; }
    virtual short disablePinFormatCheck() { return 0; }
    virtual short ignoreCaseSensitive() { return 0; }
    virtual CPinPolicy* getPinPolicy() = 0;
    virtual short isRSAPSSSupported() = 0;
    virtual short supportMultipleADF() { return 0; }
    // Pure even though supportMultipleADF has a default, so a module without several ADFs must
    // implement it too.
    virtual const char* getAdf() = 0;
};

#endif
