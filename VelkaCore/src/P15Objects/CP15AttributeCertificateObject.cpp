/*
 * Converts an attribute certificate entry between its PKCS#15 record and the card object behind
 * m_object. Reading goes through InitFromP15ToP11, which takes the common object attributes and
 * then the file reference of the value. Writing goes through GetP15Content, which builds a
 * CertificateChoice, fills its common, class and type attributes in turn and encodes it with
 * SerializeToP15. In both directions the value is handled as an indirect reference, through
 * readEfid and writeEfid.
 */
#include "P15Objects/CP15AttributeCertificateObject.h"

#include "Toolbox/WinTypes.h"

#include "Codec/CAsn1Codec.h"
#include "Objects/CAttributeCertificate.h"
#include "asn1/CertificateChoice.h"

CP15AttributeCertificateObject::CP15AttributeCertificateObject(CCryptoObject* object)
    : CP15CertificateObject(object)
{
}

CP15AttributeCertificateObject::~CP15AttributeCertificateObject() {}

CObjectDesc* CP15AttributeCertificateObject::clone()
{
    // The copy is constructed on the same m_object pointer, not on a second card object.
    CP15AttributeCertificateObject* copy = new CP15AttributeCertificateObject(m_object);
    copy->copyObject(this);
    return copy;
}

unsigned int CP15AttributeCertificateObject::getObjectKind()
{
    return kObjectKind;
}

unsigned int CP15AttributeCertificateObject::InitFromP15ToP11(CertificateObjectX509Attribute* entry)
{
    if (entry == nullptr)
        return kFailure;
    unsigned int status = CommonObjectAttributesToP11(&entry->commonObjectAttributes);
    if (status != ERROR_SUCCESS)
        return status;
    // The result can be ignored: this step returns ERROR_SUCCESS on every path, even for null
    // attributes.
    X509AttributeCertificateAttributesToP11(&entry->typeAttributes);
    return ERROR_SUCCESS;
}

unsigned int CP15AttributeCertificateObject::X509AttributeCertificateAttributesToP11(
    X509AttributeCertificateAttributes* attributes)
{
    unsigned char* value = nullptr;
    unsigned int length = 0;
    GetX509AttributeCertificateValue(attributes, &value, length);
    // The cast gives null for a missing object or one of another class, which skips the value
    // step.
    CAttributeCertificate* certificate = dynamic_cast<CAttributeCertificate*>(m_object);
    if (certificate != nullptr)
        certificate->setValue(CBuffer(0));
    return ERROR_SUCCESS;
}

unsigned int CP15AttributeCertificateObject::GetX509AttributeCertificateValue(
    X509AttributeCertificateAttributes* attributes, unsigned char**, unsigned int&)
{
    // The present field tells which member of the choice is valid, so it is tested before indirect
    // is read; another form of value is passed over and still reported as success.
    if (attributes != nullptr && attributes->value.present == AttributeCertificateObjectValue_PR_indirect)
        readEfid(&attributes->value.choice.indirect);
    return ERROR_SUCCESS;
}

unsigned int CP15AttributeCertificateObject::SerializeP15EFID(X509AttributeCertificateAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // The record is a new, empty one: nothing of it is kept but the value.
    attributes->value.present = AttributeCertificateObjectValue_PR_indirect;
    writeEfid(attributes->value.choice.indirect);
    return ERROR_SUCCESS;
}

unsigned int CP15AttributeCertificateObject::X509AttributeCertificateAttributesFromP11(
    X509AttributeCertificateAttributes* attributes)
{
    return SerializeP15EFID(attributes);
}

unsigned int CP15AttributeCertificateObject::X509CertificateAttributesFromP11(
    X509AttributeCertificateAttributes* attributes)
{
    return SerializeP15EFID(attributes);
}

unsigned int CP15AttributeCertificateObject::SerializeToP15(CertificateChoice* entry, CBuffer& content)
{
    return serializeRecord(asn_DEF_CertificateChoice, entry, content, __FILE__,
                           "Erreur during P15 CertificateChoice_t serializing : Opaque Object NULL\n",
                           "Error during P15 X509 attribute certificate serializing\n");
}

unsigned int CP15AttributeCertificateObject::GetP15Content(CBuffer& content)
{
    CAsn1Value<CertificateChoice_t> entry(asn_DEF_CertificateChoice);
    // Without a record, null goes on to serializeRecord together with the message meant for that
    // case.
    if (!entry.create())
        return SerializeToP15(nullptr, content);
    // The encoder picks the member to write by present, so it must name the member filled below.
    entry->present = CertificateChoice_PR_x509AttributeCertificate;
    CertificateObjectX509Attribute_t& certificate = entry->choice.x509AttributeCertificate;
    unsigned int status = CommonObjectAttributesFromP11(&certificate.commonObjectAttributes);
    // The qualified call runs the base class version even if a derived class overrides it.
    if (status == ERROR_SUCCESS)
        status = CP15CertificateObject::CommonCertificateAttributesFromP11(&certificate.classAttributes);
    if (status == ERROR_SUCCESS)
        status = X509CertificateAttributesFromP11(&certificate.typeAttributes);
    if (status != ERROR_SUCCESS)
        return status;
    return SerializeToP15(entry.get(), content);
}
