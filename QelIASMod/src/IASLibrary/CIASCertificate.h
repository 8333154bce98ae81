#ifndef VELKA_CIASCERTIFICATE_H
#define VELKA_CIASCERTIFICATE_H

#include "Objects/CCertificate.h"

class CP15X509CertificateObject;

// An X.509 certificate of an IAS-ECC card: a transparent EF 34xx of the
// default or qualified application, described by its CDF entry.
class CIASCertificate : public CCertificate
{
public:
    explicit CIASCertificate(ICardModuleBase* module);
    ~CIASCertificate() override;

    // The file 34 followed by the index byte.
    void initializeEFID(unsigned int index) override;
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
    // SHA-1 of the RSA modulus, else the default AID, 01 and the file's low bits.
    void manageGetId(CBuffer& id) override;
    void UpdateIDFromKeyId(CRSAPublicKey* key) override;

    // Access strings of the file's security attributes.
    static const char* const ACCESS_PRIVATE; // "43121212"
    static const char* const ACCESS_PUBLIC;  // "43000000"

private:
    CP15X509CertificateObject* m_p15;
};

#endif
