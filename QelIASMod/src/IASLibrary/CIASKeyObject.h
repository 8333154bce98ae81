#ifndef VELKA_CIASKEYOBJECT_H
#define VELKA_CIASKEYOBJECT_H

#include <functional>

#include "IASLibrary/CIASCardModule.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CECCPublicKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "P15Objects/AccessControlRuleWrapperList.h"
#include "Toolbox/CBuffer.h"

class CP15ECPrivateKeyObject;
class CP15ECPublicKeyObject;
class CP15RSAPrivateKeyObject;
class CP15RSAPublicKeyObject;

// What sets the IAS-ECC key objects apart, one row a key: the object-model
// base, the PKCS#15 descriptor, the SDO class, the kind of a key without a
// descriptor and the bits of the index it keeps, the SDO delete template.
struct CIASRSAPrivateKeyTraits
{
    typedef CRSAPrivateKey Base;
    typedef CP15RSAPrivateKeyObject Descriptor;
    static constexpr unsigned char sdoClass = CIASCardModule::IAS_RSA_PRIVATE_PORTION;
    static constexpr unsigned int defaultKind = 0x3200;
    static constexpr unsigned int indexMask = 0xFF;
    static constexpr bool privateKey = true;
    static constexpr const char* deletion = "7004BF90%02x00";
};

struct CIASRSAPublicKeyTraits
{
    typedef CRSAPublicKey Base;
    typedef CP15RSAPublicKeyObject Descriptor;
    static constexpr unsigned char sdoClass = CIASCardModule::IAS_RSA_PUBLIC_PORTION;
    static constexpr unsigned int defaultKind = 0x3300;
    static constexpr unsigned int indexMask = 0xFF;
    static constexpr bool privateKey = false;
    static constexpr const char* deletion = "7004BFA0%02x00";
};

struct CIASECPrivateKeyTraits
{
    typedef CECCPrivateKey Base;
    typedef CP15ECPrivateKeyObject Descriptor;
    static constexpr unsigned char sdoClass = CIASCardModule::IAS_EC_PRIVATE_PORTION;
    static constexpr unsigned int defaultKind = 0x3600;
    static constexpr unsigned int indexMask = 0x1F;
    static constexpr bool privateKey = true;
    static constexpr const char* deletion = "7004BF92%02x00";
};

struct CIASECPublicKeyTraits
{
    typedef CECCPublicKey Base;
    typedef CP15ECPublicKeyObject Descriptor;
    static constexpr unsigned char sdoClass = CIASCardModule::IAS_EC_PUBLIC_PORTION;
    static constexpr unsigned int defaultKind = 0x3700;
    static constexpr unsigned int indexMask = 0xFF;
    static constexpr bool privateKey = false;
    static constexpr const char* deletion = "7004BFA2%02x00";
};

// The body every IAS-ECC key object shares over its object-model base: an
// SDO whose reference is the low five bits of the EFID, described by its own
// PKCS#15 descriptor, held in the default application, its entry rewritten
// on every attribute change and dropped with the SDO. Key is the named class
// clone makes; Traits its row above.
template <class Key, class Traits> class CIASKeyObject : public Traits::Base
{
public:
    typedef typename Traits::Descriptor Descriptor;

    explicit CIASKeyObject(ICardModuleBase* module);
    ~CIASKeyObject() override;

    void initializeEFID(unsigned int index) override;
    unsigned int createFileAttrib() override;
    unsigned int updateAttrib() override;
    unsigned int updateValue() override;
    unsigned int removeObject() override;
    CCardObject* clone() override;
    bool getAccessControlRules(AccessControlRuleWrapperList& rules) override;
    bool getCrossRefAutId(char& authId) override;
    unsigned int manageP15KeyRef() override;
    void manageP15AlgoRef(CBuffer& references) override;
    // The AID of the application that holds the key (the default one).
    virtual void getLocation(CBuffer& location);

    // Whether the card has the SDO, asked in the default application.
    unsigned int isExist(bool& exists);

    // The PKCS#15 descriptor in use (a copy after copyObject).
    Descriptor* getP15Descriptor();
    unsigned char getSdoReference() { return static_cast<unsigned char>(this->getEFID() & 0x1F); }

protected:
    // GET DATA of the SDO with the read template in the key's application
    // (refused for the qualified one), parse on the answer, then back to the
    // default application; a failed read is what the caller hears.
    unsigned int getSdo(const char* readTemplate, const std::function<unsigned int(const CBuffer&)>& parse);

private:
    Descriptor* m_p15;
};

#endif
