#include "CSorvanV3ObjectFactory.h"

#include "CSorvanV3AuthenticationObjectPwd.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"

CSorvanV3ObjectFactory::CSorvanV3ObjectFactory() {}

CSorvanV3ObjectFactory::~CSorvanV3ObjectFactory() {}

CCardObject* CSorvanV3ObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass)
{
    if (objectClass == CP15AuthenticationPwdObject::kCredentialClass)
        return new CSorvanV3AuthenticationObjectPwd(module);
    return CP15ObjectFactory::getInstance(module, objectClass);
}

CCardObject* CSorvanV3ObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass,
                                                 unsigned int type)
{
    if (objectClass == CP15AuthenticationPwdObject::kCredentialClass)
        return new CSorvanV3AuthenticationObjectPwd(module);
    return CP15ObjectFactory::getInstance(module, objectClass, type);
}
