#ifndef VELKA_PIVPROFILE240_H
#define VELKA_PIVPROFILE240_H

#include "PIVProfile235.h"

// Applets 2.40 to 2.42: as 2.35, with on-card fingerprint comparison
// decided by the OCC access rule.
class PIVProfile240 : public PIVProfile235
{
public:
    explicit PIVProfile240(ICardModuleBase* module);
    ~PIVProfile240() override;

    bool isBioSupported() override;
};

#endif
