#ifndef VELKA_PIV_PIVPRIVATEKEY_H
#define VELKA_PIV_PIVPRIVATEKEY_H

#include "PIVLibrary/PIVAlgorithm.h"
#include "PIVLibrary/PIVKeyAccess.h"

class ICardModuleBase;
class PIVCardModule;

// What every PIV private key adds to its object-model base: its access
// conditions, handed to the module before each private-key operation, and
// its algorithm identifier.
class PIVPrivateKey : public PIVKeyAccess
{
public:
    explicit PIVPrivateKey(ICardModuleBase* module);
    ~PIVPrivateKey() override;

    virtual AlgoId getIdentifier() = 0;

protected:
    bool onContactless() override;
    // Null when the key is not on a PIV module.
    PIVCardModule* getPivModule() const { return m_pivModule; }

    PIVCardModule* m_pivModule;
};

#endif
