/*
 * A card entry that accepts any ATR, so its own ATR and ATRMask play no part.
 */
#include "Toolbox/CSmartCardConfigurationKRV.h"

CSmartCardConfigurationKRV::CSmartCardConfigurationKRV(const CString& name) : CSmartCardConfiguration(name) {}

CSmartCardConfigurationKRV::~CSmartCardConfigurationKRV() {}

bool CSmartCardConfigurationKRV::isAtrMatch(const CString&)
{
    return true;
}
