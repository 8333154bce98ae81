#ifndef VELKA_ICARDMODULE_H
#define VELKA_ICARDMODULE_H

#include "ICardModuleBase.h"

// Framework base class of every card module.
class ICardModule : public ICardModuleBase
{
public:
    ~ICardModule() override {}

    void setQualifiedSignatureAvailable(short available) override
    {
        m_qualifiedSignatureAvailable = available;
    }
    short isQualifiedSignatureAvailable() override { return m_qualifiedSignatureAvailable; }

protected:
    short m_qualifiedSignatureAvailable = 0;
};

#endif
