#ifndef VELKA_PIV_PIVCERTIFICATE_H
#define VELKA_PIV_PIVCERTIFICATE_H

#include "PIVLibrary/PIVCertificateBody.h"

// The certificate held in one PIV certificate data object: 53 { 70 the
// certificate (possibly compressed), 71 CertInfo, 72 MSCUID, FE }. Its file
// identifier is the object's tag, its CKA_ID the container identifier the
// layout gives it. It writes or empties the object with PUT DATA.
class PIVCertificate : public PIVCertificateBody
{
public:
    // Certificates the write command can carry (two-byte lengths).
    static const unsigned int MAX_WRITTEN_CERTIFICATE = 65515;

    explicit PIVCertificate(ICardModuleBase* module);
    ~PIVCertificate() override;

    void initializeEFID(unsigned int efid) override;
    unsigned int removeObject() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
};

#endif
