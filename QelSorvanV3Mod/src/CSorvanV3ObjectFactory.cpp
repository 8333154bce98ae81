#include "CSorvanV3ObjectFactory.h"

#include "CSorvanV3AttributeCertificate.h"
#include "CSorvanV3AuthenticationObjectPwd.h"
#include "CSorvanV3CardData.h"
#include "CSorvanV3Certificate.h"
#include "Cryptoki/CryptokiTypes.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"

CSorvanV3ObjectFactory::CSorvanV3ObjectFactory() {}

CSorvanV3ObjectFactory::~CSorvanV3ObjectFactory() {}

CCardObject* CSorvanV3ObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass)
{
    if (objectClass == CP15AuthenticationPwdObject::kCredentialClass)
        return new CSorvanV3AuthenticationObjectPwd(module);
    if (objectClass == CKO_DATA)
        return new CSorvanV3CardData(module);
    return CP15ObjectFactory::getInstance(module, objectClass);
}

CCardObject* CSorvanV3ObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass,
                                                 unsigned int type)
{
    if (objectClass == CP15AuthenticationPwdObject::kCredentialClass)
        return new CSorvanV3AuthenticationObjectPwd(module);
    // The card's file objects, as its directories describe them.
    if (objectClass == CKO_DATA)
        return new CSorvanV3CardData(module);
    if (objectClass == CKO_CERTIFICATE && type == 0)
        return new CSorvanV3Certificate(module);
    if (objectClass == CKO_CERTIFICATE && type == 1)
        return new CSorvanV3AttributeCertificate(module);
    return CP15ObjectFactory::getInstance(module, objectClass, type);
}
