#include "IASLibrary/CIASKeyObject.h"

#include "IASLibrary/CIASECPrivateKey.h"
#include "IASLibrary/CIASECPublicKey.h"
#include "IASLibrary/CIASRSAPrivateKey.h"
#include "IASLibrary/CIASRSAPublicKey.h"
#include "IASLibrary/IasKeySupport.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"
#include "Toolbox/PcscStatus.h"

template <class Key, class Traits>
CIASKeyObject<Key, Traits>::CIASKeyObject(ICardModuleBase* module)
    : Traits::Base(module), m_p15(new Descriptor(this))
{
    this->setObjectDesc(m_p15);
    this->m_attributes.setBool(CKA_TOKEN, 1);
}

template <class Key, class Traits> CIASKeyObject<Key, Traits>::~CIASKeyObject()
{
    if (this->getObjectDesc() == m_p15)
        this->setObjectDesc(nullptr);
    delete m_p15;
}

template <class Key, class Traits> typename Traits::Descriptor* CIASKeyObject<Key, Traits>::getP15Descriptor()
{
    return dynamic_cast<Descriptor*>(this->getObjectDesc());
}

template <class Key, class Traits> void CIASKeyObject<Key, Traits>::initializeEFID(unsigned int index)
{
    Descriptor* descriptor = getP15Descriptor();
    const unsigned int kind = descriptor != nullptr ? descriptor->getObjectKind() : Traits::defaultKind;
    this->setEFID(kind | (index & Traits::indexMask));
    this->setAttributeEFID(index);
}

template <class Key, class Traits> unsigned int CIASKeyObject<Key, Traits>::createFileAttrib()
{
    return IasKeySupport::updateDirectory(*this, true);
}

template <class Key, class Traits> unsigned int CIASKeyObject<Key, Traits>::updateAttrib()
{
    return IasKeySupport::updateDirectory(*this, true);
}

template <class Key, class Traits> unsigned int CIASKeyObject<Key, Traits>::updateValue()
{
    return 0;
}

template <class Key, class Traits> unsigned int CIASKeyObject<Key, Traits>::removeObject()
{
    return IasKeySupport::removeKey(*this, Traits::deletion, getSdoReference());
}

template <class Key, class Traits> unsigned int CIASKeyObject<Key, Traits>::isExist(bool& exists)
{
    return IasKeySupport::keyExists(this->getICardModule(), Traits::sdoClass, getSdoReference(), exists);
}

template <class Key, class Traits> CCardObject* CIASKeyObject<Key, Traits>::clone()
{
    Key* copy = new Key(this->getICardModule());
    copy->copyObject(this);
    return copy;
}

template <class Key, class Traits>
bool CIASKeyObject<Key, Traits>::getAccessControlRules(AccessControlRuleWrapperList& rules)
{
    return IasKeySupport::accessRules(this->getICardModule(), Traits::privateKey, rules);
}

template <class Key, class Traits> bool CIASKeyObject<Key, Traits>::getCrossRefAutId(char& authId)
{
    return IasKeySupport::userAuthId(this->getICardModule(), authId);
}

template <class Key, class Traits> unsigned int CIASKeyObject<Key, Traits>::manageP15KeyRef()
{
    return 0x80 | (this->getEFID() & 0x1F);
}

template <class Key, class Traits> void CIASKeyObject<Key, Traits>::manageP15AlgoRef(CBuffer& references)
{
    references.Empty();
}

template <class Key, class Traits> void CIASKeyObject<Key, Traits>::getLocation(CBuffer& location)
{
    IasKeySupport::defaultAdfAid(this->getICardModule(), location);
}

template <class Key, class Traits>
unsigned int CIASKeyObject<Key, Traits>::getSdo(const char* readTemplate,
                                                const std::function<unsigned int(const CBuffer&)>& parse)
{
    if (this->getAdfType() == ADF_QUALIFIED)
        return static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
    CIASCardModule* card = IasKeySupport::module(this->getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = IasKeySupport::selectKeyAdf(*this);
    if (status != 0)
        return status;
    CBuffer reply(0);
    status = card->getDataForSDO(IasKeySupport::hexTemplate(readTemplate, getSdoReference()), reply);
    if (status == 0)
        status = parse(reply);
    if (this->getAdfType() != ADF_DEFAULT)
    {
        const unsigned int reselected = IasKeySupport::selectDefaultAdf(card);
        if (status == 0)
            status = reselected;
    }
    return status;
}

template class CIASKeyObject<CIASRSAPrivateKey, CIASRSAPrivateKeyTraits>;
template class CIASKeyObject<CIASRSAPublicKey, CIASRSAPublicKeyTraits>;
template class CIASKeyObject<CIASECPrivateKey, CIASECPrivateKeyTraits>;
template class CIASKeyObject<CIASECPublicKey, CIASECPublicKeyTraits>;
