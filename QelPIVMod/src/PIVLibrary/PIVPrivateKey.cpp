/*
 * Casts the module to its PIV type once; any other module counts as contact.
 */
#include "PIVLibrary/PIVPrivateKey.h"

#include "PIVCardModule.h"

PIVPrivateKey::PIVPrivateKey(ICardModuleBase* module) : m_pivModule(dynamic_cast<PIVCardModule*>(module)) {}

PIVPrivateKey::~PIVPrivateKey() {}

bool PIVPrivateKey::onContactless()
{
    return m_pivModule != nullptr && m_pivModule->isContactLess();
}
