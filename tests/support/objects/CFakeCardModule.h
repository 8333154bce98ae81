/*
 * Lets tests exercise code written against the card-module contract without a card: object
 * lifecycle calls do real work through a supplied reader and profile, while inline stubs fill in
 * the rest so that the class can be instantiated. A test wires in its collaborators through the
 * constructor or the setters, scripts outcomes, runs the code, then reads back counters or the
 * shared call log. The view is reached through the current profile, so the two always change
 * together. The stored pointers, the recorder's included, must stay valid for as long as the
 * module uses them.
 */
#ifndef VELKA_TEST_CFAKECARDMODULE_H
#define VELKA_TEST_CFAKECARDMODULE_H

#include "ICardModuleBase.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CISOCmdBuilder.h"
#include "Toolbox/PcscStatus.h"
#include "objects/CCallRecorder.h"

// Card-module double over the contract. Reader, layout profile and object
// factory are the test's (not owned, not counted); the logical card view is
// the profile's. Every operation the object model does not use answers 0,
// null or nothing, with secure messaging off. The object
// lifecycle runs as the framework runs it: one reader transaction around
// each call, re-authentication when the card was reset, the profile doing
// the card work. Re-authentication is counted, the random source is a
// deterministic counter whose next draws can be made to fail.
class CFakeCardModule : public ICardModuleBase
{
public:
    // With all defaults the lifecycle calls still answer 0, since a missing reader, profile or
    // recorder only skips its step. The recorder can be given only here; reader and profile can be
    // swapped later.
    explicit CFakeCardModule(IReader* reader = nullptr, IPersonalisationDesc* profile = nullptr,
                             CCallRecorder* recorder = nullptr);
    ~CFakeCardModule() override;

    IReader* getReader() override;
    IPersonalisationDesc* getPersoDesc() override;
    CObjectFactory* getObjectFactory() override;
    // Asks the profile on each call instead of keeping a pointer, so it is null without a profile
    // and follows setPersoDesc() at once.
    CLogicalCardView* getLogicalCardView() override;
    // Points into this object, so the result is never null but ends with the module. Callers share
    // the one builder and whatever state it holds.
    CISOCmdBuilder* getApduBuilder() override;
    // Passes the container to the profile alone; this method does not touch the logical card view.
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;
    // An object the logical card view already knows is refused with kObjectAlreadyPresent. Without
    // a profile there is no view either, so the call answers 0 and creates nothing. This method
    // does not itself add the object to the view.
    unsigned int createObject(CCardObject* object) override;
    // The profile removes the object first and the view follows only on status 0. A null object
    // answers 0.
    unsigned int removeObject(CCardObject* object) override;
    // After a successful profile update, refreshes the view and then calls the profile's
    // updateObjectList() with 1, in that order. Objects that are not CCryptoObject get the profile
    // update only.
    unsigned int updateObject(CCardObject* object) override;
    // Calls the object's own readObject() inside the transaction, so the status is the object's. A
    // null object still opens and closes a transaction and answers 0.
    unsigned int readObject(CCardObject* object) override;
    // Each call overwrites the recorded reset flag and mode, so only the latest pair can be read
    // back, while the counter covers them all. A reset seen by enter() arrives here as true with
    // mode 0.
    unsigned int _reAuthenticate(bool afterReset, VirtualSlotMode mode) override;
    // Successive draws continue one sequence: a draw of 2 bytes and then one of 3 give the same
    // five bytes as a single draw of 5. Expected values therefore depend on what was drawn before.
    unsigned int _generateRandom(unsigned char* buffer, unsigned int length) override;
    short isRSAPSSSupported() override;
    // Swaps the pointer only. Doing so in the middle of a lifecycle call would send
    // endTransaction() to another reader than the one that began the transaction.
    void setReader(IReader* reader) override { m_reader = reader; }
    void setPersoDesc(IPersonalisationDesc* profile) override { m_profile = profile; }

    // The rest of the contract, trivially.
    unsigned int AddRef() override { return 0; }
    // Neither this nor AddRef() counts or deletes, so no sequence of the two ends the module's
    // life; that stays with whoever created it.
    unsigned int Release() override { return 0; }
    // The handle is dropped, so getDllHandle() answers null whatever was set. setAid() and
    // getAid() behave alike.
    void setDllHandle(void*) override {}
    void* getDllHandle() override { return nullptr; }
    void setAid(CString) override {}
    CString getAid() override { return CString(); }
    char* getAppletAid() override { return nullptr; }
    CString getCardManagerAid() override { return CString(); }
    const char* getDLLModuleName() override { return "FakeCardModule"; }
    const char* getCardName() override { return "FakeCardModule"; }
    void setSpecificReaderMethod(_SPECIFICREADERMETHOD*) override {}
    void setCPLC(unsigned char*, unsigned int) override {}
    short isInitialized() override { return 0; }
    short isCacheActived() override { return 0; }
    short isAuthenticate() override { return 0; }
    short isBioAuthenticate() override { return 0; }
    short isAuthenticateAdmin() override { return 0; }
    // Keeps state, unlike the stubs around it: gives back exactly the value last set, not reduced
    // to 0 or 1, and 0 before the first set.
    short isQualifiedSignatureAvailable() override { return m_qualifiedSignatureAvailable; }
    unsigned int checkAndRetoreAuthentication(bool) override { return 0; }
    void setAuthenticated(short) override {}
    void setBioAuthenticated(short) override {}
    void setAuthenticatedAdmin(short) override {}
    void setQualifiedSignatureAvailable(short available) override
    {
        m_qualifiedSignatureAvailable = available;
    }
    // Succeeds without creating a profile; getPersoDesc() still gives whatever the test supplied.
    unsigned int instanciatePersoDesc() override { return 0; }
    unsigned int initialize(OBJINITIALIZE) override { return 0; }
    unsigned int getMaxKeyContainers() override { return 0; }
    unsigned int getKeyContainersAvailable() override { return 0; }
    unsigned int verifyCardContext() override { return 0; }
    CPinCache* getPinCache() override { return nullptr; }
    _SPECIFICREADERMETHOD* getSpecificReaderMethod() override { return nullptr; }
    CLogicalCardView* getDefaultFileStructure() override { return nullptr; }
    CPrivateKey* getPrivateKey(unsigned char, unsigned int) override { return nullptr; }
    void setTokenInfo(CK_TOKEN_INFO) override {}
    // Status 0 does not mean the structure was filled: the pointer is ignored and the caller's
    // CK_TOKEN_INFO keeps its earlier contents.
    unsigned int getTokenInfo(CK_TOKEN_INFO*, VirtualSlotMode) override { return 0; }
    // Value-initialised, so numbers are 0 and the text fields hold zero bytes, not the blank
    // padding that PKCS #11 prescribes.
    CK_TOKEN_INFO getTokenInformation() override { return CK_TOKEN_INFO(); }
    short isTokenInformationRead() override { return 0; }
    unsigned int writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int) override { return 0; }
    unsigned int reInitCardStatus() override { return 0; }
    unsigned int refreshInfo() override { return 0; }
    unsigned int logout() override { return 0; }
    unsigned int getCardCapabilities(QEL_CARD_CAPABILITIES*) override { return 0; }
    // Accepts any PIN. The last parameter is not written, so a caller that reads it afterwards
    // sees its own starting value.
    unsigned int authenticatePin(const wchar_t*, PinHolder*, unsigned int, unsigned int*) override
    {
        return 0;
    }
    unsigned int getChallenge(PinHolder*, unsigned int*) override { return 0; }
    unsigned int authenticateChallenge(PinHolder*, unsigned int, unsigned int*) override { return 0; }
    unsigned int deauthenticate(const wchar_t*, unsigned int) override { return 0; }
    unsigned int changeAuthenticator(const wchar_t*, PinHolder*, unsigned int, PinHolder*, unsigned int,
                                     unsigned int, unsigned int, unsigned int*) override
    {
        return 0;
    }
    unsigned int unblockPin(const wchar_t*, PinHolder*, unsigned int, PinHolder*, unsigned int, unsigned int,
                            unsigned int) override
    {
        return 0;
    }
    unsigned int createContainerKeyGen(unsigned char, unsigned int, unsigned int) override { return 0; }
    unsigned int createContainerKeyImport(unsigned char, unsigned int, unsigned int, CKey*) override
    {
        return 0;
    }
    unsigned int updateEmptyContainer(CKeyContainer*, short) override { return 0; }
    unsigned int deleteContainer(unsigned char, short) override { return 0; }
    unsigned int getContainerInfo(unsigned char, QEL_CONTAINER_INFO*) override { return 0; }
    // Answers 0 without touching the output pointer or the length. A caller must initialise both
    // beforehand, or it would go on with indeterminate values after an apparent success.
    unsigned int readFile(char*, char*, unsigned char**, unsigned int*, short) override { return 0; }
    unsigned int writeFile(char*, char*, unsigned char*, unsigned int, short) override { return 0; }
    unsigned int createFile(char*, char*, unsigned int, QEL_CARD_FILE_ACCESS_CONDITION, short) override
    {
        return 0;
    }
    unsigned int deleteFile(char*, char*, short) override { return 0; }
    unsigned int getFileInfo(char*, char*, QEL_CARD_FILE_INFO*) override { return 0; }
    unsigned int createDirectory(char*, QEL_CARD_DIRECTORY_ACCESS_CONDITION) override { return 0; }
    unsigned int deleteDirectory(char*) override { return 0; }
    // Writes neither the signature nor its length, so status 0 carries no signature to check.
    // rsadecrypt() and dhagreement() leave their buffers alone in the same way.
    unsigned int signData(CPrivateKey*, unsigned char*, unsigned int, unsigned char*, unsigned int*) override
    {
        return 0;
    }
    unsigned int rsadecrypt(CPrivateKey*, unsigned char*, unsigned int*, unsigned long*) override
    {
        return 0;
    }
    unsigned int dhagreement(CPrivateKey*, unsigned int, unsigned int, unsigned char*, unsigned int,
                             unsigned char*) override
    {
        return 0;
    }
    unsigned int queryKeySizes(unsigned int, QEL_CARD_KEY_SIZES*) override { return 0; }
    unsigned int isPinVerified(const wchar_t*, unsigned int*) override { return 0; }
    short isAuthAdminUseExternalAuth() override { return 0; }
    unsigned int cleanToken(PinHolder*, unsigned int) override { return 0; }
    unsigned int initializePin(const wchar_t*, PinHolder*, unsigned int) override { return 0; }
    unsigned int generateKey(CCardObject*) override { return 0; }
    unsigned int deriveKey(CCardObject*, unsigned int, unsigned int, unsigned char*, unsigned int*,
                           unsigned char*) override
    {
        return 0;
    }
    unsigned int getCompressDataSize(unsigned char*, unsigned int) override { return 0; }
    CString buildCreateDFParameter(CString, unsigned int, QEL_CARD_DIRECTORY_ACCESS_CONDITION) override
    {
        return CString();
    }
    CString buildCreateDFParameter(unsigned int, unsigned int, CString) override { return CString(); }
    CString buildCreateEFParameter(FILETYPE, unsigned int, unsigned int,
                                   QEL_CARD_FILE_ACCESS_CONDITION) override
    {
        return CString();
    }
    CString buildCreateEFParameter(FILETYPE, unsigned int, unsigned int, CString) override
    {
        return CString();
    }
    unsigned int getEFIDFromLogicalName(char*) override { return 0; }
    // Takes any card response as success, whatever status words it holds.
    unsigned int analyseSW(CAPDUResponse) override { return 0; }
    unsigned int _selectApplication() override { return 0; }
    unsigned int _selectCardManager() override { return 0; }
    unsigned int _selectParent() override { return 0; }
    unsigned int _selectRootFile() override { return 0; }
    // The overloads differ by file id, CString and char pointer. A plain literal 0 converts
    // equally well to the id and to the pointer and does not compile; 0u picks this one.
    unsigned int _selectDF(unsigned int) override { return 0; }
    unsigned int _selectDF(CString) override { return 0; }
    unsigned int _selectDF(char*) override { return 0; }
    unsigned int _selectFile(char*) override { return 0; }
    unsigned int _selectFile(CString) override { return 0; }
    unsigned int _selectFile(unsigned int) override { return 0; }
    unsigned int _selectFile(unsigned int, unsigned int&) override { return 0; }
    unsigned int _readBinary(unsigned char**, unsigned int*) override { return 0; }
    unsigned int _readRecord(unsigned char, unsigned char**, unsigned int*) override { return 0; }
    unsigned int _updateBinary(unsigned char, unsigned int, unsigned char*, unsigned int, short) override
    {
        return 0;
    }
    unsigned int _updateBinary(unsigned int, unsigned int, unsigned char*, unsigned int, short) override
    {
        return 0;
    }
    unsigned int _updateBinary(unsigned int, unsigned char*, unsigned int, short) override { return 0; }
    unsigned int _appendRecord(unsigned char*, unsigned int) override { return 0; }
    unsigned int _updateRecord(unsigned char, unsigned char*, unsigned int) override { return 0; }
    unsigned int _deleteRecord(unsigned char) override { return 0; }
    unsigned int _createFile(FILETYPE, unsigned int, unsigned int, CString) override { return 0; }
    unsigned int _createDF(unsigned int, unsigned int, CString) override { return 0; }
    unsigned int _deleteFile(unsigned int) override { return 0; }
    unsigned int _deleteDF(unsigned int) override { return 0; }
    unsigned int _deleteFile(CString) override { return 0; }
    unsigned int _deleteDF(CString) override { return 0; }
    unsigned int _readFile(const char*, const char*, unsigned char**, unsigned int*, short) override
    {
        return 0;
    }
    // The size is a reference and stays as the caller passed it, as does the data pointer.
    unsigned int _readFile(unsigned int, unsigned char**, unsigned int&, unsigned int) override { return 0; }
    unsigned int _updateFile(unsigned int, unsigned char, unsigned int, unsigned char**, unsigned int, short,
                             unsigned int) override
    {
        return 0;
    }
    unsigned int _updateFile(unsigned int, unsigned int, unsigned char**, unsigned int, short,
                             unsigned int) override
    {
        return 0;
    }
    unsigned int _restoreContext() override { return 0; }
    unsigned int _sign(unsigned char*, unsigned int, unsigned char**, unsigned int*) override { return 0; }
    unsigned int _rsadecipher(unsigned char*, unsigned int, unsigned char**, unsigned int*) override
    {
        return 0;
    }
    // The caller's variable is not written, so its starting value is what will look like the free
    // memory.
    unsigned int _getFreeMemory(unsigned long&) override { return 0; }
    void _setFreeMemory(unsigned long&) override {}
    unsigned int _getVersion(unsigned char&, unsigned char&) override { return 0; }
    unsigned int _getCPLC() override { return 0; }
    unsigned int _checkCounters(unsigned short&, unsigned short&, unsigned short&) override { return 0; }
    unsigned int _checkPINHistory() override { return 0; }
    unsigned int _checkComplexityLevel(unsigned char&, unsigned char&, unsigned char&,
                                       unsigned char&) override
    {
        return 0;
    }
    // The count is not written either. A caller that first asks for the count and then for the
    // list must start it at 0 to see an empty list.
    unsigned int _getSupportedMechanisms(unsigned long*, unsigned int*) override { return 0; }
    unsigned int _getMechanismInfo(unsigned long, CK_MECHANISM_INFO*) override { return 0; }
    unsigned int _seedRandom(unsigned char*, unsigned int) override { return 0; }
    void initLogicalFileStruture() override {}
    // Creates nothing, and the lookups below answer null too, so a walk over the containers ends
    // before its first step.
    CKeyContainer* createContainer(unsigned char) override { return nullptr; }
    CKeyContainer* getFirstContainer() override { return nullptr; }
    CKeyContainer* getNextContainer() override { return nullptr; }
    void deleteContainer(char*) override {}
    CKeyContainer* getContainer(char*) override { return nullptr; }
    unsigned int generateContKeys(CKeyContainer*, unsigned int, unsigned int, CKeyPair*) override
    {
        return 0;
    }
    short isBioSupported() override { return 0; }
    // Reports success but leaves the buffer as it was. The messaging calls below likewise write no
    // output, and the key getters answer 0 without supplying a key.
    unsigned int _initializeSecureSession(CBuffer&) override { return 0; }
    unsigned int _closeSecureSession() override { return 0; }
    void decryptMessagingEnc(CBuffer&, CBuffer&, CBuffer&) override {}
    void computeSecureMessagingEncMac(CBuffer*, CBuffer*, CBuffer*, CBuffer&, CBuffer&, CBuffer*) override {}
    unsigned int getSMEncKey(CBuffer&) override { return 0; }
    unsigned int getSMMacKey(CBuffer&) override { return 0; }
    unsigned int getKek(CBuffer&) override { return 0; }
    short isSMActivated() override { return 0; }
    short isSSCDActivated() override { return 0; }
    // Neither limit is written; callers must preset both.
    void getMinMaxSizeForMechanism(unsigned int, unsigned int*, unsigned int*) override {}
    // A read loop that advances by this value would make no progress, so chunked reading cannot be
    // driven through this double.
    unsigned char getMaxBinaryReadLength() override { return 0; }
    unsigned int _selectAndReadBinaryFile(unsigned int, unsigned char**, unsigned int*) override { return 0; }
    void setSerialNumberInTokenInfo(unsigned char*, unsigned char) override {}
    // Maximum and minimum are both 0, so a length check between them would admit only an empty
    // PIN.
    unsigned int getPinMaxLength() override { return 0; }
    unsigned int getPinMinLength() override { return 0; }
    unsigned long getTotalPublicMemory() override { return 0; }
    unsigned long getTotalPrivateMemory() override { return 0; }
    unsigned int getTagForLengthOfFile() override { return 0; }
    unsigned int getFCPTag() override { return 0; }
    unsigned int loadSMKeys() override { return 0; }
    short clearCache() override { return 0; }
    // Nothing is kept: after this call isFileinStorage() still answers 0, and readFileinStorage()
    // leaves its outputs unset.
    short writeFileinStorage(unsigned int, unsigned char*, unsigned int) override { return 0; }
    short readFileinStorage(unsigned int, unsigned char**, unsigned int&) override { return 0; }
    short deleteFileinStorage(unsigned int) override { return 0; }
    short isFileinStorage(unsigned int) override { return 0; }
    void setActivateSmartCardCache(short) override {}
    void setCacheModificationCheck(short) override {}
    unsigned int _getCacheID() override { return 0; }
    unsigned int _updateCacheID() override { return 0; }
    short isCacheUptodate(unsigned char*) override { return 0; }
    short isSpecificSerialNumber() override { return 0; }
    void setSpecificSerialNumber(short) override {}
    unsigned int encryptData(CBuffer&, CBuffer&) override { return 0; }
    short encryptDataNeeded() override { return 0; }
    unsigned int getSizeOfCurrentFile() override { return 0; }
    unsigned int getSizeOfCurrentFile(CAPDUResponse) override { return 0; }
    // Builds a new default response each time; no earlier exchange is remembered.
    CAPDUResponse getApduResponse() override { return CAPDUResponse(); }
    void setAtr(const CBuffer&) override {}
    bool cleanWinscardCache() override { return true; }
    CPinPolicy* getPinPolicy() override { return nullptr; }
    const char* getAdf() override { return ""; }

    // getObjectFactory() answers null until this is called.
    void setObjectFactory(CObjectFactory* factory) { m_factory = factory; }
    void setRSAPSSSupported(bool supported) { m_pssSupported = supported; }
    // Reaches direct callers of _reAuthenticate() only. enter() does not return it, so it cannot
    // stop a lifecycle call.
    void setReAuthenticateStatus(unsigned int status) { m_reAuthStatus = status; }
    // The next `count` draws fail with `status` and leave the buffer alone.
    void failNextRandom(unsigned int status, int count = 1);

    // Includes the calls enter() makes after a card reset as well as direct ones.
    int reAuthenticateCalls() const { return m_reAuthCalls; }
    // Also false before the first call, so check reAuthenticateCalls() to tell no call from a call
    // without a reset.
    bool lastReAuthenticateReset() const { return m_lastReAuthReset; }
    VirtualSlotMode lastReAuthenticateMode() const { return m_lastReAuthMode; }
    // Counts calls, not bytes, including those that failed or passed a null buffer.
    int randomCalls() const { return m_randomCalls; }

    // The byte the deterministic source gives at draw position n.
    static unsigned char randomByteAt(unsigned long n);

    // Shares its value with a PC/SC status, so a reader failing with that same code in
    // beginTransaction() looks like a duplicate to the caller of createObject().
    static constexpr unsigned int kObjectAlreadyPresent = SCARD_E_INVALID_VALUE;

private:
    // Opens the transaction of one lifecycle call; re-authenticates after a reset.
    unsigned int enter();
    // Must follow each successful enter() exactly once, on failure paths too; after a failed
    // enter() there is nothing to end.
    void leave();

    IReader* m_reader;
    IPersonalisationDesc* m_profile;
    CObjectFactory* m_factory;
    // May be null, in which case recordCall() does nothing.
    CCallRecorder* m_recorder;
    CISOCmdBuilder m_builder;
    bool m_pssSupported;
    unsigned int m_reAuthStatus;
    int m_reAuthCalls;
    bool m_lastReAuthReset;
    VirtualSlotMode m_lastReAuthMode;
    // Advances by one for each byte delivered and is never set back, so a test that needs the
    // sequence from position 0 needs a new module.
    unsigned long m_randomPosition;
    int m_randomCalls;
    // Consulted only while m_randomFailuresLeft is above 0; the old status stays here unused
    // afterwards.
    unsigned int m_randomFailure;
    int m_randomFailuresLeft;
    short m_qualifiedSignatureAvailable = 0;
};

#endif
