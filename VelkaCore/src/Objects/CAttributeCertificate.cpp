/*
 * Keeps an attribute certificate's encoded value together with the fields read out of it. Setting
 * a non-empty value through setAttribute or setValue decodes it and fills owner, label, issuer and
 * serial number. The typed setters write straight to the attribute store, while setAttribute
 * applies the access rules once the object is initialized.
 */
#include "Objects/CAttributeCertificate.h"

#include <string>
#include <vector>

#include "P15Objects/AttributeCertificate/AttributeCertificate.h"

CAttributeCertificate::CAttributeCertificate(ICardModuleBase* module) : CCryptoObject(module)
{
    addValidAttribute(CKA_CERTIFICATE_TYPE);
    addValidAttribute(CKA_TRUSTED);
    addValidAttribute(CKA_OWNER);
    addValidAttribute(CKA_AC_ISSUER);
    addValidAttribute(CKA_SERIAL_NUMBER);
    addValidAttribute(CKA_ATTR_TYPES);
    addValidAttribute(CKA_VALUE);
    addValidAttribute(CKA_SUBJECT);

    // Defaults go directly into the store, so the rules in setAttribute play no part during
    // construction.
    m_attributes.setInteger(CKA_CLASS, CKO_CERTIFICATE);
    m_attributes.setInteger(CKA_CERTIFICATE_TYPE, CKC_X_509_ATTR_CERT);
    m_attributes.setBool(CKA_TRUSTED, 0);
    m_attributes.setInteger(CKA_SERIAL_NUMBER, 0);
    // Empty entries make these attributes present from the start, before a certificate value is
    // known.
    m_attributes.setAttribute(CAttribute(CKA_OWNER, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_AC_ISSUER, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_ATTR_TYPES, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_VALUE, nullptr, 0));
    m_attributes.setAttribute(CAttribute(CKA_SUBJECT, nullptr, 0));
}

CAttributeCertificate::~CAttributeCertificate() {}

CCardObject* CAttributeCertificate::clone()
{
    CAttributeCertificate* copy = new CAttributeCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CAttributeCertificate::getAttributeValue(unsigned int type, void* dest, unsigned int* length)
{
    return CCryptoObject::getAttributeValue(type, dest, length);
}

unsigned int CAttributeCertificate::setAttribute(const CAttribute& attribute)
{
    unsigned int type = attribute.getType();
    // Before initialization these checks are skipped, so a template can still supply the value,
    // issuer and serial number.
    if (isInitialize())
    {
        switch (type)
        {
        // These identify the certificate and are fixed after initialization. They are tested
        // before the list of valid types, so they report kReadOnly rather than kTypeInvalid.
        case CKA_CERTIFICATE_TYPE:
        case CKA_SERIAL_NUMBER:
        case CKA_AC_ISSUER:
        case CKA_VALUE:
            return kReadOnly;
        default:
            break;
        }
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }
    // Decodes the value to fill the dependent attributes; the base class call below then handles
    // the attribute itself, as for other types.
    if (type == CKA_VALUE && attribute.getLength() > 0)
    {
        CBuffer value(0);
        attribute.asBuffer(value);
        setValue(value);
    }
    return CCryptoObject::setAttribute(attribute);
}

void CAttributeCertificate::getValue(CBuffer& value)
{
    readBuffer(CKA_VALUE, value);
}

void CAttributeCertificate::setValue(const CBuffer& value)
{
    // Stored before decoding, so the bytes are kept whatever the parser makes of them.
    m_attributes.setBuffer(CKA_VALUE, value);
    if (value.GetLength() == 0)
        return;

    AttributeCertificate certificate(value.GetVector());
    if (!certificate.isValid())
        return;
    AttributeCertificateInfo info = certificate.getInfo();

    ACHolder holder = info.getHolder();
    std::vector<unsigned char> owner = holder.getValue();
    // The label depends on the owner: it is set only if the holder has an encoded value and also a
    // non-null entity name. Otherwise the current label stays.
    if (!owner.empty())
    {
        setOwner(CBuffer(owner.data(), static_cast<int>(owner.size())));
        X509Name entity = holder.getHolderEntityName();
        if (!entity.isNull())
        {
            std::string label = entity.getLabel();
            setLabel(CBuffer(reinterpret_cast<const unsigned char*>(label.data()),
                             static_cast<int>(label.size())));
        }
    }

    std::vector<unsigned char> issuer = info.getIssuerValue();
    // An absent issuer leaves the present CKA_AC_ISSUER as it is instead of clearing it.
    if (!issuer.empty())
        setAcIssuer(CBuffer(issuer.data(), static_cast<int>(issuer.size())));

    setSerialNumber(info.getSerial());
}

void CAttributeCertificate::setOwner(const CBuffer& owner)
{
    m_attributes.setBuffer(CKA_OWNER, owner);
}

// Writes past setAttribute, which would answer kReadOnly for this type once the object is
// initialized.
void CAttributeCertificate::setAcIssuer(const CBuffer& issuer)
{
    m_attributes.setBuffer(CKA_AC_ISSUER, issuer);
}

void CAttributeCertificate::setAttrTypes(const CBuffer& types)
{
    m_attributes.setBuffer(CKA_ATTR_TYPES, types);
}

void CAttributeCertificate::setSubject(const CBuffer& subject)
{
    m_attributes.setBuffer(CKA_SUBJECT, subject);
}

void CAttributeCertificate::setSerialNumber(unsigned int serial)
{
    // A serial of 0x01020304 is stored as 01 02 03 04 00 00 00 00.
    unsigned char bytes[8] = {static_cast<unsigned char>(serial >> 24),
                              static_cast<unsigned char>(serial >> 16),
                              static_cast<unsigned char>(serial >> 8),
                              static_cast<unsigned char>(serial),
                              0,
                              0,
                              0,
                              0};
    // The kind is given explicitly because the constructor without it would mark the eight bytes
    // as KIND_BYTES.
    m_attributes.setAttribute(CAttribute(CKA_SERIAL_NUMBER, bytes, 8, CAttribute::KIND_ULONG));
}
