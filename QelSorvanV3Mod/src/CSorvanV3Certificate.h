#ifndef VELKA_CSORVANV3CERTIFICATE_H
#define VELKA_CSORVANV3CERTIFICATE_H

#include "CSorvanV3CertificateFile.h"
#include "Objects/CCertificate.h"
#include "P15Objects/CP15X509CertificateObject.h"

// An X.509 certificate of a Sorvan V3 card: its DER value in the transparent
// EF 34xx of the application DF, described by its CDF entry.
class CSorvanV3Certificate : public CSorvanV3CertificateFile<CCertificate, CP15X509CertificateObject>
{
public:
    explicit CSorvanV3Certificate(ICardModuleBase* module);
    ~CSorvanV3Certificate() override;

    CCardObject* clone() override;
    bool getCrossRefAutId(char& authId) override;
    bool isEqual(CCryptoObject* other) override;
    // SHA-1 of the RSA modulus, as its key proposes; else the application
    // identifier, 01 and the EF's low byte.
    void manageGetId(CBuffer& id) override;
    void UpdateIDFromKeyId(CRSAPublicKey* key) override;
};

#endif
