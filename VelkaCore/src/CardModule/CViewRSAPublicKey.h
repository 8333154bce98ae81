#ifndef VELKA_CVIEWRSAPUBLICKEY_H
#define VELKA_CVIEWRSAPUBLICKEY_H

#include "Objects/CRSAPublicKey.h"

// The public half of a card's RSA key where the card keeps no public-key
// object: the key lives in the logical card view only, so every card-side
// step of its life cycle succeeds without a command. Its EFID is the key
// reference plus the module's offset, so that it never equals its private
// key's. Self is the module's class, which clone makes.
template <class Self, unsigned int EfidOffset> class CViewRSAPublicKey : public CRSAPublicKey
{
public:
    static constexpr unsigned int PUBLIC_EFID_OFFSET = EfidOffset;

    explicit CViewRSAPublicKey(ICardModuleBase* module) : CRSAPublicKey(module) {}

    void setEFID(unsigned int efid) override { m_efid = efid + EfidOffset; }
    unsigned int getValueSize() override { return getSize() / 8; }
    unsigned int getObjectDefaultSize() override { return getValueSize(); }
    unsigned int createObjectValue() override { return 0; }
    unsigned int createFileAttrib() override { return 0; }
    unsigned int readObjectValue() override { return 0; }
    unsigned int readFileAttrib() override { return 0; }
    unsigned int removeObject() override { return 0; }
    unsigned int updateAttrib() override { return 0; }
    unsigned int updateValue() override { return 0; }
    unsigned int readPublicComponent(bool) override { return 0; }
    CCardObject* clone() override
    {
        Self* copy = new Self(m_cardModule);
        copy->copyObject(this);
        return copy;
    }
};

#endif
