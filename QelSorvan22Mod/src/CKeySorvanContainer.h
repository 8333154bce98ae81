#ifndef VELKA_CKEYSORVANCONTAINER_H
#define VELKA_CKEYSORVANCONTAINER_H

#include "LogicalCardView/CKeyContainer.h"

// A key container whose key pairs are made of the Sorvan 2.2 RSA keys.
class CKeySorvanContainer : public CKeyContainer
{
public:
    explicit CKeySorvanContainer(ICardModuleBase* module);
    CKeySorvanContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~CKeySorvanContainer() override;

    CRSAPublicKey* createRSAPublicKey() override;
    CRSAPrivateKey* createRSAPrivateKey() override;
};

#endif
