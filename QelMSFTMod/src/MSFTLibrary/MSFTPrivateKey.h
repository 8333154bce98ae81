#ifndef VELKA_MSFTPRIVATEKEY_H
#define VELKA_MSFTPRIVATEKEY_H

#include "PIVLibrary/PIVAlgorithm.h"
#include "PIVLibrary/PIVKeyAccess.h"

class ICardModuleBase;
class MSFTCardModule;

// What every private key of the minidriver card adds to its object-model
// base: its access conditions, handed to the module before each private-key
// operation, and its one-byte algorithm identifier.
class MSFTPrivateKey : public PIVKeyAccess
{
public:
    explicit MSFTPrivateKey(ICardModuleBase* module);
    ~MSFTPrivateKey() override;

    virtual AlgoId getIdentifier() = 0;
    // A new key's slot: EFID and key reference, its algorithm identifier
    // kept as it stands now, and the one-byte CKA_ID reference - 1.
    virtual void takeSlot(unsigned char reference) = 0;

protected:
    bool onContactless() override;

    // Null when the key is not on a minidriver module.
    MSFTCardModule* m_msftModule;
};

#endif
