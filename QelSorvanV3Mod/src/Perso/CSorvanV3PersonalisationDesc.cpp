#include "Perso/CSorvanV3PersonalisationDesc.h"

#include "CSorvanV3Module.h"
#include "Toolbox/Win32Status.h"

CSorvanV3PersonalisationDesc::CSorvanV3PersonalisationDesc(CSorvanV3Module* module)
    : IP15PersonalisationDesc(module), m_module(module)
{
}

CSorvanV3PersonalisationDesc::~CSorvanV3PersonalisationDesc() {}

CKeyContainer* CSorvanV3PersonalisationDesc::createContainer(unsigned int, unsigned int)
{
    return nullptr;
}

CCertificate* CSorvanV3PersonalisationDesc::createCertificate()
{
    return nullptr;
}

unsigned int CSorvanV3PersonalisationDesc::changeAdministratorKey(unsigned char*, unsigned int)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::readVirtualFile(CFile*, unsigned char*, unsigned int*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::writeVirtualFile(CFile*, unsigned char*, unsigned int)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::createVirtualFile(CFile*, CApplication*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::deleteVirtualFile(CFile*, CApplication*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::createFile(CFile*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::deleteFile(CFile*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::resizeFile(CFile*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::createDirectory(CApplication*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::deleteDirectory(CApplication*)
{
    return 0;
}

unsigned int CSorvanV3PersonalisationDesc::createContainerKeyGen(CKeyContainer*, short, CKeyPair*)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CSorvanV3PersonalisationDesc::createContainerKeyImport(unsigned int, CKeyContainer*, short)
{
    return ERROR_NOT_SUPPORTED;
}

unsigned int CSorvanV3PersonalisationDesc::initializePin(const wchar_t*, PinHolder*, unsigned int)
{
    return 0;
}
