/*
 * Turns Cryptoki object classes and types into new IAS-ECC objects. The getInstance overloads
 * serve callers that know the class, and perhaps the type, as numbers; newTokenObject takes the
 * type from a template instead. Both ways share newKey for keys, and a null result means that
 * there is no object for the request. The two ways differ on missing or unknown types: getInstance
 * falls back to a default where newTokenObject refuses.
 */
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

// RSA (0) and EC (3) keys only.
CCryptoObject* newKey(ICardModuleBase* module, unsigned long objectClass, unsigned long type)
{
    // Any class but CKO_PUBLIC_KEY counts as private here, so callers must let only the two key
    // classes through, as the switches below do.
    const bool isPublic = objectClass == CKO_PUBLIC_KEY;
    // The private keys are cast in two steps, which fixes the path to CCryptoObject through their
    // object-model base.
    if (type == CKK_RSA)
        return isPublic
                   ? static_cast<CCryptoObject*>(new CIASRSAPublicKey(module))
                   : static_cast<CCryptoObject*>(static_cast<CRSAPrivateKey*>(new CIASRSAPrivateKey(module)));
    if (type == CKK_EC)
        return isPublic
                   ? static_cast<CCryptoObject*>(new CIASECPublicKey(module))
                   : static_cast<CCryptoObject*>(static_cast<CECCPrivateKey*>(new CIASECPrivateKey(module)));
    // Another key type, such as CKK_DSA, gets no object, and the callers pass the null on.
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
        // Without a type the key is taken as RSA; an EC key has to be asked for through the
        // overload with a type.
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
        // Any certificate type other than the attribute certificate is read as X.509.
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
    // The order matters: public before private, RSA before EC.
    static const KeyLabels labels = {"an ias rsa Public key", "an ias rsa Private key",
                                     "an ias ecc Public key", "an ias ecc Private key"};
    return instanciateTokenObject(values, module, labels);
}

CCryptoObject* CIASObjectFactory::newTokenObject(ICardModuleBase* module, unsigned long objectClass,
                                                 CTemplate& values)
{
    unsigned long type = 0;
    switch (objectClass)
    {
    case CKO_DATA:
        return new CIASCardData(module);
    case CKO_CERTIFICATE:
        // A template that doesn't state its certificate type is refused rather than taken as
        // X.509.
        if (!integerOf(values, CKA_CERTIFICATE_TYPE, type))
            return nullptr;
        if (type == CKC_X_509)
            return new CIASCertificate(module);
        if (type == CKC_X_509_ATTR_CERT)
            return new CIASAttributeCertificate(module);
        return nullptr;
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
        // There is no RSA default here: without a readable CKA_KEY_TYPE nothing is created.
        if (!integerOf(values, CKA_KEY_TYPE, type))
            return nullptr;
        return newKey(module, objectClass, type);
    default:
        return nullptr;
    }
}
