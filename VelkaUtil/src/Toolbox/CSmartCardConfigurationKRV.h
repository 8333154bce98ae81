#ifndef VELKA_CSMARTCARDCONFIGURATIONKRV_H
#define VELKA_CSMARTCARDCONFIGURATIONKRV_H

#include "Toolbox/CSmartCardConfiguration.h"

// A card entry of the companion file: tried for every ATR.
class CSmartCardConfigurationKRV : public CSmartCardConfiguration
{
public:
    explicit CSmartCardConfigurationKRV(const CString& name);
    ~CSmartCardConfigurationKRV() override;

    bool isAtrMatch(const CString& cardAtr) override;
};

#endif
