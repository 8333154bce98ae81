#ifndef VELKA_CPARVISCLASSICCERTIFICATE_H
#define VELKA_CPARVISCLASSICCERTIFICATE_H

#include "Objects/CCertificate.h"

// A certificate of the Parvis Classic card: DER value EF 4000 + slot
// beside attribute EF 4100 + slot, in the directory the profile enters
// for it.
class CParvisClassicCertificate : public CCertificate
{
public:
    explicit CParvisClassicCertificate(ICardModuleBase* module);
    ~CParvisClassicCertificate() override;

    void initializeEFID(unsigned int index) override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int readFileAttrib() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    unsigned int getObjectDefaultSize() override;
    void setObjectAttribut(const CBuffer& attributes) override;
    virtual void getAttributeInfoField(CBuffer& record);
};

#endif
