/*
 * Stores, reads, rewrites and deletes one certificate on the card as a pair of EFs, one for the
 * value and one for the attribute record. The card work goes through CSorvanObjectStorage, which
 * picks the object DF from isPrivate(), while CCertificateRecord converts between the object and
 * its attribute bytes. Visibility and EFIDs must be set before a card operation, since together
 * they decide which file is touched.
 */
#include "CSorvanCertificate.h"

#include "CSorvanObjectStorage.h"
#include "CardModule/AttributeRecords/CCertificateRecord.h"
#include "Toolbox/CUtils.h"

CSorvanCertificate::CSorvanCertificate(ICardModuleBase* module) : CCertificate(module)
{
    setToken(1);
    setPrivate(0);
}

CSorvanCertificate::~CSorvanCertificate() {}

// Reads isPrivate(), so visibility has to be settled first. A private certificate at index 3 gets
// 0x9003 and 0x9103, a public one 0x2003 and 0x2103.
void CSorvanCertificate::initializeEFID(unsigned int index)
{
    CSorvanObjectStorage::placeObject(*this, index, PUBLIC_VALUE_EFID, PUBLIC_ATTRIBUTE_EFID,
                                      PRIVATE_VALUE_EFID, PRIVATE_ATTRIBUTE_EFID);
}

unsigned int CSorvanCertificate::changeDF()
{
    return CSorvanObjectStorage::enterObjectDF(m_cardModule, isPrivate());
}

unsigned int CSorvanCertificate::createObjectValue()
{
    // m_size, not the length of this buffer, fixes the EF size; createValue cuts or pads the value
    // to it.
    CBuffer value(0);
    getValue(value);
    // An EF left in this slot answers 0x50: the base removes and retries.
    return CSorvanObjectStorage::createValue(m_cardModule, *this, m_size, value, false);
}

unsigned int CSorvanCertificate::createFileAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::createRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record,
                                              CSorvanObjectStorage::accessOf(m_cardModule, isPrivate()));
}

unsigned int CSorvanCertificate::readObjectValue()
{
    CBuffer value(0);
    const unsigned int status = CSorvanObjectStorage::readValue(m_cardModule, *this, value);
    if (status == 0)
    {
        // The EF may be longer than the certificate: its DER SEQUENCE only.
        unsigned int length = static_cast<unsigned int>(value.GetLength());
        // The length goes in as the EF length and comes back as header plus content: a value
        // starting 30 82 03 E8 gives 4 + 1000 = 1004 bytes, and whatever follows is dropped.
        CUtils::CorrectLengthFromTLV(value.GetLPBYTE(), length, 0x30);
        value.SetLength(static_cast<int>(length));
        setValueSize(length);
        setValue(value);
    }
    return status;
}

unsigned int CSorvanCertificate::readFileAttrib()
{
    return CSorvanObjectStorage::readRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanCertificate::removeObject()
{
    return CSorvanObjectStorage::removeObject(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this);
}

unsigned int CSorvanCertificate::updateAttrib()
{
    CBuffer record(0);
    getAttributeInfoField(record);
    return CSorvanObjectStorage::updateRecord(m_cardModule, CSorvanObjectStorage::dfOf(isPrivate()), *this,
                                              record);
}

unsigned int CSorvanCertificate::updateValue()
{
    CBuffer value(0);
    getValue(value);
    return CSorvanObjectStorage::updateValue(m_cardModule, *this, m_size, value);
}

// The caller owns the returned object.
CCardObject* CSorvanCertificate::clone()
{
    CSorvanCertificate* copy = new CSorvanCertificate(m_cardModule);
    copy->copyObject(this);
    return copy;
}

unsigned int CSorvanCertificate::getObjectDefaultSize()
{
    return CCertificateRecord::defaultSize(*this);
}

void CSorvanCertificate::getAttributeInfoField(CBuffer& record)
{
    CCertificateRecord::write(*this, record);
}

// Counterpart of getAttributeInfoField: both use CCertificateRecord, so the layout written is the
// layout parsed. CSorvanObjectStorage::readRecord calls this after a successful read.
void CSorvanCertificate::setObjectAttribut(const CBuffer& attributes)
{
    unsigned short pos = 0;
    CCertificateRecord::read(*this, attributes, pos);
}
