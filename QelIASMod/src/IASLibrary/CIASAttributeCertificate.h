/*
 * Ties an attribute certificate's card file to its PKCS#15 descriptor, with separate create and
 * update calls for the value and for the attributes.
 */
#ifndef VELKA_CIASATTRIBUTECERTIFICATE_H
#define VELKA_CIASATTRIBUTECERTIFICATE_H

#include "Objects/CAttributeCertificate.h"

class CP15AttributeCertificateObject;

// An X.509 attribute certificate of an IAS-ECC card, in a transparent EF
// 34xx like a certificate.
class CIASAttributeCertificate : public CAttributeCertificate
{
public:
    explicit CIASAttributeCertificate(ICardModuleBase* module);
    ~CIASAttributeCertificate() override;

    void initializeEFID(unsigned int index) override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    bool getAccessControlRules(AccessControlRuleWrapperList& rules) override;
    bool isEqual(CCryptoObject* other) override;

private:
    // Owned by this object: the constructor creates it with a pointer back here and the destructor
    // deletes it.
    CP15AttributeCertificateObject* m_p15;
};

#endif
