#ifndef VELKA_PIV_PIVCARDPRIVATEKEY_H
#define VELKA_PIV_PIVCARDPRIVATEKEY_H

#include "CardModule/CCardPrivateKeyBody.h"
#include "Objects/ObjectTypes.h"
#include "PIVLibrary/PIVPrivateKey.h"

// The body every PIV private key shares over its object-model base (Base:
// CRSAPrivateKey, CECCPrivateKey), on the framework's card-slot key body:
// the PIV access conditions and the reference the module gives the key.
// Key is the named class clone makes.
template <class Key, class Base>
class PIVCardPrivateKey : public PIVPrivateKey, public CCardPrivateKeyBody<Key, Base>
{
public:
    explicit PIVCardPrivateKey(ICardModuleBase* module);
    ~PIVCardPrivateKey() override;

    bool isSpecificAc() override;

    void setEFID(unsigned int efid) override;
    void initializeEFID(unsigned int efid) override;
};

#endif
