/*
 * Builds card objects from attribute templates, choosing CTestRsaKey for an RSA private key of a
 * CTestCardModule and the base factory for everything else.
 */
#include "module/CTestObjectFactory.h"

#include "Objects/CTemplate.h"
#include "module/CTestCardModule.h"
#include "module/CTestRsaKey.h"

CCardObject* CTestObjectFactory::instanciateObject(CTemplate& values, ICardModuleBase* module)
{
    CAttribute* objectClass = values.getAttribute(CKA_CLASS);
    CAttribute* keyType = values.getAttribute(CKA_KEY_TYPE);
    CTestCardModule* testModule = dynamic_cast<CTestCardModule*>(module);
    // Objects such as certificates carry no key type, so both attributes are checked for null
    // before their values are read.
    if (testModule == nullptr || objectClass == nullptr || keyType == nullptr ||
        objectClass->asInteger() != CKO_PRIVATE_KEY || keyType->asInteger() != CKK_RSA)
        return CObjectFactory::instanciateObject(values, module);
    CTestRsaKey* key = new CTestRsaKey(testModule);
    key->initialize(values);
    return key;
}
