/*
 * Carries an EC public key between its PKCS#15 record and the key object in m_object. Reading runs
 * from InitFromP15ToP11 to PublicECKeyAttributesToP11, which stores the point and the domain
 * parameters and then sets up the curve. Writing starts at GetP15Content, which selects the EC
 * form of PublicKeyChoice, has SerializeP15EFID fill in point and parameters, and encodes the
 * result through SerializeToP15.
 */
#include "P15Objects/CP15ECPublicKeyObject.h"

#include "Toolbox/WinTypes.h"

#include "Codec/CAsn1Codec.h"
#include "Objects/CECCPublicKey.h"
#include "P15Objects/CP15SchemaFill.h"
#include "asn1/KeyInfoECPublicKey.h"
#include "asn1/PublicKeyChoice.h"

CP15ECPublicKeyObject::CP15ECPublicKeyObject(CCryptoObject* object) : CP15KeyDescriptor(object) {}

CP15ECPublicKeyObject::~CP15ECPublicKeyObject() {}

unsigned int CP15ECPublicKeyObject::InitFromP15ToP11(PublicKeyObjectEC* entry)
{
    return recordToP11(entry, [this](PublicECKeyAttributes* attributes)
                       { return PublicECKeyAttributesToP11(attributes); });
}

unsigned int CP15ECPublicKeyObject::PublicECKeyAttributesToP11(PublicECKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // A value that is not held directly in the record gives nothing to copy, so m_valueDirect is
    // cleared and the key object stays as it was.
    if (attributes->value.present != ECPublicKeyChoiceOjectValue_PR_direct)
    {
        m_valueDirect = 0;
        return ERROR_SUCCESS;
    }
    m_valueDirect = 1;
    CECCPublicKey* key = dynamic_cast<CECCPublicKey*>(m_object);
    const ECPublicKeyChoice_t& direct = attributes->value.choice.direct;
    const CBuffer parameters = CP15SchemaFill::ecParameters(attributes->keyInfo);
    // The point is taken over only in raw form and together with parameters: a record with a point
    // but no parameters leaves the key unchanged, though m_valueDirect is already 1.
    if (key != nullptr && direct.present == ECPublicKeyChoice_PR_raw && parameters.GetLength() > 0)
    {
        CBuffer point = CP15SchemaFill::octets(&direct.choice.raw);
        if (point.GetLength() > 0)
            key->setECPointRawEncoding(point);
        key->setAsn1Params(parameters);
        // Keep this call last, so that the curve is set up with the parameters, and any point,
        // from this record already in the key.
        key->initializeCurve();
    }
    return ERROR_SUCCESS;
}

unsigned int CP15ECPublicKeyObject::SerializeP15EFID(PublicECKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    CECCPublicKey* key = dynamic_cast<CECCPublicKey*>(m_object);
    CBuffer point(0);
    CBuffer params(0);
    if (key != nullptr)
    {
        key->getECPointRawEncoding(point);
        key->getAsn1Params(params);
    }
    // Two nested choices need their tags set: the outer one says the value is inline, the inner
    // one that the point is raw octets.
    attributes->value.present = ECPublicKeyChoiceOjectValue_PR_direct;
    attributes->value.choice.direct.present = ECPublicKeyChoice_PR_raw;
    CP15SchemaFill::setOctets(attributes->value.choice.direct.choice.raw, point);
    return CP15SchemaFill::setEcParameters(attributes->keyInfo, params) ? ERROR_SUCCESS : kFailure;
}

unsigned int CP15ECPublicKeyObject::PublicECKeyAttributesFromP11(PublicECKeyAttributes* attributes)
{
    return SerializeP15EFID(attributes);
}

unsigned int CP15ECPublicKeyObject::SerializeToP15(PublicKeyChoice* entry, CBuffer& content)
{
    return serializeRecord(asn_DEF_PublicKeyChoice, entry, content, __FILE__,
                           "Erreur during P15 EC Public key serializing : EC public key Object NULL\n",
                           "Error during P15 EC Public key serializing\n");
}

unsigned int CP15ECPublicKeyObject::GetP15Content(CBuffer& content)
{
    CAsn1Value<PublicKeyChoice_t> entry(asn_DEF_PublicKeyChoice);
    if (!entry.create())
        return SerializeToP15(nullptr, content);
    entry->present = PublicKeyChoice_PR_publicECKey;
    const unsigned int status =
        recordFromP11(entry->choice.publicECKey, [this](PublicECKeyAttributes* attributes)
                      { return PublicECKeyAttributesFromP11(attributes); });
    // A failed attribute step ends here, before anything is encoded, and its status reaches the
    // caller unchanged.
    if (status != ERROR_SUCCESS)
        return status;
    return SerializeToP15(entry.get(), content);
}
