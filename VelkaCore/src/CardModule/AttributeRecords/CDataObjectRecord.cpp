#include "CardModule/AttributeRecords/CDataObjectRecord.h"

#include "Objects/CCardData.h"
#include "Toolbox/CBuffer.h"

namespace
{
const unsigned short kModifiable = 0x0001;
const unsigned short kTwoByteLength = 2;
} // namespace

void CDataObjectRecord::write(CCardData& object, CBuffer& record)
{
    record.Empty();
    object.appendWord(record, object.isModifiable() ? kModifiable : 0);
    CBuffer field(0);
    object.getLabel(field);
    object.appendBuffer(record, field, kTwoByteLength);
    field.Empty();
    object.getApplicationName(field);
    object.appendBuffer(record, field, kTwoByteLength);
    field.Empty();
    object.getObjectID(field);
    object.appendBuffer(record, field, kTwoByteLength);
}

bool CDataObjectRecord::read(CCardData& object, const CBuffer& record, unsigned short& pos)
{
    unsigned short flags = 0;
    if (!object.extractWord(record, pos, flags))
        return false;
    object.setModifiable((flags & kModifiable) != 0 ? 1 : 0);
    CBuffer field(0);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setLabel(field);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setApplicationName(field);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setObjectID(field);
    return true;
}

unsigned int CDataObjectRecord::defaultSize(CCardData& object)
{
    CBuffer value(0), label(0), application(0), oid(0);
    object.getObjectValue(value);
    object.getLabel(label);
    object.getApplicationName(application);
    object.getObjectID(oid);
    return static_cast<unsigned int>(value.GetLength() + label.GetLength() + application.GetLength() +
                                     oid.GetLength() + 8);
}
