/*
 * Picks the access condition for the interface in use and tells the private key whether each use
 * needs its own login.
 */
#include "PIVLibrary/PIVKeyAccess.h"

#include "Objects/CPrivateKey.h"

namespace
{
const AccessCondition DEFAULT_CONDITION{0x02};
// Bit 0 is masked out, so 4 and 5 both give 4, while 2 stays 2.
const unsigned char SPECIFIC_MASK = 0x0E;
const unsigned char SPECIFIC_RULE = 0x04;
} // namespace

PIVKeyAccess::PIVKeyAccess() : m_contactAc(DEFAULT_CONDITION), m_contactlessAc(DEFAULT_CONDITION) {}

PIVKeyAccess::~PIVKeyAccess() {}

AccessCondition PIVKeyAccess::getAc()
{
    return onContactless() ? m_contactlessAc : m_contactAc;
}

void PIVKeyAccess::setAc(AccessCondition contact, AccessCondition contactless)
{
    m_contactAc = contact;
    m_contactlessAc = contactless;
    // Comes after both assignments, because isSpecificAc reads the stored conditions.
    CPrivateKey* key = dynamic_cast<CPrivateKey*>(this);
    if (key != nullptr)
        key->setAlwaysAuthenticate(isSpecificAc() ? 1 : 0);
}

bool PIVKeyAccess::isSpecificAc()
{
    return (getAc().getValue() & SPECIFIC_MASK) == SPECIFIC_RULE;
}
