/*
 * Stores and restores the attributes of an RSA public key: flags word, common key head, then the
 * subject. The trusted flag is handled here by hand, while the other flags go through
 * CKeyRecordFlags. Modulus and public exponent are not part of this record.
 */
#include "CardModule/AttributeRecords/CRSAPublicKeyRecord.h"

#include "CardModule/AttributeRecords/CKeyRecordFlags.h"
#include "CardModule/AttributeRecords/CRecordFields.h"
#include "Objects/CRSAPublicKey.h"
#include "Toolbox/CBuffer.h"

namespace
{
// This bit has no entry in CKeyRecordFlags, so pack leaves it 0 and unpack ignores it; it must
// stay distinct from the bits in kBits.
const unsigned short kTrusted = 0x0002;
const unsigned short kBits = CKeyRecordFlags::MODIFIABLE | CKeyRecordFlags::LOCAL | CKeyRecordFlags::ENCRYPT |
                             CKeyRecordFlags::VERIFY | CKeyRecordFlags::VERIFY_RECOVER |
                             CKeyRecordFlags::WRAP;
const unsigned short kTwoByteLength = 2;
} // namespace

void CRSAPublicKeyRecord::write(CRSAPublicKey& object, CBuffer& record)
{
    record.Empty();
    // A modifiable, trusted key that can encrypt gives 0x0001 | 0x0008 from pack, and 0x000B with
    // the trusted bit.
    const unsigned short flags = static_cast<unsigned short>(CKeyRecordFlags::pack(object, kBits) |
                                                             (object.isTrusted() ? kTrusted : 0));
    object.appendWord(record, flags);
    CRecordFields::writeKeyHead(object, record);
    CBuffer field(0);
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
    if (!CRecordFields::readKeyHead(object, record, pos))
        return false;
    CBuffer field(0);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setSubject(field);
    return true;
}
