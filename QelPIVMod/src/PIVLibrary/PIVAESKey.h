#ifndef VELKA_PIV_PIVAESKEY_H
#define VELKA_PIV_PIVAESKEY_H

#include "PIVLibrary/PIVManagementKey.h"

// The AES card management key of a PIV card (reference 9B).
class PIVAESKey : public PIVManagementKey<PIVAESKey, PIVAESKeyTraits>
{
public:
    explicit PIVAESKey(ICardModuleBase* module);
    ~PIVAESKey() override;
};

#endif
