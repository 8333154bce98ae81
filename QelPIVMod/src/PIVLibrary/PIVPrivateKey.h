#ifndef VELKA_PIV_PIVPRIVATEKEY_H
#define VELKA_PIV_PIVPRIVATEKEY_H

#include "PIVLibrary/AccessCondition.h"
#include "PIVLibrary/PIVAlgorithm.h"

class ICardModuleBase;
class PIVCardModule;

// What every PIV private key adds to its object-model base: its access
// conditions over the contact and the contactless interface, handed to the
// module before each private-key operation, and its algorithm identifier.
class PIVPrivateKey
{
public:
    explicit PIVPrivateKey(ICardModuleBase* module);
    virtual ~PIVPrivateKey();

    virtual AlgoId getIdentifier() = 0;
    // A PIN at every use (conditions 4 and 5).
    virtual bool isSpecificAc();

    AccessCondition getAc();
    void setAc(AccessCondition contact, AccessCondition contactless);
    AccessCondition getContactAc() const { return m_contactAc; }
    AccessCondition getContactlessAc() const { return m_contactlessAc; }

protected:
    // Null when the key is not on a PIV module.
    PIVCardModule* getPivModule() const { return m_pivModule; }

    AccessCondition m_contactAc;
    AccessCondition m_contactlessAc;
    PIVCardModule* m_pivModule;
};

#endif
