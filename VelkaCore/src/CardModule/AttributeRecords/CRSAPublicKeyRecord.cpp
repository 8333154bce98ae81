#include "CardModule/AttributeRecords/CRSAPublicKeyRecord.h"

#include "CardModule/AttributeRecords/CKeyRecordFlags.h"
#include "Objects/CRSAPublicKey.h"
#include "Toolbox/CBuffer.h"

namespace
{
const unsigned short kTrusted = 0x0002;
const unsigned short kBits = CKeyRecordFlags::MODIFIABLE | CKeyRecordFlags::LOCAL | CKeyRecordFlags::ENCRYPT |
                             CKeyRecordFlags::VERIFY | CKeyRecordFlags::VERIFY_RECOVER |
                             CKeyRecordFlags::WRAP;
const unsigned short kTwoByteLength = 2;
} // namespace

void CRSAPublicKeyRecord::write(CRSAPublicKey& object, CBuffer& record)
{
    record.Empty();
    const unsigned short flags = static_cast<unsigned short>(CKeyRecordFlags::pack(object, kBits) |
                                                             (object.isTrusted() ? kTrusted : 0));
    object.appendWord(record, flags);
    CBuffer field(0);
    object.getLabel(field);
    object.appendBuffer(record, field, kTwoByteLength);
    field.Empty();
    object.getID(field);
    object.appendBuffer(record, field, kTwoByteLength);
    object.appendDate(record, object.getStartDate());
    object.appendDate(record, object.getEndDate());
    field.Empty();
    object.getSubject(field);
    object.appendBuffer(record, field, kTwoByteLength);
}

bool CRSAPublicKeyRecord::read(CRSAPublicKey& object, const CBuffer& record, unsigned short& pos)
{
    unsigned short flags = 0;
    if (!object.extractWord(record, pos, flags))
        return false;
    CKeyRecordFlags::unpack(object, flags, kBits);
    object.setTrusted((flags & kTrusted) != 0 ? 1 : 0);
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
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setSubject(field);
    return true;
}
