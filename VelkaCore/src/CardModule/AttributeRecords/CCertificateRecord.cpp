/*
 * Converts a certificate's attributes to and from a flat byte record and computes the object's
 * default size. write and read share the table kFields, so both go through the same fields in the
 * same order after the flags word. The DER value is not part of the record; only defaultSize looks
 * at it.
 */
#include "CardModule/AttributeRecords/CCertificateRecord.h"

#include "CardModule/AttributeRecords/CRecordFields.h"
#include "Objects/CCertificate.h"
#include "Toolbox/CBuffer.h"

namespace
{
const unsigned short kModifiable = 0x0001;
const unsigned short kTrusted = 0x0002;
// The order here is the stored order, so changing it would make existing records read into the
// wrong attributes.
const CRecordFields::Field<CCertificate> kFields[] = {
    {&CCertificate::getLabel, &CCertificate::setLabel},
    {&CCertificate::getID, &CCertificate::setID},
    {&CCertificate::getSubject, &CCertificate::setSubject},
    {&CCertificate::getIssuer, &CCertificate::setIssuer},
    {&CCertificate::getSerialNumber, &CCertificate::setSerialNumber},
};
} // namespace

void CCertificateRecord::write(CCertificate& object, CBuffer& record)
{
    record.Empty();
    const unsigned short flags = static_cast<unsigned short>((object.isModifiable() ? kModifiable : 0) |
                                                             (object.isTrusted() ? kTrusted : 0));
    object.appendWord(record, flags);
    CRecordFields::write(object, record, kFields);
}

bool CCertificateRecord::read(CCertificate& object, const CBuffer& record, unsigned short& pos)
{
    unsigned short flags = 0;
    if (!object.extractWord(record, pos, flags))
        return false;
    object.setModifiable((flags & kModifiable) != 0 ? 1 : 0);
    object.setTrusted((flags & kTrusted) != 0 ? 1 : 0);
    return CRecordFields::read(object, record, pos, kFields);
}

unsigned int CCertificateRecord::defaultSize(CCertificate& object)
{
    CBuffer value(0);
    object.getValue(value);
    // 12 is the flags word (2) plus five 2-byte lengths (10); a 900-byte value with 100 bytes of
    // fields gives 1012.
    return static_cast<unsigned int>(value.GetLength()) + CRecordFields::lengths(object, kFields) + 12;
}
