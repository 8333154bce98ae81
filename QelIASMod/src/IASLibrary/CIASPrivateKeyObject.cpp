#include "IASLibrary/CIASPrivateKeyObject.h"

#include "IASLibrary/CIASECPrivateKey.h"
#include "IASLibrary/CIASRSAPrivateKey.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"

template <class Key, class Traits>
CIASPrivateKeyObject<Key, Traits>::CIASPrivateKeyObject(ICardModuleBase* module)
    : CIASKeyObject<Key, Traits>(module), m_signMechanism(0)
{
}

template <class Key, class Traits> CIASPrivateKeyObject<Key, Traits>::~CIASPrivateKeyObject() {}

template <class Key, class Traits> void CIASPrivateKeyObject<Key, Traits>::copyObject(CCardObject* source)
{
    if (source != nullptr)
        CKey::copyObject(source);
}

template <class Key, class Traits>
unsigned int CIASPrivateKeyObject<Key, Traits>::updateFlagForSign(unsigned int flags)
{
    typename Traits::Descriptor* descriptor = this->getP15Descriptor();
    return descriptor != nullptr && descriptor->canPsoCds() ? flags | 1 : flags;
}

template <class Key, class Traits>
void CIASPrivateKeyObject<Key, Traits>::getCredentialTypeForSign(const wchar_t*& credential)
{
    typename Traits::Descriptor* descriptor = this->getP15Descriptor();
    if (descriptor == nullptr)
    {
        credential = L"user";
        return;
    }
    descriptor->getCredentialTypeForSign(credential);
}

template class CIASPrivateKeyObject<CIASRSAPrivateKey, CIASRSAPrivateKeyTraits>;
template class CIASPrivateKeyObject<CIASECPrivateKey, CIASECPrivateKeyTraits>;
