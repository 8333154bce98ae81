#ifndef VELKA_CSORVANV3CERTIFICATE_H
#define VELKA_CSORVANV3CERTIFICATE_H

#include "Objects/CCertificate.h"

class CP15X509CertificateObject;

// An X.509 certificate of a Sorvan V3 card: its DER value in the transparent
// EF 34xx of the application DF, described by its CDF entry.
class CSorvanV3Certificate : public CCertificate
{
public:
    explicit CSorvanV3Certificate(ICardModuleBase* module);
    ~CSorvanV3Certificate() override;

    // The EF 34 followed by the id's low byte.
    void initializeEFID(unsigned int id) override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    bool getAccessControlRules(AccessControlRuleWrapperList& rules) override;
    bool getCrossRefAutId(char& authId) override;
    bool isEqual(CCryptoObject* other) override;
    // SHA-1 of the RSA modulus, as its key proposes; else the application
    // identifier, 01 and the EF's low byte.
    void manageGetId(CBuffer& id) override;
    void UpdateIDFromKeyId(CRSAPublicKey* key) override;

private:
    CP15X509CertificateObject* m_p15;
};

#endif
