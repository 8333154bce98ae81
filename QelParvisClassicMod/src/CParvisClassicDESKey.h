#ifndef VELKA_CPARVISCLASSICDESKEY_H
#define VELKA_CPARVISCLASSICDESKEY_H

#include "Objects/CDESKey.h"

// A DES or triple-DES key of the Parvis Classic card: BSO 2000 + j (slot i
// at least 15: j = i, else i + 15) made by PUT DATA, attribute EF A100 +
// the BSO's low byte, which is also the key's reference on the card.
class CParvisClassicDESKey : public CDESKey
{
public:
    explicit CParvisClassicDESKey(ICardModuleBase* module);
    ~CParvisClassicDESKey() override;

    // The key BSO of a slot.
    static unsigned int bsoOfSlot(unsigned int index);
    // PUT DATA creation data of a key value.
    static void creationData(unsigned int bso, const CBuffer& key, CBuffer& data);

    void setAttributeEFID(unsigned int efid) override;
    void initializeEFID(unsigned int index) override;
    unsigned int getValueSize() override;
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

private:
    unsigned int putKey();
    // Slots i and i + 15 share a BSO, and an RSA key's BSOs sit in the same
    // range: whether another object of the view already holds ours.
    bool isBsoTaken();
};

#endif
