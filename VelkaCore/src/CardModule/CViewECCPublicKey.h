#ifndef VELKA_CVIEWECCPUBLICKEY_H
#define VELKA_CVIEWECCPUBLICKEY_H

#include "Cryptoki/CryptokiTypes.h"
#include "Cryptoki/CryptokiVendor.h"
#include "Objects/CECCPublicKey.h"

// The public half of a card's EC key where the card keeps no public-key
// object: a session-style key of the logical card view (not a token object)
// whose card-side life cycle succeeds without a command. Its EFID is the key
// reference plus the module's offset. Self is the module's class, which
// clone makes.
template <class Self, unsigned int EfidOffset> class CViewECCPublicKey : public CECCPublicKey
{
public:
    static constexpr unsigned int PUBLIC_EFID_OFFSET = EfidOffset;

    explicit CViewECCPublicKey(ICardModuleBase* module) : CECCPublicKey(module), m_publicSignatureKey(0)
    {
        m_attributes.setBool(CKA_TOKEN, 0);
    }

    void setEFID(unsigned int efid) override { m_efid = efid + EfidOffset; }
    void copyObject(CCardObject* source) override
    {
        CViewECCPublicKey* other = dynamic_cast<CViewECCPublicKey*>(source);
        if (other != nullptr)
            m_publicSignatureKey = other->isPublicSignatureKey();
        CECCPublicKey::copyObject(source);
    }
    unsigned int getValueSize() override { return getSize() / 8 + 32; }
    unsigned int getObjectDefaultSize() override
    {
        CBuffer label(0);
        CBuffer id(0);
        CBuffer subject(0);
        getLabel(label);
        getID(id);
        getSubject(subject);
        return static_cast<unsigned int>(label.GetLength() + id.GetLength() + subject.GetLength()) + 16;
    }
    unsigned int createObjectValue() override { return 0; }
    unsigned int createFileAttrib() override { return 0; }
    unsigned int readFileAttrib() override { return 0; }
    unsigned int removeObject() override { return 0; }
    unsigned int updateAttrib() override { return 0; }
    unsigned int updateValue() override { return 0; }
    CCardObject* clone() override
    {
        Self* copy = new Self(m_cardModule);
        copy->copyObject(this);
        return copy;
    }
    void setObjectAttribut(const CBuffer&) override {}

    virtual void setMacKey(const CBuffer& key) { m_attributes.setBuffer(CKA_VELKA_MAC_KEY, key); }
    virtual short isPublicSignatureKey() { return m_publicSignatureKey; }
    virtual void getAttributeInfoField(CBuffer&) {}

private:
    short m_publicSignatureKey;
};

#endif
