#ifndef VELKA_PIV_PIVDESKEY_H
#define VELKA_PIV_PIVDESKEY_H

#include "PIVLibrary/PIVManagementKey.h"

// The 3DES card management key of a PIV card (reference 9B).
class PIVDESKey : public PIVManagementKey<PIVDESKey, PIVDESKeyTraits>
{
public:
    explicit PIVDESKey(ICardModuleBase* module);
    ~PIVDESKey() override;
};

#endif
