/*
 * Stores and restores the attributes of a DES key as a flags word followed by the head that key
 * records share. The flags go through CKeyRecordFlags and the rest through CRecordFields, so a
 * layout change there alters this record too.
 */
#include "CardModule/AttributeRecords/CDESKeyRecord.h"

#include "CardModule/AttributeRecords/CKeyRecordFlags.h"
#include "CardModule/AttributeRecords/CRecordFields.h"
#include "Objects/CDESKey.h"
#include "Toolbox/CBuffer.h"

namespace
{
// One mask serves both directions. A key that can only encrypt and decrypt gives 0x0008 | 0x0010 =
// 0x0018.
const unsigned short kBits = CKeyRecordFlags::MODIFIABLE | CKeyRecordFlags::LOCAL | CKeyRecordFlags::ENCRYPT |
                             CKeyRecordFlags::DECRYPT | CKeyRecordFlags::SIGN | CKeyRecordFlags::VERIFY |
                             CKeyRecordFlags::WRAP | CKeyRecordFlags::UNWRAP;
} // namespace

void CDESKeyRecord::write(CDESKey& object, CBuffer& record)
{
    record.Empty();
    object.appendWord(record, CKeyRecordFlags::pack(object, kBits));
    CRecordFields::writeKeyHead(object, record);
}

bool CDESKeyRecord::read(CDESKey& object, const CBuffer& record, unsigned short& pos)
{
    unsigned short flags = 0;
    if (!object.extractWord(record, pos, flags))
        return false;
    CKeyRecordFlags::unpack(object, flags, kBits);
    return CRecordFields::readKeyHead(object, record, pos);
}
