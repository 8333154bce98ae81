#include "module/CTestPersoDesc.h"

#include "Toolbox/Win32Status.h"

CTestPersoDesc::CTestPersoDesc(ICardModuleBase* module) : IPersonalisationDesc(module) {}

CTestPersoDesc::~CTestPersoDesc() {}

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
