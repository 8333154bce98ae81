#ifndef VELKA_PIV_PIVCARDPRIVATEKEY_H
#define VELKA_PIV_PIVCARDPRIVATEKEY_H

#include "Objects/ObjectTypes.h"
#include "PIVLibrary/PIVPrivateKey.h"
#include "Toolbox/CBuffer.h"

class CCardObject;

// The body every PIV private key shares over its object-model base (Base:
// CRSAPrivateKey, CECCPrivateKey): the key is created on the card by its
// import, its record and file attributes are not the card's, its reference
// comes from the module, and a refused block hook stands after signInit.
// Key is the named class clone makes.
template <class Key, class Base> class PIVCardPrivateKey : public PIVPrivateKey, public Base
{
public:
    explicit PIVCardPrivateKey(ICardModuleBase* module);
    ~PIVCardPrivateKey() override;

    bool isSpecificAc() override;

    void setEFID(unsigned int efid) override;
    void initializeEFID(unsigned int efid) override;
    void copyObject(CCardObject* source) override;
    unsigned int getValueSize() override;
    unsigned int createObjectValue() override;
    unsigned int createFileAttrib() override;
    unsigned int readObject() override;
    unsigned int readFileAttrib() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    CCardObject* clone() override;
    void setObjectAttribut(const CBuffer& attributes) override;
    unsigned int signInit(const _MECHANISM_PARAM& mechanism) override;

    // Writes the key's value onto the card with the key-import PUT DATA.
    virtual unsigned int createKey() = 0;
    virtual void setAlgoIdentifier(AlgoId identifier);

protected:
    // What the sign block hook answered; signInit returns it.
    unsigned int m_initStatus;
    AlgoId m_algorithmIdentifier;
};

#endif
