#ifndef VELKA_CSORVANV3PUBLICKEYOBJECT_H
#define VELKA_CSORVANV3PUBLICKEYOBJECT_H

#include "CSorvanV3KeyTraits.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CP15CardKey.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"

struct CSorvanV3RSAPublicKeyTraits : CSorvanV3KeyTraits
{
    typedef CRSAPublicKey Base;
    typedef CP15RSAPublicKeyObject Descriptor;
    static constexpr unsigned int defaultKind = CP15RSAPublicKeyObject::kObjectKind;
    static constexpr P15KeySupport::KeyRules rules = P15KeySupport::KeyRules::Public;
};

struct CSorvanV3ECPublicKeyTraits : CSorvanV3KeyTraits
{
    typedef CECCPublicKey Base;
    typedef CP15ECPublicKeyObject Descriptor;
    static constexpr unsigned int defaultKind = CP15ECPublicKeyObject::kObjectKind;
    static constexpr P15KeySupport::KeyRules rules = P15KeySupport::KeyRules::Public;
};

// The body of the Sorvan V3 public keys: no key of the card, only an entry
// of the PuKDF that holds the value itself; removing the key removes that
// entry and sends nothing to the key store. Verification and encryption are
// the base's, in software.
template <class Key, class Traits> class CSorvanV3PublicKeyObject : public CP15CardKey<Key, Traits>
{
public:
    explicit CSorvanV3PublicKeyObject(ICardModuleBase* module) : CP15CardKey<Key, Traits>(module)
    {
        if (typename Traits::Descriptor* descriptor = this->getP15Descriptor())
            descriptor->SetValueRefDirect(1);
    }
    ~CSorvanV3PublicKeyObject() override {}

    unsigned int removeObject() override { return Traits::updateDirectory(*this, false); }
};

#endif
