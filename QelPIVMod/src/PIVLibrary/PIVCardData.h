#ifndef VELKA_PIV_PIVCARDDATA_H
#define VELKA_PIV_PIVCARDDATA_H

#include "Objects/CCardData.h"

class PIVCardModule;

// A PIV data object (CKO_DATA), read with GET DATA and written with PUT DATA
// under its BER-TLV tag. The EFID holds the container identifier.
class PIVCardData : public CCardData
{
public:
    explicit PIVCardData(ICardModuleBase* module);
    ~PIVCardData() override;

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

    // The object's tag, from its container identifier.
    virtual unsigned int getTag();
    virtual void getAttributeInfoField(CBuffer& info);

    // The PUT DATA field that writes the value under the tag.
    static void buildPutData(unsigned int tag, const CBuffer& value, CBuffer& field);
    // The value inside a GET DATA answer (without its 53 or 7E header).
    static void valueOfAnswer(const CBuffer& answer, CBuffer& value);

protected:
    PIVCardModule* getPivModule();
    // PUT DATA of the field under secure messaging; the status checked.
    unsigned int putData(const CBuffer& field);
};

#endif
