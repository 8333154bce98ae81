#include "PIVLibrary/PIVCardPrivateKey.h"

#include "Cryptoki/CryptokiTypes.h"
#include "PIVCardModule.h"
#include "PIVLibrary/PIVECCPrivateKey.h"
#include "PIVLibrary/PIVRSAPrivateKey.h"

template <class Key, class Base>
PIVCardPrivateKey<Key, Base>::PIVCardPrivateKey(ICardModuleBase* module)
    : PIVPrivateKey(module), Base(module), m_initStatus(0), m_algorithmIdentifier(PIVAlgorithm::UNSET)
{
    this->m_attributes.setBool(CKA_TOKEN, 1);
}

template <class Key, class Base> PIVCardPrivateKey<Key, Base>::~PIVCardPrivateKey() {}

template <class Key, class Base> void PIVCardPrivateKey<Key, Base>::setAlgoIdentifier(AlgoId identifier)
{
    m_algorithmIdentifier = identifier;
}

template <class Key, class Base> bool PIVCardPrivateKey<Key, Base>::isSpecificAc()
{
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

template <class Key, class Base> void PIVCardPrivateKey<Key, Base>::copyObject(CCardObject* source)
{
    Base::copyObject(source);
}

template <class Key, class Base> unsigned int PIVCardPrivateKey<Key, Base>::getValueSize()
{
    return this->getSize() / 8;
}

template <class Key, class Base> unsigned int PIVCardPrivateKey<Key, Base>::createObjectValue()
{
    return createKey();
}

template <class Key, class Base> unsigned int PIVCardPrivateKey<Key, Base>::updateValue()
{
    return createKey();
}

template <class Key, class Base> unsigned int PIVCardPrivateKey<Key, Base>::createFileAttrib()
{
    return 0;
}

template <class Key, class Base> unsigned int PIVCardPrivateKey<Key, Base>::readObject()
{
    return 0;
}

template <class Key, class Base> unsigned int PIVCardPrivateKey<Key, Base>::readFileAttrib()
{
    return 0;
}

template <class Key, class Base> unsigned int PIVCardPrivateKey<Key, Base>::updateAttrib()
{
    return 0;
}

template <class Key, class Base> void PIVCardPrivateKey<Key, Base>::setObjectAttribut(const CBuffer&) {}

template <class Key, class Base> CCardObject* PIVCardPrivateKey<Key, Base>::clone()
{
    Key* copy = new Key(this->m_cardModule);
    copy->copyObject(this);
    return static_cast<Base*>(copy);
}

template <class Key, class Base>
unsigned int PIVCardPrivateKey<Key, Base>::signInit(const _MECHANISM_PARAM& mechanism)
{
    m_initStatus = 0;
    const unsigned int status = Base::signInit(mechanism);
    if (status != 0)
        return status;
    // The base starts the operation whatever the hook says; a refusal stands.
    return m_initStatus;
}

template class PIVCardPrivateKey<PIVECCPrivateKey, CECCPrivateKey>;
template class PIVCardPrivateKey<PIVRSAPrivateKey, CRSAPrivateKey>;
