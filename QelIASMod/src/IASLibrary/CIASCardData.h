#ifndef VELKA_CIASCARDDATA_H
#define VELKA_CIASCARDDATA_H

#include "Objects/CCardData.h"

class CP15CardDataObject;

// A data object of an IAS-ECC card: a transparent EF named by its DODF
// entry; its file identifier is the index it was given.
class CIASCardData : public CCardData
{
public:
    explicit CIASCardData(ICardModuleBase* module);
    ~CIASCardData() override;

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

    static const char* const ACCESS_PRIVATE; // "7B12FFFFFF1212"
    static const char* const ACCESS_PUBLIC;  // "7B00FFFFFF0000"

private:
    // Key containers are kept in "CSP" data objects, free to read.
    bool isContainerRecord();

    CP15CardDataObject* m_p15;
};

#endif
