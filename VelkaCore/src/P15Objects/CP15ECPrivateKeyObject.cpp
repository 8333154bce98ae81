/*
 * Carries an EC private key between its PKCS#15 record and the key object in m_object. Reading
 * runs from InitFromP15ToP11 to PrivateECKeyAttributesToP11, which hands the domain parameters to
 * the key. Writing starts at GetP15Content, which builds a PrivateKeyChoice, has its EC attributes
 * filled from the key and passes the result to SerializeToP15.
 */
#include "P15Objects/CP15ECPrivateKeyObject.h"

#include "Toolbox/WinTypes.h"

#include "Codec/CAsn1Codec.h"
#include "Objects/CECCPrivateKey.h"
#include "P15Objects/CP15SchemaFill.h"
#include "asn1/KeyInfoECPublicKey.h"
#include "asn1/PrivateKeyChoice.h"

CP15ECPrivateKeyObject::CP15ECPrivateKeyObject(CCryptoObject* object) : CP15KeyDescriptor(object) {}

CP15ECPrivateKeyObject::~CP15ECPrivateKeyObject() {}

unsigned int CP15ECPrivateKeyObject::InitFromP15ToP11(PrivateKeyObjectEC* entry)
{
    return recordToP11(entry, [this](PrivateECKeyAttributes* attributes)
                       { return PrivateECKeyAttributesToP11(attributes); });
}

unsigned int CP15ECPrivateKeyObject::PrivateECKeyAttributesToP11(PrivateECKeyAttributes* attributes)
{
    CECCPrivateKey* key = dynamic_cast<CECCPrivateKey*>(m_object);
    // A missing attribute block, or an object that is not an EC private key, is no error here:
    // nothing is stored and the read goes on.
    if (attributes == nullptr || key == nullptr)
        return ERROR_SUCCESS;
    const CBuffer parameters = CP15SchemaFill::ecParameters(attributes->keyInfo);
    if (parameters.GetLength() > 0)
        key->setAsn1Params(parameters);
    return ERROR_SUCCESS;
}

unsigned int CP15ECPrivateKeyObject::SerializeP15EFID(PrivateECKeyAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // The tag must name the member filled on the next line, since the encoder follows it to pick
    // the part of the choice to write.
    attributes->value.present = ReferencedValue_PR_path;
    CP15SchemaFill::setEfidPath(attributes->value.choice.path, CBuffer(0));
    CECCPrivateKey* key = dynamic_cast<CECCPrivateKey*>(m_object);
    CBuffer params(0);
    if (key != nullptr)
        key->getAsn1Params(params);
    // Without an EC key, params is still empty at this point and is passed on as such; a false
    // result is what turns into kFailure.
    return CP15SchemaFill::setEcParameters(attributes->keyInfo, params) ? ERROR_SUCCESS : kFailure;
}

unsigned int CP15ECPrivateKeyObject::PrivateECKeyAttributesFromP11(PrivateECKeyAttributes* attributes)
{
    return SerializeP15EFID(attributes);
}

unsigned int CP15ECPrivateKeyObject::SerializeToP15(PrivateKeyChoice* entry, CBuffer& content)
{
    return serializeRecord(asn_DEF_PrivateKeyChoice, entry, content, __FILE__,
                           "Erreur during P15 EC Private key serializing : Opaque Object NULL\n",
                           "Error during P15 EC Private key serializing\n");
}

unsigned int CP15ECPrivateKeyObject::GetP15Content(CBuffer& content)
{
    CAsn1Value<PrivateKeyChoice_t> entry(asn_DEF_PrivateKeyChoice);
    // A failed allocation is passed on as a null entry, so the error is reported in the same place
    // as an encoding failure.
    if (!entry.create())
        return SerializeToP15(nullptr, content);
    entry->present = PrivateKeyChoice_PR_privateECKey;
    const unsigned int status =
        recordFromP11(entry->choice.privateECKey, [this](PrivateECKeyAttributes* attributes)
                      { return PrivateECKeyAttributesFromP11(attributes); });
    if (status != ERROR_SUCCESS)
        return status;
    return SerializeToP15(entry.get(), content);
}
