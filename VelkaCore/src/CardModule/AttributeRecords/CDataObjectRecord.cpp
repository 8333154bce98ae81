/*
 * Converts a data object's attributes to and from a flat byte record: a flags word, then the
 * fields of kFields. write and read walk the same table, which keeps them in step; the object's
 * value enters only into defaultSize.
 */
#include "CardModule/AttributeRecords/CDataObjectRecord.h"

#include "CardModule/AttributeRecords/CRecordFields.h"
#include "Objects/CCardData.h"
#include "Toolbox/CBuffer.h"

namespace
{
const unsigned short kModifiable = 0x0001;
// Stored order; existing records depend on it.
const CRecordFields::Field<CCardData> kFields[] = {
    {&CCardData::getLabel, &CCardData::setLabel},
    {&CCardData::getApplicationName, &CCardData::setApplicationName},
    {&CCardData::getObjectID, &CCardData::setObjectID},
};
} // namespace

void CDataObjectRecord::write(CCardData& object, CBuffer& record)
{
    record.Empty();
    object.appendWord(record, object.isModifiable() ? kModifiable : 0);
    CRecordFields::write(object, record, kFields);
}

bool CDataObjectRecord::read(CCardData& object, const CBuffer& record, unsigned short& pos)
{
    unsigned short flags = 0;
    if (!object.extractWord(record, pos, flags))
        return false;
    object.setModifiable((flags & kModifiable) != 0 ? 1 : 0);
    return CRecordFields::read(object, record, pos, kFields);
}

unsigned int CDataObjectRecord::defaultSize(CCardData& object)
{
    CBuffer value(0);
    object.getObjectValue(value);
    // 8 is the flags word (2) plus three 2-byte lengths (6); a 100-byte value with 30 bytes of
    // fields gives 138.
    return static_cast<unsigned int>(value.GetLength()) + CRecordFields::lengths(object, kFields) + 8;
}
