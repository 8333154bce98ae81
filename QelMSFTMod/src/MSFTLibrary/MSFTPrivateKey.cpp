/*
 * Ties a private key to its minidriver module; without one the key counts as not contactless.
 */
#include "MSFTLibrary/MSFTPrivateKey.h"

#include "MSFTLibrary/MSFTCardModule.h"

MSFTPrivateKey::MSFTPrivateKey(ICardModuleBase* module) : m_msftModule(dynamic_cast<MSFTCardModule*>(module))
{
}

MSFTPrivateKey::~MSFTPrivateKey() {}

bool MSFTPrivateKey::onContactless()
{
    return m_msftModule != nullptr && m_msftModule->isContactLess();
}
