#ifndef VELKA_CATTRIBUTECERTIFICATE_H
#define VELKA_CATTRIBUTECERTIFICATE_H

#include "Objects/CCryptoObject.h"

// X.509 attribute certificate object (CKO_CERTIFICATE, CKC_X_509_ATTR_CERT).
// From the DER value it fills the owner (the holder's DER), the issuer names,
// the serial number and the label (the holder's common name).
class CAttributeCertificate : public CCryptoObject
{
public:
    explicit CAttributeCertificate(ICardModuleBase* module);
    ~CAttributeCertificate() override;

    CCardObject* clone() override;
    unsigned int getAttributeValue(unsigned int type, void* dest, unsigned int* length) override;
    unsigned int setAttribute(const CAttribute& attribute) override;
    using CCryptoObject::setAttribute;

    virtual void getValue(CBuffer& value);

    // A value that does not decode is stored and changes nothing else.
    void setValue(const CBuffer& value);
    void setOwner(const CBuffer& owner);
    void setAcIssuer(const CBuffer& issuer);
    void setAttrTypes(const CBuffer& types);
    void setSubject(const CBuffer& subject);
    // Eight bytes: the serial's low 32 bits big-endian, then four zero bytes.
    void setSerialNumber(unsigned int serial);
};

#endif
