#include "PIVLibrary/PIVPrivateKey.h"

#include "Objects/CPrivateKey.h"
#include "PIVCardModule.h"

namespace
{
const AccessCondition DEFAULT_CONDITION{0x02};
const unsigned char SPECIFIC_MASK = 0x0E;
const unsigned char SPECIFIC_RULE = 0x04;
} // namespace

PIVPrivateKey::PIVPrivateKey(ICardModuleBase* module)
    : m_contactAc(DEFAULT_CONDITION), m_contactlessAc(DEFAULT_CONDITION),
      m_pivModule(dynamic_cast<PIVCardModule*>(module))
{
}

PIVPrivateKey::~PIVPrivateKey() {}

AccessCondition PIVPrivateKey::getAc()
{
    if (m_pivModule != nullptr && m_pivModule->isContactLess())
        return m_contactlessAc;
    return m_contactAc;
}

void PIVPrivateKey::setAc(AccessCondition contact, AccessCondition contactless)
{
    m_contactAc = contact;
    m_contactlessAc = contactless;
    // A key that wants a PIN at every use says so to PKCS#11 callers, who
    // then log in context-specifically.
    CPrivateKey* key = dynamic_cast<CPrivateKey*>(this);
    if (key != nullptr)
        key->setAlwaysAuthenticate(isSpecificAc() ? 1 : 0);
}

bool PIVPrivateKey::isSpecificAc()
{
    return (getAc().getValue() & SPECIFIC_MASK) == SPECIFIC_RULE;
}
