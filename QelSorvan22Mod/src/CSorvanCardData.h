/*
 * Declares the card-side steps for one data object: initializeEFID places it, and the other
 * overrides create, read, update and remove its value and attributes.
 */
#ifndef VELKA_CSORVANCARDDATA_H
#define VELKA_CSORVANCARDDATA_H

#include "Objects/CCardData.h"

// A data object of the Sorvan 2.2 card: its value EF and attribute EF in
// the public or private object DF.
class CSorvanCardData : public CCardData
{
public:
    // The value and attribute bases of one DF lie 0x100 apart, as 0x5000 and 0x5100 do, so 256
    // identifiers fit before the first range meets the second.
    static constexpr unsigned int PUBLIC_VALUE_EFID = 0x5000;
    static constexpr unsigned int PUBLIC_ATTRIBUTE_EFID = 0x5100;
    static constexpr unsigned int PRIVATE_VALUE_EFID = 0x6000;
    static constexpr unsigned int PRIVATE_ATTRIBUTE_EFID = 0x6100;

    explicit CSorvanCardData(ICardModuleBase* module);
    ~CSorvanCardData() override;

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
    // Gives the encoded record that createFileAttrib and updateAttrib write; setObjectAttribut is
    // the way back.
    virtual void getAttributeInfoField(CBuffer& record);
    virtual unsigned int changeDF();
};

#endif
