#ifndef VELKA_CIASKEYCONTAINER_H
#define VELKA_CIASKEYCONTAINER_H

#include "P15Objects/CP15KeyContainer.h"

// A PKCS#15 key container of an IAS-ECC card: the keys it makes are the
// IAS-ECC SDO keys.
class CIASKeyContainer : public CP15KeyContainer
{
public:
    explicit CIASKeyContainer(ICardModuleBase* module);
    CIASKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~CIASKeyContainer() override;

    CKeyContainer* clone() override;
    CRSAPublicKey* createRSAPublicKey() override;
    CRSAPrivateKey* createRSAPrivateKey() override;
    CECCPublicKey* createECCPublicKey() override;
    CECCPrivateKey* createECCPrivateKey() override;
};

#endif
