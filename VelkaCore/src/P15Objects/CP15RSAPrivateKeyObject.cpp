/*
 * Carries an RSA private key's length between its PKCS#15 record and the crypto object behind
 * m_object. Reading hands the record to recordToP11 with a callback for the RSA attributes;
 * writing creates an empty record, has recordFromP11 fill it through the opposite callback, and
 * encodes it last. The key's numbers take no part in either direction.
 */
#include "P15Objects/CP15RSAPrivateKeyObject.h"

#include "Toolbox/WinTypes.h"

#include "Codec/CAsn1Codec.h"
#include "Objects/CRSAPrivateKey.h"
#include "P15Objects/CP15SchemaFill.h"
#include "asn1/PrivateKeyObjectRSA.h"

CP15RSAPrivateKeyObject::CP15RSAPrivateKeyObject(CCryptoObject* object) : CP15KeyDescriptor(object) {}

CP15RSAPrivateKeyObject::~CP15RSAPrivateKeyObject() {}

unsigned int CP15RSAPrivateKeyObject::InitFromP15ToP11(PrivateKeyObjectRSA* entry)
{
    return recordToP11(entry, [this](PrivateRSAKeyAttributes* attributes)
                       { return PrivateRSAKeyAttributesToP11(attributes); });
}

unsigned int CP15RSAPrivateKeyObject::PrivateRSAKeyAttributesToP11(PrivateRSAKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // The length is a big-endian number: content octets 08 00 give 2048.
    unsigned int bits = CP15SchemaFill::unsignedValue(attributes->modulusLength);
    CRSAPrivateKey* key = dynamic_cast<CRSAPrivateKey*>(m_object);
    if (key != nullptr)
        key->setModulusLength(bits);
    // The general size is set for an object of any class, as PrivateRSAKeyAttributesFromP11 later
    // writes the length from getSize.
    if (m_object != nullptr)
        m_object->setSize(bits);
    return ERROR_SUCCESS;
}

unsigned int CP15RSAPrivateKeyObject::SerializeP15EFID(PrivateRSAKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // `present` tells which member of the union is valid, so it has to match the path filled next.
    attributes->value.present = ReferencedValue_PR_path;
    CP15SchemaFill::setEfidPath(attributes->value.choice.path, CBuffer(0));
    return ERROR_SUCCESS;
}

unsigned int CP15RSAPrivateKeyObject::PrivateRSAKeyAttributesFromP11(PrivateRSAKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    SerializeP15EFID(attributes);
    CAsn1Codec::setInteger(attributes->modulusLength, m_object != nullptr ? m_object->getSize() : 0);
    return ERROR_SUCCESS;
}

unsigned int CP15RSAPrivateKeyObject::SerializeToP15(PrivateKeyObjectRSA* entry, CBuffer& content)
{
    return serializeRecord(asn_DEF_PrivateKeyObjectRSA, entry, content, __FILE__,
                           "Erreur during P15 RSA Private key serializing : Opaque Object NULL\n",
                           "Error during P15 RSA Private key serializing\n");
}

unsigned int CP15RSAPrivateKeyObject::GetP15Content(CBuffer& content)
{
    CAsn1Value<PrivateKeyObjectRSA_t> entry(asn_DEF_PrivateKeyObjectRSA);
    // Without an entry the null is passed on, so the result comes from serializeRecord as it does
    // for an encoding.
    if (!entry.create())
        return SerializeToP15(nullptr, content);
    const unsigned int status = recordFromP11(*entry, [this](PrivateRSAKeyAttributes* attributes)
                                              { return PrivateRSAKeyAttributesFromP11(attributes); });
    // A record whose filling failed is not encoded, and `content` stays as the caller passed it.
    if (status != ERROR_SUCCESS)
        return status;
    return SerializeToP15(entry.get(), content);
}
