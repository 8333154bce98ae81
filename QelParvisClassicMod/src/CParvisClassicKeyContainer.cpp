#include "CParvisClassicKeyContainer.h"

CParvisClassicKeyContainer::CParvisClassicKeyContainer(ICardModuleBase* module) : CKeyContainer(module) {}

CParvisClassicKeyContainer::CParvisClassicKeyContainer(ICardModuleBase* module, unsigned int index,
                                                       unsigned int keySize)
    : CKeyContainer(module, index, keySize)
{
}

CParvisClassicKeyContainer::~CParvisClassicKeyContainer() {}
