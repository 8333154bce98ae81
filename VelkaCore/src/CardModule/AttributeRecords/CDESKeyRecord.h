#ifndef VELKA_CDESKEYRECORD_H
#define VELKA_CDESKEYRECORD_H

class CBuffer;
class CDESKey;

// The attribute record of an on-card DES key: flags word (modifiable,
// local, encrypt, decrypt, sign, verify, wrap, unwrap), CKA_LABEL and
// CKA_ID with 2-byte lengths, then CKA_START_DATE and CKA_END_DATE.
class CDESKeyRecord
{
public:
    static void write(CDESKey& object, CBuffer& record);
    // Reads the fields from pos on, each into its attribute, and leaves pos
    // after the last one read; false when the record ends before the last
    // field (the attributes read so far are set).
    static bool read(CDESKey& object, const CBuffer& record, unsigned short& pos);
};

#endif
