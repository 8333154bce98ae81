#ifndef VELKA_CIASKEYOBJECT_H
#define VELKA_CIASKEYOBJECT_H

#include <functional>

#include "IASLibrary/CIASCardModule.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/CP15CardKey.h"
#include "P15Objects/CP15ECPrivateKeyObject.h"
#include "P15Objects/CP15ECPublicKeyObject.h"
#include "P15Objects/CP15RSAPrivateKeyObject.h"
#include "P15Objects/CP15RSAPublicKeyObject.h"
#include "Toolbox/CBuffer.h"

// What the IAS-ECC key rows share: the PKCS#15 key reference is the SDO
// reference, the entry is the IAS-ECC profile's to rewrite.
struct CIASKeyTraits
{
    static constexpr unsigned int referenceMask = 0x1F;
    static const char* fallbackAdf();
    static unsigned int updateDirectory(CCryptoObject& key, bool added);
};

// What sets the IAS-ECC key objects apart, one row a key: the object-model
// base, the PKCS#15 descriptor, the SDO class, the kind of a key without a
// descriptor and the bits of the index it keeps, the SDO delete template.
struct CIASRSAPrivateKeyTraits : CIASKeyTraits
{
    typedef CRSAPrivateKey Base;
    typedef CP15RSAPrivateKeyObject Descriptor;
    static constexpr unsigned char sdoClass = CIASCardModule::IAS_RSA_PRIVATE_PORTION;
    static constexpr unsigned int defaultKind = 0x3200;
    static constexpr unsigned int indexMask = 0xFF;
    static constexpr P15KeySupport::KeyRules rules = P15KeySupport::KeyRules::Private;
    static constexpr const char* deletion = "7004BF90%02x00";
};

struct CIASRSAPublicKeyTraits : CIASKeyTraits
{
    typedef CRSAPublicKey Base;
    typedef CP15RSAPublicKeyObject Descriptor;
    static constexpr unsigned char sdoClass = CIASCardModule::IAS_RSA_PUBLIC_PORTION;
    static constexpr unsigned int defaultKind = 0x3300;
    static constexpr unsigned int indexMask = 0xFF;
    static constexpr P15KeySupport::KeyRules rules =
        P15KeySupport::KeyRules::PublicWithExternalAuthentication;
    static constexpr const char* deletion = "7004BFA0%02x00";
};

struct CIASECPrivateKeyTraits : CIASKeyTraits
{
    typedef CECCPrivateKey Base;
    typedef CP15ECPrivateKeyObject Descriptor;
    static constexpr unsigned char sdoClass = CIASCardModule::IAS_EC_PRIVATE_PORTION;
    static constexpr unsigned int defaultKind = 0x3600;
    static constexpr unsigned int indexMask = 0x1F;
    static constexpr P15KeySupport::KeyRules rules = P15KeySupport::KeyRules::Private;
    static constexpr const char* deletion = "7004BF92%02x00";
};

struct CIASECPublicKeyTraits : CIASKeyTraits
{
    typedef CECCPublicKey Base;
    typedef CP15ECPublicKeyObject Descriptor;
    static constexpr unsigned char sdoClass = CIASCardModule::IAS_EC_PUBLIC_PORTION;
    static constexpr unsigned int defaultKind = 0x3700;
    static constexpr unsigned int indexMask = 0xFF;
    static constexpr P15KeySupport::KeyRules rules =
        P15KeySupport::KeyRules::PublicWithExternalAuthentication;
    static constexpr const char* deletion = "7004BFA2%02x00";
};

// What every IAS-ECC key object adds to the shared card-key body: an SDO
// whose reference is the low five bits of the EFID, dropped with the key's
// directory entry, and read with GET DATA.
template <class Key, class Traits> class CIASKeyObject : public CP15CardKey<Key, Traits>
{
public:
    explicit CIASKeyObject(ICardModuleBase* module);
    ~CIASKeyObject() override;

    unsigned int removeObject() override;

    // Whether the card has the SDO, asked in the default application.
    unsigned int isExist(bool& exists);

    unsigned char getSdoReference() { return static_cast<unsigned char>(this->getEFID() & 0x1F); }

protected:
    // GET DATA of the SDO with the read template in the key's application
    // (refused for the qualified one), parse on the answer, then back to the
    // default application; a failed read is what the caller hears.
    unsigned int getSdo(const char* readTemplate, const std::function<unsigned int(const CBuffer&)>& parse);
};

#endif
