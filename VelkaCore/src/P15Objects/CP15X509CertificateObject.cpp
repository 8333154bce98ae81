/*
 * Converts an X.509 certificate entry to and from the crypto object, with the certificate's value
 * left outside: the entry written names the file through an indirect reference. Reading takes the
 * common, class and type attributes in turn and picks up the file through readEfid. Writing fills
 * the same three groups inside a CertificateChoice, with writeEfid supplying the reference, and
 * then encodes the whole.
 */
#include "P15Objects/CP15X509CertificateObject.h"

#include "Toolbox/WinTypes.h"

#include "Codec/CAsn1Codec.h"
#include "Objects/CCertificate.h"
#include "P15Objects/CP15SchemaFill.h"
#include "asn1/CertificateChoice.h"

CP15X509CertificateObject::CP15X509CertificateObject(CCryptoObject* object) : CP15CertificateObject(object) {}

CP15X509CertificateObject::~CP15X509CertificateObject() {}

CObjectDesc* CP15X509CertificateObject::clone()
{
    CP15X509CertificateObject* copy = new CP15X509CertificateObject(m_object);
    copy->copyObject(this);
    return copy;
}

unsigned int CP15X509CertificateObject::getObjectKind()
{
    return kObjectKind;
}

unsigned int CP15X509CertificateObject::InitFromP15ToP11(CertificateObjectX509* entry)
{
    // A missing entry is a failure, whereas missing type attributes further down count as success.
    if (entry == nullptr)
        return kFailure;
    unsigned int status = CommonObjectAttributesToP11(&entry->commonObjectAttributes);
    // Each later group is handled only while the status is still ERROR_SUCCESS, so the first
    // failure is the one returned.
    if (status == ERROR_SUCCESS)
        status = CommonCertificateAttributesToP11(&entry->classAttributes);
    if (status == ERROR_SUCCESS)
        status = X509CertificateAttributesToP11(&entry->typeAttributes);
    return status;
}

unsigned int CP15X509CertificateObject::X509CertificateAttributesToP11(X509CertificateAttributes* attributes)
{
    unsigned char* value = nullptr;
    unsigned int length = 0;
    // The call matters for the EFID it reads; `value` and `length` stay null and 0, as the callee
    // does not use them.
    GetX509CertificateValue(attributes, &value, length);
    CCertificate* certificate = dynamic_cast<CCertificate*>(m_object);
    // An empty value marks the certificate as not loaded: CP15SessionRSAPublicKey::readObjectValue
    // sees length 0 and then calls the certificate's readObjectValue.
    if (certificate != nullptr)
        certificate->setValue(CBuffer(0));
    return ERROR_SUCCESS;
}

unsigned int CP15X509CertificateObject::GetX509CertificateValue(X509CertificateAttributes* attributes,
                                                                unsigned char**, unsigned int&)
{
    // An indirect value is the one form with a reference to read; for other forms the EFID is not
    // touched and the call still succeeds.
    if (attributes != nullptr && attributes->value.present == CertificateObjectValue_PR_indirect)
        readEfid(&attributes->value.choice.indirect);
    return ERROR_SUCCESS;
}

unsigned int
CP15X509CertificateObject::CommonCertificateAttributesFromP11(CommonCertificateAttributes* attributes)
{
    CCertificate* certificate = dynamic_cast<CCertificate*>(m_object);
    // Without a certificate the iD member stays as it is and the step counts as success, so
    // GetP15Content goes on.
    if (attributes == nullptr || certificate == nullptr)
        return ERROR_SUCCESS;
    CBuffer id(0);
    certificate->getID(id);
    if (id.GetLength() == 0)
        certificate->manageGetId(id);
    // Storing the identifier lets the next write find it instead of asking manageGetId again.
    certificate->setID(id);
    CP15SchemaFill::setOctets(attributes->iD, id);
    return ERROR_SUCCESS;
}

unsigned int CP15X509CertificateObject::SerializeP15EFID(X509CertificateAttributes* attributes)
{
    if (attributes == nullptr)
        return ERROR_SUCCESS;
    // The choice must match the member that writeEfid fills next.
    attributes->value.present = CertificateObjectValue_PR_indirect;
    writeEfid(attributes->value.choice.indirect);
    return ERROR_SUCCESS;
}

unsigned int
CP15X509CertificateObject::X509CertificateAttributesFromP11(X509CertificateAttributes* attributes)
{
    return SerializeP15EFID(attributes);
}

// Encodes the outer CertificateChoice, while InitFromP15ToP11 takes the inner
// CertificateObjectX509; a caller that reads an entry back has to unwrap the choice first.
unsigned int CP15X509CertificateObject::SerializeToP15(CertificateChoice* entry, CBuffer& content)
{
    return serializeRecord(asn_DEF_CertificateChoice, entry, content, __FILE__,
                           "Erreur during P15 X509Certificat serializing : Opaque Object NULL\n",
                           "Error during P15 X509 certificate serializing\n");
}

unsigned int CP15X509CertificateObject::GetP15Content(CBuffer& content)
{
    CAsn1Value<CertificateChoice_t> entry(asn_DEF_CertificateChoice);
    if (!entry.create())
        return SerializeToP15(nullptr, content);
    // The X.509 member lives in the choice's union, so `present` has to name it for the entry to
    // be encoded as that kind.
    entry->present = CertificateChoice_PR_x509Certificate;
    CertificateObjectX509_t& certificate = entry->choice.x509Certificate;
    unsigned int status = CommonObjectAttributesFromP11(&certificate.commonObjectAttributes);
    if (status == ERROR_SUCCESS)
        status = CommonCertificateAttributesFromP11(&certificate.classAttributes);
    if (status == ERROR_SUCCESS)
        status = SerializeP15EFID(&certificate.typeAttributes);
    // No partly filled entry is encoded; `content` is left alone on this path.
    if (status != ERROR_SUCCESS)
        return status;
    return SerializeToP15(entry.get(), content);
}
