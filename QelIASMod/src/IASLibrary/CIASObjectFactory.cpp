#include "IASLibrary/CIASObjectFactory.h"

#include <cstring>

#include "Cryptoki/CryptokiTypes.h"
#include "IASLibrary/CIASAttributeCertificate.h"
#include "IASLibrary/CIASAuthenticationObjectPwd.h"
#include "IASLibrary/CIASCardData.h"
#include "IASLibrary/CIASCertificate.h"
#include "IASLibrary/CIASECPrivateKey.h"
#include "IASLibrary/CIASECPublicKey.h"
#include "IASLibrary/CIASRSAPrivateKey.h"
#include "IASLibrary/CIASRSAPublicKey.h"
#include "Objects/CAttribute.h"
#include "Objects/CTemplate.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"

namespace
{

bool integerOf(CTemplate& values, unsigned int type, unsigned long& value)
{
    CAttribute* attribute = values.getAttribute(type);
    if (attribute == nullptr)
        return false;
    value = attribute->asInteger();
    return true;
}

// RSA (0) and EC (3) keys only.
CCryptoObject* newKey(ICardModuleBase* module, unsigned long objectClass, unsigned long type)
{
    const bool isPublic = objectClass == CKO_PUBLIC_KEY;
    if (type == CKK_RSA)
        return isPublic
                   ? static_cast<CCryptoObject*>(new CIASRSAPublicKey(module))
                   : static_cast<CCryptoObject*>(static_cast<CRSAPrivateKey*>(new CIASRSAPrivateKey(module)));
    if (type == CKK_EC)
        return isPublic
                   ? static_cast<CCryptoObject*>(new CIASECPublicKey(module))
                   : static_cast<CCryptoObject*>(static_cast<CECCPrivateKey*>(new CIASECPrivateKey(module)));
    return nullptr;
}

} // namespace

CIASObjectFactory::CIASObjectFactory() {}

CIASObjectFactory::~CIASObjectFactory() {}

CCardObject* CIASObjectFactory::getInstance(ICardModuleBase*, unsigned char*, short)
{
    return nullptr;
}

CCardObject* CIASObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass)
{
    switch (objectClass)
    {
    case CKO_DATA:
        return new CIASCardData(module);
    case CKO_CERTIFICATE:
        return new CIASCertificate(module);
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
        return newKey(module, objectClass, CKK_RSA);
    case CP15AuthenticationPwdObject::kCredentialClass:
        return new CIASAuthenticationObjectPwd(module);
    default:
        return nullptr;
    }
}

CCardObject* CIASObjectFactory::getInstance(ICardModuleBase* module, unsigned int objectClass,
                                            unsigned int type)
{
    switch (objectClass)
    {
    case CKO_CERTIFICATE:
        if (type == CKC_X_509_ATTR_CERT)
            return new CIASAttributeCertificate(module);
        return new CIASCertificate(module);
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
        return newKey(module, objectClass, type);
    case CKO_DATA:
    case CP15AuthenticationPwdObject::kCredentialClass:
        return getInstance(module, objectClass);
    default:
        return nullptr;
    }
}

CCardObject* CIASObjectFactory::instanciateObject(CTemplate& values, ICardModuleBase* module)
{
    unsigned long objectClass = 0;
    if (!integerOf(values, CKA_CLASS, objectClass))
        return nullptr;
    CAttribute* token = values.getAttribute(CKA_TOKEN);
    if (token != nullptr && !token->asBool())
        return CObjectFactory::instanciateObject(values, module);
    unsigned long type = 0;
    CCryptoObject* object = nullptr;
    const char* label = nullptr;
    switch (objectClass)
    {
    case CKO_DATA:
        object = new CIASCardData(module);
        break;
    case CKO_CERTIFICATE:
        if (!integerOf(values, CKA_CERTIFICATE_TYPE, type))
            return nullptr;
        if (type == CKC_X_509)
            object = new CIASCertificate(module);
        else if (type == CKC_X_509_ATTR_CERT)
            object = new CIASAttributeCertificate(module);
        break;
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
        if (!integerOf(values, CKA_KEY_TYPE, type) || (type != CKK_RSA && type != CKK_EC))
            return nullptr;
        object = newKey(module, objectClass, type);
        if (objectClass == CKO_PUBLIC_KEY)
            label = type == CKK_RSA ? "an ias rsa Public key" : "an ias ecc Public key";
        else
            label = type == CKK_RSA ? "an ias rsa Private key" : "an ias ecc Private key";
        break;
    default:
        break;
    }
    if (object == nullptr)
        return nullptr;
    object->initialize(values);
    unsigned long bits = 0;
    if ((objectClass == CKO_PUBLIC_KEY || objectClass == CKO_PRIVATE_KEY) && type == CKK_RSA &&
        integerOf(values, CKA_MODULUS_BITS, bits))
        object->setSize(static_cast<unsigned int>(bits));
    if (label != nullptr)
    {
        CBuffer current(0);
        object->getLabel(current);
        if (current.GetLength() == 0)
            object->setLabel(
                CBuffer(reinterpret_cast<const unsigned char*>(label), static_cast<int>(std::strlen(label))));
    }
    return object;
}
