/*
 * Gives the four IAS-ECC key classes their shared card behaviour: removing the key, asking whether
 * its SDO exists and reading the SDO. The methods take the SDO class and the delete template from
 * the traits row, add the reference from the key's EFID and leave the card work to IasKeySupport
 * and the card module. The template bodies are in this source file, so the key classes depend on
 * the explicit instantiations at its end.
 */
#include "IASLibrary/CIASKeyObject.h"

#include "IASLibrary/CIASECPrivateKey.h"
#include "IASLibrary/CIASECPublicKey.h"
#include "IASLibrary/CIASPersonalisationDesc.h"
#include "IASLibrary/CIASRSAPrivateKey.h"
#include "IASLibrary/CIASRSAPublicKey.h"
#include "IASLibrary/IasKeySupport.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"
#include "Toolbox/PcscStatus.h"

const char* CIASKeyTraits::fallbackAdf()
{
    return CIASPersonalisationDesc::AID_ADF_VELKA;
}

unsigned int CIASKeyTraits::updateDirectory(CCryptoObject& key, bool added)
{
    return IasKeySupport::updateDirectory(key, added);
}

template <class Key, class Traits>
CIASKeyObject<Key, Traits>::CIASKeyObject(ICardModuleBase* module) : CP15CardKey<Key, Traits>(module)
{
}

template <class Key, class Traits> CIASKeyObject<Key, Traits>::~CIASKeyObject() {}

template <class Key, class Traits> unsigned int CIASKeyObject<Key, Traits>::removeObject()
{
    // Only the low five bits of the EFID name the SDO: 0x3225 gives reference 0x05, and so does
    // 0x3205.
    return IasKeySupport::removeKey(*this, Traits::deletion, getSdoReference());
}

template <class Key, class Traits> unsigned int CIASKeyObject<Key, Traits>::isExist(bool& exists)
{
    return IasKeySupport::keyExists(this->getICardModule(), Traits::sdoClass, getSdoReference(), exists);
}

template <class Key, class Traits>
unsigned int CIASKeyObject<Key, Traits>::getSdo(const char* readTemplate,
                                                const std::function<unsigned int(const CBuffer&)>& parse)
{
    // Refused before anything is selected, so there is no application to switch back from.
    if (this->getAdfType() == ADF_QUALIFIED)
        return static_cast<unsigned int>(SCARD_W_SECURITY_VIOLATION);
    CIASCardModule* card = IasKeySupport::module(this->getICardModule());
    if (card == nullptr)
        return static_cast<unsigned int>(SCARD_E_UNEXPECTED);
    unsigned int status = IasKeySupport::selectKeyAdf(*this);
    if (status != 0)
        return status;
    // parse runs only after a successful read, and while the key's application is still selected.
    CBuffer reply(0);
    status = card->getDataForSDO(IasKeySupport::hexTemplate(readTemplate, getSdoReference()), reply);
    if (status == 0)
        status = parse(reply);
    // The way back is taken even when the read or the parse failed, because later commands count
    // on the default application. The first error is kept: a failed reselection is reported only
    // when all before it succeeded.
    if (this->getAdfType() != ADF_DEFAULT)
    {
        const unsigned int reselected = IasKeySupport::selectDefaultAdf(card);
        if (status == 0)
            status = reselected;
    }
    return status;
}

// A new key class needs its own line here, or its use of these methods fails at link time.
template class CIASKeyObject<CIASRSAPrivateKey, CIASRSAPrivateKeyTraits>;
template class CIASKeyObject<CIASRSAPublicKey, CIASRSAPublicKeyTraits>;
template class CIASKeyObject<CIASECPrivateKey, CIASECPrivateKeyTraits>;
template class CIASKeyObject<CIASECPublicKey, CIASECPublicKeyTraits>;
