#ifndef VELKA_CPARVISCLASSICCARDDATA_H
#define VELKA_CPARVISCLASSICCARDDATA_H

#include "Objects/CCardData.h"

// A data object of the Parvis Classic card: value EF 5000 + slot beside
// attribute EF 5100 + slot (slot 0 is never used), in the directory the
// profile enters for it.
class CParvisClassicCardData : public CCardData
{
public:
    explicit CParvisClassicCardData(ICardModuleBase* module);
    ~CParvisClassicCardData() override;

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
