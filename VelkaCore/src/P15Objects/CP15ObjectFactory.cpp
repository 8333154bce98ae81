/*
 * Selects card objects for PKCS#15 secret key entries and PKCS#11 templates, and leaves making
 * them to the module factories through virtual calls. An entry is reduced to OID and length,
 * getSecretKeyType turns these into a key type, and the three-argument getInstance makes the
 * object. A template goes by CKA_CLASS and CKA_TOKEN to the base factory or to newTokenObject, and
 * a new public or private key may then get a size and a label. Both virtual methods answer null
 * here, so a module has to override them to get objects.
 */
#include "P15Objects/CP15ObjectFactory.h"

#include <cstring>

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CAttribute.h"
#include "Objects/CCryptoObject.h"
#include "Objects/CTemplate.h"
#include "P15Objects/CP15SchemaFill.h"
#include "Toolbox/CBuffer.h"
#include "Toolbox/CString.h"
#include "asn1/GenericSecretKey.h"

namespace
{

// Compared with the content octets of an entry's OID, so these carry no tag or length.
const char* const kOidDes = "2B24030101";
const char* const kOidDes3 = "2B24030103";
const char* const kOidAes = "6086480165030401";
// Lengths count the parity bits: 2 * 64 and 3 * 64.
const unsigned int kDes2Bits = 128;
const unsigned int kDes3Bits = 192;

} // namespace

CP15ObjectFactory::CP15ObjectFactory() : CObjectFactory() {}

CP15ObjectFactory::~CP15ObjectFactory() {}

CCardObject* CP15ObjectFactory::getInstance(ICardModuleBase*, unsigned int, unsigned int)
{
    return nullptr;
}

bool CP15ObjectFactory::getSecretKeyType(const CBuffer& oid, unsigned int bits, unsigned int& keyType)
{
    CBuffer key(oid);
    CBuffer des((CString(kOidDes)));
    CBuffer des3((CString(kOidDes3)));
    CBuffer aes((CString(kOidAes)));
    if (key.Compare(des))
    {
        keyType = CKK_DES;
        return true;
    }
    if (key.Compare(des3))
    {
        // This OID covers both key types, so the length decides. Any other length, including the 0
        // of an entry without keyLen, is refused and keyType stays unset.
        if (bits == kDes3Bits)
            keyType = CKK_DES3;
        else if (bits == kDes2Bits)
            keyType = CKK_DES2;
        else
            return false;
        return true;
    }
    if (key.Compare(aes))
    {
        keyType = CKK_AES;
        return true;
    }
    return false;
}

CCardObject* CP15ObjectFactory::getInstance(ICardModuleBase* module, GenericSecretKey* entry)
{
    if (entry == nullptr)
        return nullptr;
    unsigned int bits = 0;
    if (entry->subClassAttributes != nullptr && entry->subClassAttributes->keyLen != nullptr)
        bits = CP15SchemaFill::unsignedValue(*entry->subClassAttributes->keyLen);
    unsigned int keyType = 0;
    if (!getSecretKeyType(CP15SchemaFill::octets(&entry->typeAttributes.keyTye), bits, keyType))
        return nullptr;
    // A virtual call, which reaches the module factory's override.
    return getInstance(module, static_cast<unsigned int>(CKO_SECRET_KEY), keyType);
}

bool CP15ObjectFactory::integerOf(CTemplate& values, unsigned int type, unsigned long& value)
{
    CAttribute* attribute = values.getAttribute(type);
    // The value is left untouched here, so callers set their default beforehand.
    if (attribute == nullptr)
        return false;
    value = attribute->asInteger();
    return true;
}

CCryptoObject* CP15ObjectFactory::newTokenObject(ICardModuleBase*, unsigned long, CTemplate&)
{
    return nullptr;
}

CCardObject* CP15ObjectFactory::instanciateTokenObject(CTemplate& values, ICardModuleBase* module,
                                                       const KeyLabels& labels)
{
    unsigned long objectClass = 0;
    if (!integerOf(values, CKA_CLASS, objectClass))
        return nullptr;
    CAttribute* token = values.getAttribute(CKA_TOKEN);
    // A template without CKA_TOKEN is handled as a token object.
    if (token != nullptr && !token->asBool())
        return CObjectFactory::instanciateObject(values, module);
    CCryptoObject* object = newTokenObject(module, objectClass, values);
    if (object == nullptr)
        return nullptr;
    // What initialize answers is the engine's to find out later.
    object->initialize(values);
    // Objects of other classes get neither size nor default label.
    if (objectClass != CKO_PUBLIC_KEY && objectClass != CKO_PRIVATE_KEY)
        return object;
    // Without CKA_KEY_TYPE the type stays 0, which is CKK_RSA, so the object is then handled as an
    // RSA key.
    unsigned long type = 0;
    integerOf(values, CKA_KEY_TYPE, type);
    unsigned long bits = 0;
    if (type == CKK_RSA && integerOf(values, CKA_MODULUS_BITS, bits))
        object->setSize(static_cast<unsigned int>(bits));
    const bool isPublic = objectClass == CKO_PUBLIC_KEY;
    const char* label = type == CKK_RSA  ? (isPublic ? labels.rsaPublic : labels.rsaPrivate)
                        : type == CKK_EC ? (isPublic ? labels.ecPublic : labels.ecPrivate)
                                         : nullptr;
    CBuffer current(0);
    object->getLabel(current);
    // Tested after initialize, so that a label from the template wins over the default.
    if (label != nullptr && current.GetLength() == 0)
        object->setLabel(
            CBuffer(reinterpret_cast<const unsigned char*>(label), static_cast<int>(std::strlen(label))));
    return object;
}
