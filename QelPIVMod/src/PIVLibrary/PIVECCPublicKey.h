#ifndef VELKA_PIV_PIVECCPUBLICKEY_H
#define VELKA_PIV_PIVECCPUBLICKEY_H

#include "Objects/CECCPublicKey.h"

// The public half of a PIV EC key: a session-style software key whose
// card-side life cycle does nothing. Its EFID is the key reference plus
// 0x20000000.
class PIVECCPublicKey : public CECCPublicKey
{
public:
    static const unsigned int PUBLIC_EFID_OFFSET = 0x20000000;

    explicit PIVECCPublicKey(ICardModuleBase* module);
    ~PIVECCPublicKey() override;

    void setEFID(unsigned int efid) override;
    void copyObject(CCardObject* source) override;
    unsigned int getValueSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readFileAttrib() override;
    unsigned int removeObject() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    unsigned int getObjectDefaultSize() override;
    void setObjectAttribut(const CBuffer& attributes) override;

    virtual void setMacKey(const CBuffer& key);
    virtual short isPublicSignatureKey();
    virtual void getAttributeInfoField(CBuffer& info);

private:
    short m_publicSignatureKey;
};

#endif
