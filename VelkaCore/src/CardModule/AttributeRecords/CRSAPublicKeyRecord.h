#ifndef VELKA_CRSAPUBLICKEYRECORD_H
#define VELKA_CRSAPUBLICKEYRECORD_H

class CBuffer;
class CRSAPublicKey;

// The attribute record of an on-card RSA public key: flags word
// (modifiable, trusted, local, encrypt, verify, verify-recover, wrap),
// CKA_LABEL and CKA_ID with 2-byte lengths, the two dates and CKA_SUBJECT
// with a 2-byte length.
class CRSAPublicKeyRecord
{
public:
    static void write(CRSAPublicKey& object, CBuffer& record);
    // Reads the fields from pos on, each into its attribute, and leaves pos
    // after the last one read; false when the record ends before the last
    // field (the attributes read so far are set).
    static bool read(CRSAPublicKey& object, const CBuffer& record, unsigned short& pos);
};

#endif
