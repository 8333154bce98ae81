#ifndef VELKA_CSORVANV3KEYCONTAINER_H
#define VELKA_CSORVANV3KEYCONTAINER_H

#include "P15Objects/CP15KeyContainer.h"

// A PKCS#15 key container of a Sorvan V3 card: its RSA keys are the
// module's (the private one in the card's key store, the public one in its
// PuKDF entry). EC keys of the module come from the object factory.
class CSorvanV3KeyContainer : public CP15KeyContainer
{
public:
    explicit CSorvanV3KeyContainer(ICardModuleBase* module);
    CSorvanV3KeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~CSorvanV3KeyContainer() override;

    CKeyContainer* clone() override;
    CRSAPublicKey* createRSAPublicKey() override;
    CRSAPrivateKey* createRSAPrivateKey() override;
};

#endif
