#ifndef VELKA_CCARDPRIVATEKEYBODY_H
#define VELKA_CCARDPRIVATEKEYBODY_H

#include "Cryptoki/CryptokiTypes.h"
#include "Objects/CCardObject.h"
#include "Toolbox/CBuffer.h"

// The body a card module's private key shares over its object-model base
// (Base: CRSAPrivateKey, CECCPrivateKey) when the key lives in a card key
// slot: creating or updating the object imports the key, its record and
// file attributes are not the card's, and a refusal of the sign hook stands
// after signInit (the base starts the operation whatever the hook says).
// Key is the named class clone makes; it takes the card module.
template <class Key, class Base> class CCardPrivateKeyBody : public Base
{
public:
    // The card's one-byte algorithm identifier is not set yet.
    static constexpr unsigned int kIdentifierUnset = 0xFF;

    explicit CCardPrivateKeyBody(ICardModuleBase* module)
        : Base(module), m_initStatus(0), m_algorithmIdentifier(kIdentifierUnset)
    {
        this->m_attributes.setBool(CKA_TOKEN, 1);
    }
    ~CCardPrivateKeyBody() override {}

    void copyObject(CCardObject* source) override { Base::copyObject(source); }
    unsigned int getValueSize() override { return this->getSize() / 8; }
    unsigned int createObjectValue() override { return createKey(); }
    unsigned int updateValue() override { return createKey(); }
    unsigned int createFileAttrib() override { return 0; }
    unsigned int readObject() override { return 0; }
    unsigned int readFileAttrib() override { return 0; }
    unsigned int updateAttrib() override { return 0; }
    void setObjectAttribut(const CBuffer&) override {}
    CCardObject* clone() override
    {
        Key* copy = new Key(this->m_cardModule);
        copy->copyObject(this);
        return static_cast<Base*>(copy);
    }
    unsigned int signInit(const _MECHANISM_PARAM& mechanism) override
    {
        m_initStatus = 0;
        const unsigned int status = Base::signInit(mechanism);
        if (status != 0)
            return status;
        return m_initStatus;
    }

    // Writes the key's value into its card slot.
    virtual unsigned int createKey() = 0;
    virtual void setAlgoIdentifier(unsigned int identifier) { m_algorithmIdentifier = identifier; }

protected:
    // What the sign init hook answered; signInit returns it.
    unsigned int m_initStatus;
    unsigned int m_algorithmIdentifier;
};

#endif
