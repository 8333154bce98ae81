/*
 * Translates an RSA public key record to and from the crypto object, including a key value held
 * inline. Reading sets the size, takes modulus and exponent when the entry holds them raw, and
 * notes this in m_valueDirect; writing consults the same flag to choose between inline numbers and
 * an empty path. The form written therefore depends on an earlier read, a copy or
 * SetValueRefDirect, and is the path form on a new descriptor.
 */
#include "P15Objects/CP15RSAPublicKeyObject.h"

#include "Toolbox/WinTypes.h"

#include "Codec/CAsn1Codec.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CP15SchemaFill.h"
#include "asn1/PublicKeyObjectRSA.h"

CP15RSAPublicKeyObject::CP15RSAPublicKeyObject(CCryptoObject* object) : CP15KeyDescriptor(object) {}

CP15RSAPublicKeyObject::~CP15RSAPublicKeyObject() {}

unsigned int CP15RSAPublicKeyObject::InitFromP15ToP11(PublicKeyObjectRSA* entry)
{
    return recordToP11(entry, [this](PublicRSAKeyAttributes* attributes)
                       { return PublicRSAKeyAttributesToP11(attributes); });
}

unsigned int CP15RSAPublicKeyObject::PublicRSAKeyAttributesToP11(PublicRSAKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // Content octets 04 00 give 1024 bits.
    unsigned int bits = CP15SchemaFill::unsignedValue(attributes->modulusLength);
    CRSAPublicKey* key = dynamic_cast<CRSAPublicKey*>(m_object);
    if (key != nullptr)
        key->setModulusLength(bits);
    if (m_object != nullptr)
        m_object->setSize(bits);
    // For an indirect value m_valueDirect keeps its present state, which is 0 on a new descriptor.
    if (attributes->value.present == RSAPublicKeyChoiceOjectValue_PR_direct)
    {
        const RSAPublicKeyChoice_t& direct = attributes->value.choice.direct;
        if (direct.present == RSAPublicKeyChoice_PR_raw)
        {
            if (key != nullptr)
            {
                // The content octets are copied unchanged, so a leading 00 that keeps a number
                // positive stays in the buffer given to the key.
                CBuffer modulus = CP15SchemaFill::octets(&direct.choice.raw.modulus);
                CBuffer exponent = CP15SchemaFill::octets(&direct.choice.raw.publicExponent);
                key->setModulus(modulus);
                key->setPublicExponent(exponent);
            }
            m_valueDirect = 1;
        }
        else
        {
            m_valueDirect = 0;
        }
    }
    return ERROR_SUCCESS;
}

unsigned int CP15RSAPublicKeyObject::SerializeP15EFID(PublicRSAKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    CRSAPublicKey* key = dynamic_cast<CRSAPublicKey*>(m_object);
    if (m_valueDirect)
    {
        CBuffer modulus(0);
        CBuffer exponent(0);
        if (key != nullptr)
        {
            key->getModulus(modulus);
            key->getPublicExponent(exponent);
        }
        // Two nested choices have to be selected, direct for the value and raw within it, to match
        // the members filled below.
        attributes->value.present = RSAPublicKeyChoiceOjectValue_PR_direct;
        RSAPublicKeyChoice_t& direct = attributes->value.choice.direct;
        direct.present = RSAPublicKeyChoice_PR_raw;
        // A modulus that begins with C3 is stored as 00 C3 and so on, since an INTEGER with its
        // top bit set reads as negative; an exponent of 01 00 01 is stored as it is.
        CP15SchemaFill::setUnsignedInteger(direct.choice.raw.modulus, modulus);
        CP15SchemaFill::setUnsignedInteger(direct.choice.raw.publicExponent, exponent);
    }
    else
    {
        attributes->value.present = RSAPublicKeyChoiceOjectValue_PR_indirect;
        attributes->value.choice.indirect.present = ReferencedValue_PR_path;
        // The choice nests here too: indirect, then path, then the efidOrPath reference that
        // setEfidPath selects.
        CP15SchemaFill::setEfidPath(attributes->value.choice.indirect.choice.path, CBuffer(0));
    }
    return ERROR_SUCCESS;
}

unsigned int CP15RSAPublicKeyObject::PublicRSAKeyAttributesFromP11(PublicRSAKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    SerializeP15EFID(attributes);
    // The length comes from the object's size and not from counting modulus octets; it is 0
    // without an object.
    CAsn1Codec::setInteger(attributes->modulusLength, m_object != nullptr ? m_object->getSize() : 0);
    return ERROR_SUCCESS;
}

unsigned int CP15RSAPublicKeyObject::SerializeToP15(PublicKeyObjectRSA* entry, CBuffer& content)
{
    return serializeRecord(asn_DEF_PublicKeyObjectRSA, entry, content, __FILE__,
                           "Erreur during P15 RSA Public key serializing : RSA public key Object NULL\n",
                           "Error during P15 RSA Public key serializing\n");
}

unsigned int CP15RSAPublicKeyObject::GetP15Content(CBuffer& content)
{
    CAsn1Value<PublicKeyObjectRSA_t> entry(asn_DEF_PublicKeyObjectRSA);
    // A null entry goes through SerializeToP15 as well, so serializeRecord decides the status for
    // that case.
    if (!entry.create())
        return SerializeToP15(nullptr, content);
    const unsigned int status = recordFromP11(*entry, [this](PublicRSAKeyAttributes* attributes)
                                              { return PublicRSAKeyAttributesFromP11(attributes); });
    // The first failure is returned as it is, before anything is written to `content`.
    if (status != ERROR_SUCCESS)
        return status;
    return SerializeToP15(entry.get(), content);
}
