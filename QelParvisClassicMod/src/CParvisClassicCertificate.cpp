/*
 * Keeps a certificate on the card as two elementary files, one for the value and one for the
 * attribute record, and loads them back into the object. initializeEFID derives both identifiers
 * from a slot index, and they have to be in place before the files are created, read or rebuilt.
 * CParvisClassicObjectFiles does the work on the files and CCertificateRecord converts the
 * attributes to and from their record. An update hands the matching create method over as a
 * callback, so creation and update write the same content.
 */
#include "CParvisClassicCertificate.h"

#include "CParvisClassicObjectFiles.h"
#include "CParvisClassicPersonalisationDesc.h"
#include "CardModule/AttributeRecords/CCertificateRecord.h"
#include "ICardModuleBase.h"
#include "Toolbox/CUtils.h"

CParvisClassicCertificate::CParvisClassicCertificate(ICardModuleBase* module) : CCertificate(module)
{
    setToken(1);
    setPrivate(0);
}

CParvisClassicCertificate::~CParvisClassicCertificate() {}

void CParvisClassicCertificate::initializeEFID(unsigned int index)
{
    // Both files take the same offset: slot 3 gives value EF 4003 and attribute EF 4103.
    setEFID(CParvisClassicPersonalisationDesc::EF_CERTIFICAT_VALUE_EFID + index);
    setAttributeEFID(CParvisClassicPersonalisationDesc::EF_CERTIFICAT_ATTRIBUTE_EFID + index);
}

unsigned int CParvisClassicCertificate::createObjectValue()
{
    CBuffer value(0);
    unsigned int size = 0;
    // An empty certificate skips the measuring and passes an empty buffer with size 0.
    if (m_size != 0)
    {
        getValue(value);
        value.SetLength(static_cast<int>(m_size));
        size = m_cardModule->getCompressDataSize(value.GetLPBYTE(), m_size);
    }
    return CParvisClassicObjectFiles::createValue(m_cardModule, *this, value, size);
}

unsigned int CParvisClassicCertificate::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CParvisClassicObjectFiles::createEF(m_cardModule, *this, m_attributeEfid, record,
                                               CParvisClassicObjectFiles::access(isPrivate()));
}

unsigned int CParvisClassicCertificate::readObjectValue()
{
    CBuffer value(0);
    const unsigned int status = CParvisClassicObjectFiles::readEF(m_cardModule, *this, m_efid, value);
    // After a failed read the object keeps its former value and size.
    if (status == 0)
    {
        // The EF may be longer than the certificate: its DER SEQUENCE only.
        unsigned int length = static_cast<unsigned int>(value.GetLength());
        // length goes in as the size read and comes back as that of the SEQUENCE: a header 30 82
        // 03 10 announces 784 bytes, so 788 are kept with the header.
        CUtils::CorrectLengthFromTLV(value.GetLPBYTE(), length, 0x30);
        value.SetLength(static_cast<int>(length));
        setValueSize(length);
        setValue(value);
    }
    return status;
}

unsigned int CParvisClassicCertificate::readFileAttrib()
{
    return CParvisClassicObjectFiles::readRecord(m_cardModule, *this);
}

unsigned int CParvisClassicCertificate::removeObject()
{
    return CParvisClassicObjectFiles::removePair(m_cardModule, *this);
}

unsigned int CParvisClassicCertificate::updateAttrib()
{
    // createFileAttrib builds the record from the object's current attributes, so changes must be
    // set on the object before this call.
    return CParvisClassicObjectFiles::recreate(m_cardModule, *this, m_attributeEfid,
                                               [this] { return createFileAttrib(); });
}

unsigned int CParvisClassicCertificate::updateValue()
{
    return CParvisClassicObjectFiles::recreate(m_cardModule, *this, m_efid,
                                               [this] { return createObjectValue(); });
}

CCardObject* CParvisClassicCertificate::clone()
{
    CParvisClassicCertificate* copy = new CParvisClassicCertificate(m_cardModule);
    // The copy works on the same card module, and the caller owns it.
    copy->copyObject(this);
    return copy;
}

unsigned int CParvisClassicCertificate::getObjectDefaultSize()
{
    return CCertificateRecord::defaultSize(*this);
}

void CParvisClassicCertificate::getAttributeInfoField(CBuffer& record)
{
    CCertificateRecord::write(*this, record);
}

void CParvisClassicCertificate::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CCertificateRecord::read(*this, attributes, pos);
}
