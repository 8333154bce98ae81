#ifndef VELKA_CSORVANV3KEYCONTAINER_H
#define VELKA_CSORVANV3KEYCONTAINER_H

#include "P15Objects/CP15KeyContainer.h"

// A PKCS#15 key container of a Sorvan V3 card: its RSA private key is the
// card's key-store key. EC keys of the module come from the object factory.
class CSorvanV3KeyContainer : public CP15KeyContainer
{
public:
    explicit CSorvanV3KeyContainer(ICardModuleBase* module);
    CSorvanV3KeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~CSorvanV3KeyContainer() override;

    CKeyContainer* clone() override;
    CRSAPrivateKey* createRSAPrivateKey() override;
};

#endif
