/*
 * Moves a certificate's identifier and file reference between PKCS#15 entry structures and the
 * card object. The identifier travels only from entry to object, while the EFID goes both ways:
 * readEfid takes it from an indirect path and writeEfid stores it as one.
 */
#include "P15Objects/CP15CertificateObject.h"

#include "Toolbox/WinTypes.h"

#include <cstdlib>

#include "Objects/CCertificate.h"
#include "P15Objects/CP15SchemaFill.h"
#include "P15Objects/CP15Utils.h"
#include "asn1/CommonCertificateAttributes.h"
#include "asn1/ReferencedValue.h"

CP15CertificateObject::CP15CertificateObject(CCryptoObject* object) : CP15CryptoObject(object) {}

CP15CertificateObject::~CP15CertificateObject() {}

unsigned int CP15CertificateObject::CommonCertificateAttributesToP11(CommonCertificateAttributes* attributes)
{
    CCertificate* certificate = dynamic_cast<CCertificate*>(m_object);
    // The iD is embedded in the attributes, so its buffer is tested instead of a pointer to it; an
    // empty one leaves the certificate's present ID alone.
    if (attributes != nullptr && certificate != nullptr && attributes->iD.buf != nullptr &&
        attributes->iD.size > 0)
        certificate->setID(CP15SchemaFill::octets(&attributes->iD));
    return ERROR_SUCCESS;
}

unsigned int CP15CertificateObject::CommonCertificateAttributesFromP11(CommonCertificateAttributes*)
{
    return ERROR_SUCCESS;
}

void CP15CertificateObject::readEfid(ReferencedValue* value)
{
    if (value == nullptr || value->present != ReferencedValue_PR_path || m_object == nullptr)
        return;
    CString directory;
    CString efid;
    CP15Utils::parseP15PathStruct(&value->choice.path, directory, efid);
    // The text is hexadecimal: "3401" sets 0x3401, and an empty result changes nothing.
    if (efid.GetLength() > 0)
        m_object->setEFID(static_cast<unsigned int>(std::strtoul(efid, nullptr, 16)));
}

void CP15CertificateObject::writeEfid(ReferencedValue& value)
{
    value.present = ReferencedValue_PR_path;
    CP15SchemaFill::setEfidPath(value.choice.path,
                                CP15Utils::efidOctets(m_object != nullptr ? m_object->getEFID() : 0));
}
