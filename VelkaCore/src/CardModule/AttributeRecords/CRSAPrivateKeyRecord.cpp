/*
 * Stores and restores the attributes of an RSA private key. The flags word and the common key head
 * come first, through CKeyRecordFlags and CRecordFields, then subject, modulus and public
 * exponent. write and read must name the same fields, in the same order and with the same length
 * widths. The modulus carries no length of its own, so read depends on the caller for the key
 * size.
 */
#include "CardModule/AttributeRecords/CRSAPrivateKeyRecord.h"

#include "CardModule/AttributeRecords/CKeyRecordFlags.h"
#include "CardModule/AttributeRecords/CRecordFields.h"
#include "Objects/CRSAPrivateKey.h"
#include "Toolbox/CBuffer.h"

namespace
{
const unsigned short kBits = CKeyRecordFlags::MODIFIABLE | CKeyRecordFlags::LOCAL | CKeyRecordFlags::DECRYPT |
                             CKeyRecordFlags::SIGN | CKeyRecordFlags::SIGN_RECOVER | CKeyRecordFlags::UNWRAP;
// Width in bytes of the length stored in front of a field; with none, the reader has to supply the
// byte count.
const unsigned short kNoLength = 0;
const unsigned short kOneByteLength = 1;
const unsigned short kTwoByteLength = 2;
} // namespace

void CRSAPrivateKeyRecord::write(CRSAPrivateKey& object, CBuffer& record)
{
    record.Empty();
    object.appendWord(record, CKeyRecordFlags::pack(object, kBits));
    CRecordFields::writeKeyHead(object, record);
    CBuffer field(0);
    object.getSubject(field);
    object.appendBuffer(record, field, kTwoByteLength);
    field.Empty();
    object.getModulus(field);
    // Written at whatever length the object returns. It has to match the size read derives from
    // the key bits, or the exponent after it is read from the wrong place.
    object.appendBuffer(record, field, kNoLength);
    field.Empty();
    object.getPublicExponent(field);
    object.appendBuffer(record, field, kOneByteLength);
}

bool CRSAPrivateKeyRecord::read(CRSAPrivateKey& object, const CBuffer& record, unsigned short& pos,
                                unsigned int keyBits)
{
    unsigned short flags = 0;
    if (!object.extractWord(record, pos, flags))
        return false;
    CKeyRecordFlags::unpack(object, flags, kBits);
    if (!CRecordFields::readKeyHead(object, record, pos))
        return false;
    CBuffer field(0);
    if (!object.extractBuffer(record, pos, field, kTwoByteLength, 0))
        return false;
    object.setSubject(field);
    // Rounds up to whole bytes: 2048 bits give 256 bytes, and 1025 bits give 129.
    if (!object.extractBuffer(record, pos, field, kNoLength, static_cast<unsigned short>((keyBits + 7) / 8)))
        return false;
    object.setModulus(field);
    if (!object.extractBuffer(record, pos, field, kOneByteLength, 0))
        return false;
    object.setPublicExponent(field);
    return true;
}

unsigned int CRSAPrivateKeyRecord::defaultSize(CRSAPrivateKey& object)
{
    CBuffer exponent(0), subject(0), modulus(0), id(0), label(0);
    object.getPublicExponent(exponent);
    object.getSubject(subject);
    object.getModulus(modulus);
    object.getID(id);
    object.getLabel(label);
    return static_cast<unsigned int>(exponent.GetLength() + subject.GetLength() + modulus.GetLength() +
                                     id.GetLength() + label.GetLength() + 19);
}
