#include "CardModule/AttributeRecords/CDESKeyRecord.h"

#include "CardModule/AttributeRecords/CKeyRecordFlags.h"
#include "Objects/CDESKey.h"
#include "Toolbox/CBuffer.h"

namespace
{
const unsigned short kBits = CKeyRecordFlags::MODIFIABLE | CKeyRecordFlags::LOCAL | CKeyRecordFlags::ENCRYPT |
                             CKeyRecordFlags::DECRYPT | CKeyRecordFlags::SIGN | CKeyRecordFlags::VERIFY |
                             CKeyRecordFlags::WRAP | CKeyRecordFlags::UNWRAP;
const unsigned short kTwoByteLength = 2;
} // namespace

void CDESKeyRecord::write(CDESKey& object, CBuffer& record)
{
    record.Empty();
    object.appendWord(record, CKeyRecordFlags::pack(object, kBits));
    CBuffer field(0);
    object.getLabel(field);
    object.appendBuffer(record, field, kTwoByteLength);
    field.Empty();
    object.getID(field);
    object.appendBuffer(record, field, kTwoByteLength);
    object.appendDate(record, object.getStartDate());
    object.appendDate(record, object.getEndDate());
}

bool CDESKeyRecord::read(CDESKey& object, const CBuffer& record, unsigned short& pos)
{
    unsigned short flags = 0;
    if (!object.extractWord(record, pos, flags))
        return false;
    CKeyRecordFlags::unpack(object, flags, kBits);
    CBuffer field(0);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setLabel(field);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setID(field);
    _CRYPTO_DATE date = {};
    if (!object.extractDate(record, pos, date))
        return false;
    object.setStartDate(date);
    if (!object.extractDate(record, pos, date))
        return false;
    object.setEndDate(date);
    return true;
}
