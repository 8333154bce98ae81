/*
 * Declares the common base that card modules derive from, joining the overrides of the
 * ICardModuleBase contract with the state those operations share. A module is given its reader,
 * profile, reader methods and applet identifier through setters, and is then driven through
 * operations on containers, files, objects and PINs. Many of the names with a leading underscore
 * stand for smaller card steps, such as selecting, reading or updating one file. The shared state
 * sits in protected members, so derived classes can reach it directly, and changing the meaning of
 * one member affects the module classes that use it.
 */
#ifndef VELKA_ICARDMODULE_H
#define VELKA_ICARDMODULE_H

#include <atomic>

#include "CardModule/CCardCacheStorage.h"
#include "CardModule/CPinCache.h"
#include "ICardModuleBase.h"
#include "Toolbox/CAPDUResponse.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/CString.h"
#include "Toolbox/cMutex.h"
#include "Toolbox/crypto/random/StackRandom.h"

// Forward declarations are enough here, because this header uses both classes only through a
// pointer or a reference.
class CGlobalCache;
class CReaderTransaction;

// Framework base class of every card module: the state all modules share
// and the base behaviour of the contract. A module class supplies the pure
// operations and overrides what its card does differently; file formats
// are left to the layout profile.
class ICardModule : public ICardModuleBase
{
public:
    // While this constructor or the destructor runs, a virtual call reaches this class's version
    // and not the derived one. Card-specific setup therefore belongs in the constructor of the
    // module class.
    ICardModule();
    ~ICardModule() override;

    unsigned int AddRef() override;
    unsigned int Release() override;

    void setDllHandle(void* handle) override;
    void* getDllHandle() override;
    void setAid(CString aid) override;
    CString getAid() override;
    char* getAppletAid() override;
    CString getCardManagerAid() override;
    void setReader(IReader* reader) override;
    void setPersoDesc(IPersonalisationDesc* profile) override;
    void setSpecificReaderMethod(_SPECIFICREADERMETHOD* methods) override;
    void setCPLC(unsigned char* cplc, unsigned int length) override;
    // Yes-or-no answers come back as short here, next to some newer bool ones. Test them against
    // zero, as the type does not limit a true value to 1.
    short isInitialized() override;
    short isCacheActived() override;
    short isAuthenticate() override;
    short isBioAuthenticate() override;
    short isAuthenticateAdmin() override;
    short isQualifiedSignatureAvailable() override;
    unsigned int checkAndRetoreAuthentication(bool silent) override;
    void setAuthenticated(short authenticated) override;
    void setBioAuthenticated(short authenticated) override;
    void setAuthenticatedAdmin(short authenticated) override;
    void setQualifiedSignatureAvailable(short available) override;
    // The mode follows OBJINITIALIZE, where 1, for instance, counts as "any other value" and asks
    // for objects and key containers.
    unsigned int initialize(OBJINITIALIZE mode) override;
    unsigned int getMaxKeyContainers() override;
    unsigned int getKeyContainersAvailable() override;
    unsigned int verifyCardContext() override;
    IReader* getReader() override;
    CPinCache* getPinCache() override;
    IPersonalisationDesc* getPersoDesc() override;
    _SPECIFICREADERMETHOD* getSpecificReaderMethod() override;
    CLogicalCardView* getLogicalCardView() override;
    CLogicalCardView* getDefaultFileStructure() override;
    CPrivateKey* getPrivateKey(unsigned char container, unsigned int keySpec) override;
    CISOCmdBuilder* getApduBuilder() override;
    // The structure travels by value here and in getTokenInformation, so editing the caller's copy
    // later does not change what the module holds.
    void setTokenInfo(CK_TOKEN_INFO info) override;
    unsigned int getTokenInfo(CK_TOKEN_INFO* info, VirtualSlotMode mode) override;
    CK_TOKEN_INFO getTokenInformation() override;
    short isTokenInformationRead() override;
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* pin, unsigned int pinLength) override;
    unsigned int reInitCardStatus() override;
    unsigned int refreshInfo() override;
    unsigned int logout() override;
    unsigned int getCardCapabilities(QEL_CARD_CAPABILITIES* capabilities) override;
    unsigned int deauthenticate(const wchar_t* name, unsigned int flags) override;
    // The container index is an unsigned char in the whole interface, so it runs from 0 to 255 and
    // a larger number would be cut down silently when converted.
    unsigned int createContainerKeyGen(unsigned char container, unsigned int keySpec,
                                       unsigned int keySize) override;
    unsigned int createContainerKeyImport(unsigned char container, unsigned int keySpec, unsigned int keySize,
                                          CKey* key) override;
    unsigned int updateEmptyContainer(CKeyContainer* container, short update) override;
    unsigned int deleteContainer(unsigned char container, short keep) override;
    // The structure takes two 4096-byte key arrays plus six 32-bit fields, 8216 bytes in all,
    // which matters when it is placed on a small stack.
    unsigned int getContainerInfo(unsigned char container, QEL_CONTAINER_INFO* info) override;
    unsigned int readFile(char* directory, char* file, unsigned char** buffer, unsigned int* length,
                          short virtualOnly) override;
    unsigned int writeFile(char* directory, char* file, unsigned char* data, unsigned int length,
                           short virtualOnly) override;
    unsigned int createFile(char* directory, char* file, unsigned int size,
                            QEL_CARD_FILE_ACCESS_CONDITION access, short virtualFile) override;
    unsigned int deleteFile(char* directory, char* file, short virtualOnly) override;
    unsigned int createDirectory(char* name, QEL_CARD_DIRECTORY_ACCESS_CONDITION access) override;
    unsigned int deleteDirectory(char* name) override;
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;
    unsigned int signData(CPrivateKey* key, unsigned char* data, unsigned int length,
                          unsigned char* signature, unsigned int* signatureLength) override;
    // There is no separate output parameter: the buffer that brings the ciphertext is also the
    // only place for the result, and the length is passed by pointer so that it can change with
    // it.
    unsigned int rsadecrypt(CPrivateKey* key, unsigned char* buffer, unsigned int* length,
                            unsigned long* mechanism) override;
    // No size is given for the output and none comes back, so both sides must know the length of
    // the result beforehand. deriveKey, in contrast, has an outputLength.
    unsigned int dhagreement(CPrivateKey* key, unsigned int mechanism, unsigned int kdf, unsigned char* data,
                             unsigned int length, unsigned char* output) override;
    short isAuthAdminUseExternalAuth() override;
    unsigned int cleanToken(PinHolder* unblockPin, unsigned int length) override;
    unsigned int initializePin(const wchar_t* name, PinHolder* pin, unsigned int length) override;
    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    unsigned int updateObject(CCardObject* object) override;
    unsigned int readObject(CCardObject* object) override;
    unsigned int generateKey(CCardObject* object) override;
    unsigned int deriveKey(CCardObject* object, unsigned int mechanism, unsigned int publicLength,
                           unsigned char* publicData, unsigned int* outputLength,
                           unsigned char* output) override;
    unsigned int getCompressDataSize(unsigned char* data, unsigned int length) override;
    unsigned int getEFIDFromLogicalName(char* name) override;
    unsigned int analyseSW(CAPDUResponse response) override;
    unsigned int _selectCardManager() override;
    unsigned int _selectParent() override;
    unsigned int _selectRootFile() override;
    // A plain literal 0 fits both the unsigned int and the char* form equally well, so the call
    // would be ambiguous. Write 0u to select by number.
    unsigned int _selectDF(unsigned int fid) override;
    unsigned int _selectDF(CString fid) override;
    unsigned int _selectDF(char* name) override;
    // Declaring these overloads would hide the base class's other functions of the same name,
    // which is why a using-declaration closes the group. Dropping it could break calls that rely
    // on a base overload.
    unsigned int _selectFile(char* name) override;
    unsigned int _selectFile(CString fid) override;
    unsigned int _selectFile(unsigned int fid) override;
    using ICardModuleBase::_selectFile;
    unsigned int _readBinary(unsigned char** buffer, unsigned int* length) override;
    unsigned int _readRecord(unsigned char record, unsigned char** buffer, unsigned int* length) override;
    // This form and the next differ only in the type of sfi, so the argument's own type decides
    // which one runs. An int literal converts equally well to either and does not compile without
    // a cast. The form without sfi is told apart by having four arguments.
    unsigned int _updateBinary(unsigned char sfi, unsigned int offset, unsigned char* data,
                               unsigned int length, short resize) override;
    unsigned int _updateBinary(unsigned int sfi, unsigned int offset, unsigned char* data,
                               unsigned int length, short resize) override;
    unsigned int _updateBinary(unsigned int offset, unsigned char* data, unsigned int length,
                               short resize) override;
    unsigned int _appendRecord(unsigned char* data, unsigned int length) override;
    unsigned int _updateRecord(unsigned char record, unsigned char* data, unsigned int length) override;
    unsigned int _deleteRecord(unsigned char record) override;
    unsigned int _createFile(FILETYPE type, unsigned int fid, unsigned int size, CString access) override;
    unsigned int _createDF(unsigned int fid, unsigned int maxFiles, CString access) override;
    unsigned int _deleteFile(unsigned int fid) override;
    unsigned int _deleteDF(unsigned int fid) override;
    unsigned int _deleteFile(CString fid) override;
    unsigned int _deleteDF(CString fid) override;
    // The names are const char* here, so string literals can be passed directly, which the char*
    // parameters of readFile do not allow in standard C++.
    unsigned int _readFile(const char* directory, const char* file, unsigned char** buffer,
                           unsigned int* length, short virtualOnly) override;
    unsigned int _readFile(unsigned int fid, unsigned char** buffer, unsigned int& length,
                           unsigned int instance) override;
    // The seven-argument form carries an sfi and the six-argument form leaves it out. Both take
    // the data as a pointer to a pointer, so pass the address of the caller's pointer and not the
    // bytes themselves.
    unsigned int _updateFile(unsigned int fid, unsigned char sfi, unsigned int offset, unsigned char** data,
                             unsigned int length, short resize, unsigned int instance) override;
    unsigned int _updateFile(unsigned int fid, unsigned int offset, unsigned char** data, unsigned int length,
                             short resize, unsigned int instance) override;
    unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode mode) override;
    unsigned int _restoreContext() override;
    // Both this and _setFreeMemory take a non-const reference, so the argument has to be a
    // variable of exactly unsigned long. A literal or an unsigned int variable does not bind, even
    // for the setter.
    unsigned int _getFreeMemory(unsigned long& freeMemory) override;
    void _setFreeMemory(unsigned long& freeMemory) override;
    // Returns a status code and not the data. The stored bytes come from getCPLC, whose name
    // differs only by the underscore.
    unsigned int _getCPLC() override;
    unsigned int _checkCounters(unsigned short& first, unsigned short& second,
                                unsigned short& third) override;
    unsigned int _checkPINHistory() override;
    unsigned int _checkComplexityLevel(unsigned char& first, unsigned char& second, unsigned char& third,
                                       unsigned char& fourth) override;
    unsigned int _seedRandom(unsigned char* data, unsigned int length) override;
    unsigned int _generateRandom(unsigned char* buffer, unsigned int length) override;
    void initLogicalFileStruture() override;
    CKeyContainer* createContainer(unsigned char container) override;
    // Neither this nor getNextContainer takes a cursor, so the position of the walk is kept out of
    // the caller's sight. Do not start a second walk inside a running one on the same module.
    CKeyContainer* getFirstContainer() override;
    CKeyContainer* getNextContainer() override;
    // This overload finds the container by name and returns nothing, so it cannot report a failure
    // through its result. The overload by index returns a status.
    void deleteContainer(char* name) override;
    CKeyContainer* getContainer(char* name) override;
    unsigned int generateContKeys(CKeyContainer* container, unsigned int keySpec, unsigned int keySize,
                                  CKeyPair* pair) override;
    short isBioSupported() override;
    unsigned int _initializeSecureSession(CBuffer& session) override;
    unsigned int _closeSecureSession() override;
    void decryptMessagingEnc(CBuffer& key, CBuffer& input, CBuffer& output) override;
    void computeSecureMessagingEncMac(CBuffer* session, CBuffer* body, CBuffer* header, CBuffer& encKey,
                                      CBuffer& macKey, CBuffer* output) override;
    unsigned int getSMEncKey(CBuffer& key) override;
    unsigned int getSMMacKey(CBuffer& key) override;
    unsigned int getKek(CBuffer& key) override;
    short isSMActivated() override;
    short isSSCDActivated() override;
    void getMinMaxSizeForMechanism(unsigned int mechanism, unsigned int* minimum,
                                   unsigned int* maximum) override;
    // The return type stops at 255: a block size of 256 would turn into 0.
    unsigned char getMaxBinaryReadLength() override;
    unsigned int _selectAndReadBinaryFile(unsigned int fid, unsigned char** buffer,
                                          unsigned int* length) override;
    // The serial number field of a PKCS#11 CK_TOKEN_INFO holds 16 characters, so a longer serial
    // does not fit into it whole.
    void setSerialNumberInTokenInfo(unsigned char* serial, unsigned char length) override;
    unsigned int getPinMaxLength() override;
    unsigned int getPinMinLength() override;
    unsigned long getTotalPublicMemory() override;
    unsigned long getTotalPrivateMemory() override;
    unsigned int getTagForLengthOfFile() override;
    unsigned int getFCPTag() override;
    unsigned int loadSMKeys() override;
    short clearCache() override;
    short writeFileinStorage(unsigned int id, unsigned char* data, unsigned int length) override;
    short readFileinStorage(unsigned int id, unsigned char** buffer, unsigned int& length) override;
    short deleteFileinStorage(unsigned int id) override;
    short isFileinStorage(unsigned int id) override;
    void setActivateSmartCardCache(short active) override;
    void setCacheModificationCheck(short check) override;
    unsigned int _getCacheID() override;
    unsigned int _updateCacheID() override;
    short isCacheUptodate(unsigned char* cardId) override;
    short isSpecificSerialNumber() override;
    void setSpecificSerialNumber(short specific) override;
    unsigned int encryptData(CBuffer& input, CBuffer& output) override;
    short encryptDataNeeded() override;
    unsigned int getSizeOfCurrentFile() override;
    unsigned int getSizeOfCurrentFile(CAPDUResponse response) override;
    CAPDUResponse getApduResponse() override;
    void setAtr(const CBuffer& atr) override;
    bool cleanWinscardCache() override;
    CPinPolicy* getPinPolicy() override;
    short isRSAPSSSupported() override;
    const char* getAdf() override;

    // Attaches the cross-process card cache; the module finalises and deletes it.
    void setCardCache(CGlobalCache* cache);
    // Hands out the member itself and not a copy. The reference lasts no longer than the module
    // and shows later changes to the buffer.
    const CBuffer& getCPLC() const { return m_cplc; }
    const CBuffer& getAtr() const { return m_atr; }
    // While set, the answers of the module's READ BINARY commands (a key
    // file, say) are marked as secrets, which the reader traces by length.
    void setSecretReads(bool secret) { m_secretReads = secret; }
    // The mark stays on until it is cleared and covers more than one command. Set it just before
    // the secret read and clear it afterwards, on error paths too, or later ordinary answers are
    // traced by length only.
    bool readsSecret() const { return m_secretReads; }
    // While set, the data of the module's UPDATE BINARY commands is marked
    // as a secret, which the reader traces by header only.
    void setSecretWrites(bool secret) { m_secretWrites = secret; }
    // Independent of the read mark: code that both reads and writes a secret has to set and clear
    // the two separately.
    bool writesSecret() const { return m_secretWrites; }
    // Feature bits of m_features.
    static const unsigned int FEATURE_ADMIN_EXTERNAL_AUTH = 0x1;
    // Each feature has a bit of its own so that they combine: external authentication with SSCD is
    // 0x1 | 0x4 = 0x5. Test with &, and give a new feature an unused bit such as 0x8.
    static const unsigned int FEATURE_SECURE_MESSAGING = 0x2;
    static const unsigned int FEATURE_SSCD = 0x4;

protected:
    // Model and serial number of the token information from the stored CPLC.
    void fillIdentityFromCPLC();
    // Begins the transaction, re-presenting the PINs after a card reset.
    unsigned int beginResetAwareTransaction(CReaderTransaction& transaction, VirtualSlotMode mode);
    // The view's container of the index, emptied of the pair the key
    // specification uses (its keys removed from the card), or a new one
    // from the layout profile (created is then true; the caller owns it).
    CKeyContainer* prepareContainer(unsigned char index, unsigned int keySpec, unsigned int keySize,
                                    bool& created);

    // Atomic, so that counting from several threads loses no step. Members are constructed in the
    // order they stand here and destroyed in reverse, whatever order a constructor's initialiser
    // list uses.
    std::atomic<unsigned int> m_refCount;
    void* m_dllHandle;
    // A plain pointer: destroying the members does not release the reader by itself.
    IReader* m_reader;
    IPersonalisationDesc* m_persoDesc;
    CISOCmdBuilder m_cmdBuilder;
    CPinCache m_pinCache;
    // User, biometric and administrator logins are kept in separate flags, so one can change while
    // the others stay as they are.
    short m_authenticated;
    short m_bioAuthenticated;
    short m_adminAuthenticated;
    short m_qualifiedSignatureAvailable;
    // unsigned long has 32 bits on 64-bit Windows but 64 bits on 64-bit Linux and macOS, so do not
    // store it in a fixed binary layout.
    unsigned long m_freeMemory;
    unsigned int m_maxKeyContainers;
    // The text fields of this PKCS#11 structure have fixed widths, are padded with blanks and
    // carry no terminating null. Copy them by size and not with C string functions.
    CK_TOKEN_INFO m_tokenInfo;
    // A structure held by value has no null state, so a flag of its own has to tell whether the
    // token information was read.
    short m_tokenInfoRead;
    short m_initialized;
    short m_logicalStructureBuilt;
    CBuffer m_cplc;
    Algos::StackRandom m_random;
    short m_randomMixed;
    // Only a pointer is held, so the table it refers to must stay alive for as long as the module
    // may call through it.
    _SPECIFICREADERMETHOD* m_readerMethods;
    CString m_aid;
    // As a C string this takes 63 characters and the terminating null.
    char m_appletAid[64];
    CString m_cardManagerAid;
    unsigned int m_features;
    OBJINITIALIZE m_initMode;
    // The card cache, its three switches and the cache identifier. Module
    // classes that keep a cache identifier on the card allow the
    // modification check here (setModificationCheckAllowed) when they are built.
    CCardCacheStorage m_cacheStorage;
    CBuffer m_smMacKey;
    CBuffer m_smEncKey;
    CBuffer m_moduleKey1;
    CBuffer m_moduleKey2;
    CBuffer m_moduleKey3;
    CBuffer m_kek;
    // Named the opposite way round from isSMActivated, so take care with the sense when setting or
    // testing it.
    short m_smDisabled;
    CAPDUResponse m_lastResponse;
    CBuffer m_atr;
    // The inline accessors above read their members without taking this mutex. It is destroyed
    // before the buffers declared ahead of it, so no thread may still hold it when the module
    // goes.
    cMutex m_mutex;
    // Both marks start off, so commands are traced as ordinary ones until a caller asks otherwise.
    bool m_secretReads = false;
    bool m_secretWrites = false;

private:
    // A copy would duplicate the reference count and share the raw pointers, leaving two objects
    // that each seem to own the same state.
    ICardModule(const ICardModule&) = delete;
    ICardModule& operator=(const ICardModule&) = delete;
};

#endif
