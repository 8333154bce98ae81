#ifndef VELKA_CRSAPRIVATEKEYRECORD_H
#define VELKA_CRSAPRIVATEKEYRECORD_H

class CBuffer;
class CRSAPrivateKey;

// The attribute record of an on-card RSA private key: flags word
// (modifiable, local, decrypt, sign, sign-recover, unwrap), CKA_LABEL and
// CKA_ID with 2-byte lengths, the two dates, CKA_SUBJECT with a 2-byte
// length, CKA_MODULUS without length ((key bits + 7) / 8 bytes on reading)
// and CKA_PUBLIC_EXPONENT with a 1-byte length.
class CRSAPrivateKeyRecord
{
public:
    static void write(CRSAPrivateKey& object, CBuffer& record);
    // The object's default size on the card: the lengths of its public exponent, subject, modulus, identifier
    // and label, and the fixed fields.
    static unsigned int defaultSize(CRSAPrivateKey& object);
    // Reads the fields from pos on, each into its attribute, and leaves pos
    // after the last one read; false when the record ends before the last
    // field (the attributes read so far are set).
    static bool read(CRSAPrivateKey& object, const CBuffer& record, unsigned short& pos,
                     unsigned int keyBits);
};

#endif
