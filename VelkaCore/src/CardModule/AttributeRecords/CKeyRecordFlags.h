#ifndef VELKA_CKEYRECORDFLAGS_H
#define VELKA_CKEYRECORDFLAGS_H

class CKey;

// The flag word of a key's attribute record: one bit per key attribute.
// Each record names the bits it carries; the others are written 0 and
// ignored on reading.
class CKeyRecordFlags
{
public:
    static constexpr unsigned short MODIFIABLE = 0x0001;
    static constexpr unsigned short LOCAL = 0x0004;
    static constexpr unsigned short ENCRYPT = 0x0008;
    static constexpr unsigned short DECRYPT = 0x0010;
    static constexpr unsigned short SIGN = 0x0020;
    static constexpr unsigned short VERIFY = 0x0040;
    static constexpr unsigned short SIGN_RECOVER = 0x0080;
    static constexpr unsigned short VERIFY_RECOVER = 0x0100;
    static constexpr unsigned short WRAP = 0x0200;
    static constexpr unsigned short UNWRAP = 0x0400;

    // The key's bits among those of the record.
    static unsigned short pack(CKey& key, unsigned short bits);
    // Sets each attribute of the record's bits from the word.
    static void unpack(CKey& key, unsigned short word, unsigned short bits);
};

#endif
