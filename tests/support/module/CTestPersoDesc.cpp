/*
 * Implements a card layout in which nothing is stored. Requests to change something, and those
 * that would have to fill in an answer, return ERROR_NOT_SUPPORTED without touching their
 * arguments. The methods that create a certificate or container return null, while the index
 * readers return 0, so loading an index succeeds and adds nothing. No method sends a command or
 * keeps state, so they can be called in any order.
 */
#include "module/CTestPersoDesc.h"

#include "Toolbox/Win32Status.h"

CTestPersoDesc::CTestPersoDesc(ICardModuleBase* module) : IPersonalisationDesc(module) {}

CTestPersoDesc::~CTestPersoDesc() {}

// There is no error code to return here, so null is the refusal and a caller has to test for it.
CCertificate* CTestPersoDesc::createCertificate()
{
    return nullptr;
}

unsigned int CTestPersoDesc::createObject(CCardObject*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::removeObject(CCardObject*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::updateObjectPrivateList(CCardObject*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::updateObjectPublicList(CCardObject*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::updateObjectContainerList(CKeyContainer*, short, short)
{
    return ERROR_NOT_SUPPORTED;
}

// Refuses through null as createCertificate does, whatever the index or key size.
CKeyContainer* CTestPersoDesc::createContainer(unsigned int index, unsigned int keySize)
{
    return nullptr;
}

unsigned int CTestPersoDesc::unlockPin(PinHolder* puk, unsigned int pukLength, PinHolder* newPin,
                                       unsigned int newPinLength, unsigned int pinId)
{
    return ERROR_NOT_SUPPORTED;
}

// The answer is an error and not a "no": triesLeft is left as the caller set it and must not be
// read as a retry count.
unsigned int CTestPersoDesc::isPinVerified(const wchar_t* pinName, unsigned int* triesLeft)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::changeAdministratorKey(unsigned char* key, unsigned int length)
{
    return ERROR_NOT_SUPPORTED;
}

// Neither buffer nor length is written, so after this error the caller's length still holds its
// old value and says nothing about data read.
unsigned int CTestPersoDesc::readVirtualFile(CFile* file, unsigned char* buffer, unsigned int* length)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::writeVirtualFile(CFile* file, unsigned char* data, unsigned int length)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::createVirtualFile(CFile* file, CApplication* directory)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::deleteVirtualFile(CFile* file, CApplication* directory)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::createFile(CFile* file)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::deleteFile(CFile* file)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::resizeFile(CFile* file)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::createDirectory(CApplication* directory)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::deleteDirectory(CApplication* directory)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::createContainerKeyGen(CKeyContainer* container, short smartCardLogon,
                                                   CKeyPair* keyPair)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::createContainerKeyImport(unsigned int keySpec, CKeyContainer* container,
                                                      short smartCardLogon)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::deleteContainer(CKeyContainer* container, short smartCardLogon)
{
    return ERROR_NOT_SUPPORTED;
}

// The structure is left unfilled; its fields mean nothing after this call.
unsigned int CTestPersoDesc::readTokenInfo(CK_TOKEN_INFO* info)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::writeTokenInfo(CK_TOKEN_INFO* info, PinHolder* adminPin, unsigned int length)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::cleanToken(PinHolder* adminPin, unsigned int length)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CTestPersoDesc::initializePin(const wchar_t* pinName, PinHolder* pin, unsigned int length)
{
    return ERROR_NOT_SUPPORTED;
}

// Zero is the success status, unlike the refusals above: an empty index is a valid result, and an
// error here would report a failed read instead.
unsigned int CTestPersoDesc::readContainerIndex(short mode)
{
    return 0;
}

unsigned int CTestPersoDesc::readObjectsIndex()
{
    return 0;
}

unsigned int CTestPersoDesc::readDirectoryIndex()
{
    return 0;
}

unsigned int CTestPersoDesc::readFileIndex(const char*)
{
    return 0;
}
