/*
 * Translates between a key's boolean attributes and the bits of its record's flags word. A single
 * table pairs each bit with a getter and a setter, and both directions loop over it, limited to
 * the bits the caller's mask names. A bit that is in the mask but not in the table is neither
 * written nor read.
 */
#include "CardModule/AttributeRecords/CKeyRecordFlags.h"

#include "Objects/CKey.h"

namespace
{

// One attribute: its bit and the calls that read and set it. Plain function pointers suffice
// because the lambdas capture nothing.
struct Flag
{
    unsigned short bit;
    bool (*get)(CKey&);
    void (*set)(CKey&, short);
};

// The order has no effect on the word, since each entry carries its own bit.
const Flag kFlags[] = {
    {CKeyRecordFlags::MODIFIABLE, [](CKey& k) { return k.isModifiable(); },
     [](CKey& k, short v) { k.setModifiable(v); }},
    {CKeyRecordFlags::LOCAL, [](CKey& k) { return k.isLocal(); },
     [](CKey& k, short v) { k.setLocal(v != 0); }},
    {CKeyRecordFlags::ENCRYPT, [](CKey& k) { return k.canEncrypt(); },
     [](CKey& k, short v) { k.setEncrypt(v); }},
    {CKeyRecordFlags::DECRYPT, [](CKey& k) { return k.canDecrypt(); },
     [](CKey& k, short v) { k.setDecrypt(v); }},
    {CKeyRecordFlags::SIGN, [](CKey& k) { return k.canSign(); }, [](CKey& k, short v) { k.setSign(v); }},
    {CKeyRecordFlags::VERIFY, [](CKey& k) { return k.canVerify(); },
     [](CKey& k, short v) { k.setVerify(v); }},
    {CKeyRecordFlags::SIGN_RECOVER, [](CKey& k) { return k.canSignRecover(); },
     [](CKey& k, short v) { k.setSignRecover(v); }},
    {CKeyRecordFlags::VERIFY_RECOVER, [](CKey& k) { return k.canVerifyRecover(); },
     [](CKey& k, short v) { k.setVerifyRecover(v); }},
    {CKeyRecordFlags::WRAP, [](CKey& k) { return k.canWrap(); }, [](CKey& k, short v) { k.setWrap(v); }},
    {CKeyRecordFlags::UNWRAP, [](CKey& k) { return k.canUnwrap(); },
     [](CKey& k, short v) { k.setUnwrap(v); }},
};

} // namespace

// With bits 0x0018 and a key that can encrypt, sign but not decrypt, the word is 0x0008: signing
// lies outside the mask.
unsigned short CKeyRecordFlags::pack(CKey& key, unsigned short bits)
{
    unsigned short word = 0;
    for (const Flag& flag : kFlags)
        if ((bits & flag.bit) != 0 && flag.get(key))
            word = static_cast<unsigned short>(word | flag.bit);
    return word;
}

// A clear bit inside the mask switches its attribute off; attributes outside the mask keep their
// value.
void CKeyRecordFlags::unpack(CKey& key, unsigned short word, unsigned short bits)
{
    for (const Flag& flag : kFlags)
        if ((bits & flag.bit) != 0)
            flag.set(key, (word & flag.bit) != 0 ? 1 : 0);
}
