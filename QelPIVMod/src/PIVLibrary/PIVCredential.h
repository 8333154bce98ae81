#ifndef VELKA_PIV_PIVCREDENTIAL_H
#define VELKA_PIV_PIVCREDENTIAL_H

#include "Objects/CCardData.h"

class PIVCardModule;

// A credential object (CKO_CREDENTIAL) through which a new PIN or a
// biometric reference template is written to the card. The EFID is the
// PIN's key reference. The value is a secret: it is emptied once written.
class PIVCredential : public CCardData
{
public:
    // Longest template the one-byte length of the biometric form holds.
    static const unsigned int MAX_TEMPLATE = 247;

    explicit PIVCredential(ICardModuleBase* module);
    ~PIVCredential() override;

    void setEFID(unsigned int efid) override;
    void initializeEFID(unsigned int efid) override;
    unsigned int getValueSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int readFileAttrib() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    void setObjectAttribut(const CBuffer& attributes) override;

    virtual unsigned int getCredentialType();
    virtual unsigned int getBiometricType();
    virtual unsigned int getBiometricSubType();
    virtual unsigned int getImpressionType();
    virtual unsigned int getTag();
    virtual void getAttributeInfoField(CBuffer& info);
    void setCredentialType(unsigned int type);

private:
    unsigned int integerOr(unsigned int type, unsigned int fallback);
};

#endif
