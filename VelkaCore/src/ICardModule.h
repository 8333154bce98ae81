#ifndef VELKA_ICARDMODULE_H
#define VELKA_ICARDMODULE_H

#include "ICardModuleBase.h"

// Framework base class of every card module.
class ICardModule : public ICardModuleBase
{
public:
    ~ICardModule() override {}
};

#endif
