/*
 * Turns an attribute template into a new, initialised card object. instanciateObject decides first
 * between a session object, which the base factory makes, and a token object, which build makes by
 * class and type through the module's hooks. The new object then reads the same template itself
 * and is deleted if it refuses it.
 */
#include "CardModule/CTemplateObjectFactory.h"

#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CRC2Key.h"
#include "Objects/CRC4Key.h"
#include "Objects/CSecretKey.h"
#include "Objects/CTemplate.h"

namespace
{

// Leaves value untouched and returns false when the attribute is missing, so callers can tell an
// absent type from a type numbered 0.
bool numberOf(CTemplate& values, unsigned int type, unsigned long& value)
{
    CAttribute* attribute = values.getAttribute(type);
    if (attribute == nullptr)
        return false;
    value = attribute->asInteger();
    return true;
}

} // namespace

CTemplateObjectFactory::CTemplateObjectFactory() {}

CTemplateObjectFactory::~CTemplateObjectFactory() {}

CCryptoObject* CTemplateObjectFactory::build(CTemplate& values)
{
    unsigned long objectClass = 0;
    unsigned long type = 0;
    // The result is not checked here: a missing CKA_CLASS would leave 0, which is CKO_DATA, so
    // instanciateObject rejects such a template before it calls build.
    numberOf(values, CKA_CLASS, objectClass);
    switch (objectClass)
    {
    case CKO_DATA:
        return newCardData();
    case CKO_CERTIFICATE:
        return numberOf(values, CKA_CERTIFICATE_TYPE, type) && type == CKC_X_509 ? newCertificate() : nullptr;
    case CKO_PUBLIC_KEY:
        return numberOf(values, CKA_KEY_TYPE, type) && type == CKK_RSA ? newRSAPublicKey() : nullptr;
    case CKO_PRIVATE_KEY:
        return numberOf(values, CKA_KEY_TYPE, type) && type == CKK_RSA ? newRSAPrivateKey() : nullptr;
    case CKO_SECRET_KEY:
        if (!numberOf(values, CKA_KEY_TYPE, type))
            return nullptr;
        switch (type)
        {
        case CKK_GENERIC_SECRET:
            return new CSecretKey(nullptr);
        case CKK_RC2:
            return new CRC2Key(nullptr);
        case CKK_RC4:
            return new CRC4Key(nullptr);
        case CKK_DES:
        case CKK_DES2:
        case CKK_DES3:
            return newDESKey();
        default:
            return nullptr;
        }
    default:
        return nullptr;
    }
}

CCardObject* CTemplateObjectFactory::instanciateObject(CTemplate& values, ICardModuleBase* module)
{
    if (values.getAttribute(CKA_CLASS) == nullptr)
        return nullptr;
    CAttribute* token = values.getAttribute(CKA_TOKEN);
    // A template without CKA_TOKEN counts as a token object; only an explicit false goes to the
    // base factory.
    if (token != nullptr && !token->asBool())
        return CObjectFactory::instanciateObject(values, module);
    CCryptoObject* object = build(values);
    if (object == nullptr)
        return nullptr;
    // A refused template must not reach the card: the engine then reports
    // the template's own status.
    if (object->initialize(values) != 0)
    {
        delete object;
        return nullptr;
    }
    return object;
}
