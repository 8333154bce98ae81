#ifndef VELKA_CCERTIFICATERECORD_H
#define VELKA_CCERTIFICATERECORD_H

class CBuffer;
class CCertificate;

// The attribute record of a certificate kept beside its DER value: flags
// word (bit 0 CKA_MODIFIABLE, bit 1 CKA_TRUSTED), then CKA_LABEL, CKA_ID,
// CKA_SUBJECT, CKA_ISSUER and CKA_SERIAL_NUMBER, each with a 2-byte length.
class CCertificateRecord
{
public:
    static void write(CCertificate& object, CBuffer& record);
    // The object's default size on the card: the lengths of its value, serial number, issuer, label,
    // identifier and subject, and the fixed fields.
    static unsigned int defaultSize(CCertificate& object);
    // Reads the fields from pos on, each into its attribute, and leaves pos
    // after the last one read; false when the record ends before the last
    // field (the attributes read so far are set).
    static bool read(CCertificate& object, const CBuffer& record, unsigned short& pos);
};

#endif
