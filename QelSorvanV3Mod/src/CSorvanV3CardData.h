#ifndef VELKA_CSORVANV3CARDDATA_H
#define VELKA_CSORVANV3CARDDATA_H

#include "Objects/CCardData.h"

class CP15CardDataObject;

// A data object of a Sorvan V3 card: its value in a transparent EF of the
// application DF named by its identifier, described by its DODF entry.
// "CSP" objects (the key-container records) are open to anyone.
class CSorvanV3CardData : public CCardData
{
public:
    explicit CSorvanV3CardData(ICardModuleBase* module);
    ~CSorvanV3CardData() override;

    void initializeEFID(unsigned int id) override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObjectValue() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    bool getAccessControlRules(AccessControlRuleWrapperList& rules) override;
    // The user PIN's authId for a private object; none without a user PIN.
    bool getCrossRefAutId(char& authId) override;
    bool isEqual(CCryptoObject* other) override;

private:
    bool isContainerRecord();

    CP15CardDataObject* m_p15;
};

#endif
