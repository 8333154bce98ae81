#ifndef VELKA_CSORVANV3ATTRIBUTECERTIFICATE_H
#define VELKA_CSORVANV3ATTRIBUTECERTIFICATE_H

#include "Objects/CAttributeCertificate.h"

class CP15AttributeCertificateObject;

// An attribute certificate of a Sorvan V3 card, kept as the X.509 ones are:
// its DER value in EF 34xx, described by its CDF entry.
class CSorvanV3AttributeCertificate : public CAttributeCertificate
{
public:
    explicit CSorvanV3AttributeCertificate(ICardModuleBase* module);
    ~CSorvanV3AttributeCertificate() override;

    void initializeEFID(unsigned int id) override;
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
    CP15AttributeCertificateObject* m_p15;
};

#endif
