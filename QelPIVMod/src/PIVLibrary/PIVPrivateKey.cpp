#include "PIVLibrary/PIVPrivateKey.h"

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
}

bool PIVPrivateKey::isSpecificAc()
{
    return (getAc().getValue() & SPECIFIC_MASK) == SPECIFIC_RULE;
}
