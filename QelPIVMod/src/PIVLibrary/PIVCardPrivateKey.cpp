/*
 * Implements the shared private key body, whose reference is looked up in the module by
 * initializeEFID or given through setEFID.
 */
#include "PIVLibrary/PIVCardPrivateKey.h"

#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"

template <class Key, class Base>
PIVCardPrivateKey<Key, Base>::PIVCardPrivateKey(ICardModuleBase* module)
    : PIVPrivateKey(module), CCardPrivateKeyBody<Key, Base>(module)
{
}

template <class Key, class Base> PIVCardPrivateKey<Key, Base>::~PIVCardPrivateKey() {}

template <class Key, class Base> bool PIVCardPrivateKey<Key, Base>::isSpecificAc()
{
    // Qualified, because a plain call would reach this override again without end.
    return PIVPrivateKey::isSpecificAc();
}

template <class Key, class Base> void PIVCardPrivateKey<Key, Base>::setEFID(unsigned int efid)
{
    this->m_efid = efid;
}

template <class Key, class Base> void PIVCardPrivateKey<Key, Base>::initializeEFID(unsigned int)
{
    this->m_efid = m_pivModule != nullptr ? m_pivModule->findKeyID(this) : 0;
}

// The bodies live in this source file, so a further key class needs its own line here to link.
template class PIVCardPrivateKey<PIVECCPrivateKey, CECCPrivateKey>;
template class PIVCardPrivateKey<PIVRSAPrivateKey, CRSAPrivateKey>;
