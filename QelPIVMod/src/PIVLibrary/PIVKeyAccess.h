#ifndef VELKA_PIV_PIVKEYACCESS_H
#define VELKA_PIV_PIVKEYACCESS_H

#include "PIVLibrary/AccessCondition.h"

// The access conditions of a private key in a PIV-style key slot, over the
// contact and the contactless interface (both 02 at first), shared by the
// modules of PIV-based cards. The one that counts is that of the interface
// the module's reader uses.
class PIVKeyAccess
{
public:
    PIVKeyAccess();
    virtual ~PIVKeyAccess();

    // A PIN at every use (conditions 4 and 5).
    virtual bool isSpecificAc();

    AccessCondition getAc();
    // Also tells PKCS#11 callers of a key that wants a PIN at every use,
    // who then log in context-specifically.
    void setAc(AccessCondition contact, AccessCondition contactless);
    AccessCondition getContactAc() const { return m_contactAc; }
    AccessCondition getContactlessAc() const { return m_contactlessAc; }

protected:
    // True when the module's reader is a contactless one.
    virtual bool onContactless() = 0;

    AccessCondition m_contactAc;
    AccessCondition m_contactlessAc;
};

#endif
