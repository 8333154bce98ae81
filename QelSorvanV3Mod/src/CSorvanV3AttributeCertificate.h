#ifndef VELKA_CSORVANV3ATTRIBUTECERTIFICATE_H
#define VELKA_CSORVANV3ATTRIBUTECERTIFICATE_H

#include "CSorvanV3CertificateFile.h"
#include "Objects/CAttributeCertificate.h"
#include "P15Objects/CP15AttributeCertificateObject.h"

// An attribute certificate of a Sorvan V3 card, kept as the X.509 ones are:
// its DER value in EF 34xx, described by its CDF entry.
class CSorvanV3AttributeCertificate
    : public CSorvanV3CertificateFile<CAttributeCertificate, CP15AttributeCertificateObject>
{
public:
    explicit CSorvanV3AttributeCertificate(ICardModuleBase* module);
    ~CSorvanV3AttributeCertificate() override;

    CCardObject* clone() override;
};

#endif
