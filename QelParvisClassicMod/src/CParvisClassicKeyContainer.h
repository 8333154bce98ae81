#ifndef VELKA_CPARVISCLASSICKEYCONTAINER_H
#define VELKA_CPARVISCLASSICKEYCONTAINER_H

#include "LogicalCardView/CKeyContainer.h"

// A key container of the Parvis Classic container list, whose key pairs
// are made of the Parvis Classic RSA keys.
class CParvisClassicKeyContainer : public CKeyContainer
{
public:
    explicit CParvisClassicKeyContainer(ICardModuleBase* module);
    CParvisClassicKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~CParvisClassicKeyContainer() override;

    CRSAPublicKey* createRSAPublicKey() override;
    CRSAPrivateKey* createRSAPrivateKey() override;
};

#endif
