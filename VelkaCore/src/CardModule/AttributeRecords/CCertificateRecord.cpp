#include "CardModule/AttributeRecords/CCertificateRecord.h"

#include "Objects/CCertificate.h"
#include "Toolbox/CBuffer.h"

namespace
{
const unsigned short kModifiable = 0x0001;
const unsigned short kTrusted = 0x0002;
const unsigned short kTwoByteLength = 2;
} // namespace

void CCertificateRecord::write(CCertificate& object, CBuffer& record)
{
    record.Empty();
    const unsigned short flags = static_cast<unsigned short>((object.isModifiable() ? kModifiable : 0) |
                                                             (object.isTrusted() ? kTrusted : 0));
    object.appendWord(record, flags);
    CBuffer field(0);
    object.getLabel(field);
    object.appendBuffer(record, field, kTwoByteLength);
    field.Empty();
    object.getID(field);
    object.appendBuffer(record, field, kTwoByteLength);
    field.Empty();
    object.getSubject(field);
    object.appendBuffer(record, field, kTwoByteLength);
    field.Empty();
    object.getIssuer(field);
    object.appendBuffer(record, field, kTwoByteLength);
    field.Empty();
    object.getSerialNumber(field);
    object.appendBuffer(record, field, kTwoByteLength);
}

bool CCertificateRecord::read(CCertificate& object, const CBuffer& record, unsigned short& pos)
{
    unsigned short flags = 0;
    if (!object.extractWord(record, pos, flags))
        return false;
    object.setModifiable((flags & kModifiable) != 0 ? 1 : 0);
    object.setTrusted((flags & kTrusted) != 0 ? 1 : 0);
    CBuffer field(0);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setLabel(field);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setID(field);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setSubject(field);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setIssuer(field);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setSerialNumber(field);
    return true;
}

unsigned int CCertificateRecord::defaultSize(CCertificate& object)
{
    CBuffer value(0), serial(0), issuer(0), label(0), id(0), subject(0);
    object.getValue(value);
    object.getSerialNumber(serial);
    object.getIssuer(issuer);
    object.getLabel(label);
    object.getID(id);
    object.getSubject(subject);
    return static_cast<unsigned int>(value.GetLength() + serial.GetLength() + issuer.GetLength() +
                                     label.GetLength() + id.GetLength() + subject.GetLength() + 12);
}
