#ifndef VELKA_CP15X509CERTIFICATEOBJECT_H
#define VELKA_CP15X509CERTIFICATEOBJECT_H

#include "P15Objects/CP15CertificateObject.h"

struct CertificateChoice;
struct CertificateObjectX509;
struct X509CertificateAttributes;

// Descriptor of an X.509 certificate of the CDF.
class CP15X509CertificateObject : public CP15CertificateObject
{
public:
    explicit CP15X509CertificateObject(CCryptoObject* object);
    ~CP15X509CertificateObject() override;

    CObjectDesc* clone() override;
    unsigned int GetP15Content(CBuffer& content) override;
    unsigned int getObjectKind() override;

    unsigned int InitFromP15ToP11(CertificateObjectX509* entry);
    // The EFID from the path; the value is read from the file later.
    unsigned int X509CertificateAttributesToP11(X509CertificateAttributes* attributes);
    unsigned int GetX509CertificateValue(X509CertificateAttributes* attributes, unsigned char** value,
                                         unsigned int& length);
    // The identifier, computed and kept on the certificate when it has none.
    unsigned int CommonCertificateAttributesFromP11(CommonCertificateAttributes* attributes);
    unsigned int SerializeP15EFID(X509CertificateAttributes* attributes);
    unsigned int X509CertificateAttributesFromP11(X509CertificateAttributes* attributes);
    unsigned int SerializeToP15(CertificateChoice* entry, CBuffer& content);
};

#endif
