/*
 * Turns a PKCS#11 attribute template into a card object of the matching class. The object class is
 * read first, then the certificate or key type where one is needed, and the chosen object is
 * constructed with the card module alone. Only afterwards does it receive the template, through
 * initialize. An unsupported or incomplete template gives null, and the factory keeps no pointer
 * to what it returns.
 */
#include "Objects/CObjectFactory.h"

#include "Objects/CAESKey.h"
#include "Objects/CCardData.h"
#include "Objects/CCertificate.h"
#include "Objects/CDESKey.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CRC2Key.h"
#include "Objects/CRC4Key.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Objects/CSecretKey.h"
#include "Objects/CTemplate.h"

namespace
{

// Absence is reported apart from the value because 0 is a valid answer: CKO_DATA, CKC_X_509 and
// CKK_RSA are all 0. Without the flag, a public key template lacking CKA_KEY_TYPE would leave type
// at 0 and produce an RSA key.
bool readNumber(CTemplate& values, unsigned int type, unsigned long& value)
{
    CAttribute* attribute = values.getAttribute(type);
    if (attribute == nullptr)
        return false;
    value = attribute->asInteger();
    return true;
}

CCryptoObject* build(CTemplate& values, ICardModuleBase* module)
{
    unsigned long objectClass = 0;
    if (!readNumber(values, CKA_CLASS, objectClass))
        return nullptr;
    unsigned long type = 0;
    switch (objectClass)
    {
    case CKO_DATA:
        return new CCardData(module);
    case CKO_CERTIFICATE:
        if (readNumber(values, CKA_CERTIFICATE_TYPE, type) && type == CKC_X_509)
            return new CCertificate(module);
        return nullptr;
    case CKO_PUBLIC_KEY:
        if (!readNumber(values, CKA_KEY_TYPE, type))
            return nullptr;
        if (type == CKK_RSA)
            return new CRSAPublicKey(module);
        if (type == CKK_EC)
            return new CECCPublicKey(module);
        return nullptr;
    case CKO_PRIVATE_KEY:
        if (!readNumber(values, CKA_KEY_TYPE, type))
            return nullptr;
        if (type == CKK_RSA)
            return new CRSAPrivateKey(module);
        if (type == CKK_EC)
            return new CECCPrivateKey(module);
        return nullptr;
    case CKO_SECRET_KEY:
        if (!readNumber(values, CKA_KEY_TYPE, type))
            return nullptr;
        switch (type)
        {
        case CKK_GENERIC_SECRET:
            return new CSecretKey(module);
        case CKK_RC2:
            return new CRC2Key(module);
        case CKK_RC4:
            return new CRC4Key(module);
        // The three DES variants share one class, and the constructor is not told which was asked
        // for.
        case CKK_DES:
        case CKK_DES2:
        case CKK_DES3:
            return new CDESKey(module);
        case CKK_AES:
            return new CAESKey(module);
        default:
            return nullptr;
        }
    default:
        return nullptr;
    }
}

} // namespace

CObjectFactory::CObjectFactory() {}

CObjectFactory::~CObjectFactory() {}

CCardObject* CObjectFactory::getInstance(CTemplate& values, ICardModuleBase* module)
{
    return instanciateObject(values, module);
}

CCardObject* CObjectFactory::getInstance(CryptokiTemplate& values, ICardModuleBase* module)
{
    // This wrapper is local and is destroyed on return, so the new object must not hold on to it
    // after initialize.
    CTemplate copy(values.pTemplate, static_cast<int>(values.ulCount));
    return instanciateObject(copy, module);
}

// This overload and the two below ignore their arguments and return null; only the template
// overloads create objects.
CCardObject* CObjectFactory::getInstance(ICardModuleBase*, unsigned char*, short)
{
    return nullptr;
}

CCardObject* CObjectFactory::getInstance(ICardModuleBase*, unsigned int)
{
    return nullptr;
}

CCardObject* CObjectFactory::getInstance(ICardModuleBase*, unsigned int, unsigned int)
{
    return nullptr;
}

CCardObject* CObjectFactory::instanciateObject(CTemplate& values, ICardModuleBase* module)
{
    CCryptoObject* object = build(values, module);
    if (object == nullptr)
        return nullptr;
    unsigned int status = object->initialize(values);
    // Only an AES key that refuses its template is dropped; the other
    // classes are returned whatever initialize reported.
    if (status != 0 && dynamic_cast<CAESKey*>(object) != nullptr)
    {
        delete object;
        return nullptr;
    }
    return object;
}
