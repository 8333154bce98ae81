/*
 * Gives a test double a full set of profile methods that do no work, so that a derived class
 * writes just the ones its test exercises. The methods keep no state and pass nothing on to Base,
 * so they can be called in any order. Out parameters stay as the caller set them even where the
 * status is 0, so a test that needs data back has to override that method.
 */
#ifndef VELKA_TEST_CSTUBPERSODESC_H
#define VELKA_TEST_CSTUBPERSODESC_H

#include "PersoDef/IPersonalisationDesc.h"
#include "Toolbox/Win32Status.h"

// The layout a profile double leaves out, over either profile base: nothing
// on the card, success, no PIN verified. Doubles override what they record.
template <class Base> class CStubPersoDesc : public Base
{
public:
    explicit CStubPersoDesc(ICardModuleBase* module) : Base(module) {}

    // A caller that uses the result must cope with null, or the double must override this and the
    // next method.
    CKeyContainer* createContainer(unsigned int, unsigned int) override { return nullptr; }
    CCertificate* createCertificate() override { return nullptr; }
    unsigned int unlockPin(PinHolder*, unsigned int, PinHolder*, unsigned int, unsigned int) override
    {
        return 0;
    }
    // Fails instead of answering 0, which a caller would take for success; the value behind the
    // pointer isn't written.
    unsigned int isPinVerified(const wchar_t*, unsigned int*) override { return ERROR_NOT_SUPPORTED; }
    unsigned int changeAdministratorKey(unsigned char*, unsigned int) override { return 0; }
    // Success without touching buffer or length: a caller that passed a length of 64 still sees 64
    // and its own bytes.
    unsigned int readVirtualFile(CFile*, unsigned char*, unsigned int*) override { return 0; }
    unsigned int writeVirtualFile(CFile*, unsigned char*, unsigned int) override { return 0; }
    unsigned int createVirtualFile(CFile*, CApplication*) override { return 0; }
    unsigned int deleteVirtualFile(CFile*, CApplication*) override { return 0; }
    unsigned int createFile(CFile*) override { return 0; }
    unsigned int deleteFile(CFile*) override { return 0; }
    unsigned int resizeFile(CFile*) override { return 0; }
    unsigned int createDirectory(CApplication*) override { return 0; }
    unsigned int deleteDirectory(CApplication*) override { return 0; }
    unsigned int createContainerKeyGen(CKeyContainer*, short, CKeyPair*) override { return 0; }
    unsigned int createContainerKeyImport(unsigned int, CKeyContainer*, short) override { return 0; }
    unsigned int deleteContainer(CKeyContainer*, short) override { return 0; }
    unsigned int createObject(CCardObject*) override { return 0; }
    unsigned int removeObject(CCardObject*) override { return 0; }
    unsigned int readTokenInfo(CK_TOKEN_INFO*) override { return 0; }
    unsigned int writeTokenInfo(CK_TOKEN_INFO*, PinHolder*, unsigned int) override { return 0; }
    unsigned int cleanToken(PinHolder*, unsigned int) override { return 0; }
    unsigned int initializePin(const wchar_t*, PinHolder*, unsigned int) override { return 0; }
    unsigned int updateObjectPrivateList(CCardObject*, short) override { return 0; }
    unsigned int updateObjectPublicList(CCardObject*, short) override { return 0; }
    unsigned int updateObjectContainerList(CKeyContainer*, short, short) override { return 0; }
    unsigned int readContainerIndex(short) override { return 0; }
    unsigned int readObjectsIndex() override { return 0; }
};

#endif
