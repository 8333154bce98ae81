#ifndef VELKA_CPARVISCLASSICKEYCONTAINER_H
#define VELKA_CPARVISCLASSICKEYCONTAINER_H

#include "LogicalCardView/CKeyContainer.h"

// A key container of the Parvis Classic container list.
class CParvisClassicKeyContainer : public CKeyContainer
{
public:
    explicit CParvisClassicKeyContainer(ICardModuleBase* module);
    CParvisClassicKeyContainer(ICardModuleBase* module, unsigned int index, unsigned int keySize);
    ~CParvisClassicKeyContainer() override;
};

#endif
