/*
 * Declares a layout that fulfils the whole IPersonalisationDesc interface without any data behind
 * it. The class adds no fields, and the module given to the constructor is passed straight to the
 * base class. Callers learn the outcome from the return value alone: null from the methods that
 * return a pointer, an error status from those that would change or report something, and 0 from
 * the index readers.
 */
#ifndef VELKA_TEST_CTESTPERSODESC_H
#define VELKA_TEST_CTESTPERSODESC_H

#include "PersoDef/IPersonalisationDesc.h"

// The stub layout of the test card module: a card with no files or
// objects of its own. It reads nothing and refuses every change.
class CTestPersoDesc : public IPersonalisationDesc
{
public:
    // Explicit, so a module pointer is not turned into a layout by an implicit conversion.
    explicit CTestPersoDesc(ICardModuleBase* module);
    ~CTestPersoDesc() override;

    // Returns null, so the result has to be tested before use.
    CCertificate* createCertificate() override;
    unsigned int createObject(CCardObject* object) override;
    unsigned int removeObject(CCardObject* object) override;
    unsigned int updateObjectPrivateList(CCardObject* object, short add) override;
    unsigned int updateObjectPublicList(CCardObject* object, short add) override;
    // Refused like the two object lists above, whatever the update and smartCardLogon values are.
    unsigned int updateObjectContainerList(CKeyContainer* container, short update,
                                           short smartCardLogon) override;

    // The rest of the layout: nothing to read, every change refused.
    CKeyContainer* createContainer(unsigned int index, unsigned int keySize) override;
    unsigned int unlockPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                           unsigned int newPinLength, unsigned int pinId) override;
    // Returns an error status and leaves triesLeft unset, so it tells nothing about the PIN.
    unsigned int isPinVerified(const wchar_t* pinName, unsigned int* triesLeft) override;
    unsigned int changeAdministratorKey(unsigned char* key, unsigned int length) override;
    // Leaves buffer and length as they were.
    unsigned int readVirtualFile(CFile* file, unsigned char* buffer, unsigned int* length) override;
    unsigned int writeVirtualFile(CFile* file, unsigned char* data, unsigned int length) override;
    unsigned int createVirtualFile(CFile* file, CApplication* directory) override;
    unsigned int deleteVirtualFile(CFile* file, CApplication* directory) override;
    unsigned int createFile(CFile* file) override;
    unsigned int deleteFile(CFile* file) override;
    unsigned int resizeFile(CFile* file) override;
    unsigned int createDirectory(CApplication* directory) override;
    unsigned int deleteDirectory(CApplication* directory) override;
    unsigned int createContainerKeyGen(CKeyContainer* container, short smartCardLogon,
                                       CKeyPair* keyPair) override;
    unsigned int createContainerKeyImport(unsigned int keySpec, CKeyContainer* container,
                                          short smartCardLogon) override;
    unsigned int deleteContainer(CKeyContainer* container, short smartCardLogon) override;
    // Fails without filling in info.
    unsigned int readTokenInfo(CK_TOKEN_INFO* info) override;
    unsigned int writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin, unsigned int length) override;
    unsigned int cleanToken(PinHolder* adminPin, unsigned int length) override;
    unsigned int initializePin(const wchar_t* pinName, PinHolder* pin, unsigned int length) override;
    // The index readers return 0, the success status, so a caller goes on with an empty card
    // instead of stopping at an error.
    unsigned int readContainerIndex(short mode) override;
    unsigned int readObjectsIndex() override;
    // No index files either.
    unsigned int readDirectoryIndex() override;
    unsigned int readFileIndex(const char* directory) override;
};

#endif
