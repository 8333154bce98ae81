/*
 * Builds directory access rules, CKA_ID values and the public part of private keys for the PKCS#15
 * key classes. The rule and authId functions start from the module's personalisation description
 * and its user PIN, while the two public part readers look up the key's container by CKA_ID in the
 * logical card view. From that container they prefer the certificate to the public key object and
 * write what they find into the key passed in. No state is kept here between calls: results go
 * into the caller's arguments or into the card objects themselves.
 */
#include "P15Objects/P15KeySupport.h"

#include <cstring>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "ICardModuleBase.h"
#include "LogicalCardView/CLogicalCardView.h"
#include "Objects/CAttribute.h"
#include "Objects/CCertificate.h"
#include "Objects/CECCPrivateKey.h"
#include "Objects/CRSAPrivateKey.h"
#include "Objects/CRSAPublicKey.h"
#include "Objects/EccMechanism.h"
#include "P15Objects/CP15AuthenticationPwdObject.h"
#include "P15Objects/CP15KeyContainer.h"
#include "PersoDef/IP15PersonalisationDesc.h"
#include "Toolbox/CString.h"

namespace P15KeySupport
{

namespace
{

// ISO/IEC 7816-15 AccessMode bits, bit 0 the first octet's high bit.
const unsigned int MODE_READ = 0;
const unsigned int MODE_UPDATE = 1;
const unsigned int MODE_DELETE = 3;
const unsigned int MODE_PSO_DECRYPT = 7;
const unsigned int MODE_PSO_ENCRYPT = 8;
const unsigned int MODE_INTERNAL_AUTHENTICATION = 9;
const unsigned int MODE_EXTERNAL_AUTHENTICATION = 10;

const unsigned int CONDITION_ALWAYS = 1;
const unsigned int CONDITION_AUTH_ID = 2;

// Does nothing once the list holds kMaxRules entries, so the array is never written past its end.
void addRule(AccessControlRuleWrapperList& rules, unsigned int bit, bool always, unsigned char authId)
{
    if (rules.count >= AccessControlRuleWrapperList::kMaxRules)
        return;
    AccessControlRuleWrapper& rule = rules.rules[rules.count++];
    // The callers only reset the count, so a slot may still hold an earlier rule. Clearing it also
    // supplies the zero octets in front of the one that gets the bit.
    std::memset(&rule, 0, sizeof(rule));
    // DER form: no octet or bit after the one that is set.
    rule.accessModeLength = static_cast<unsigned char>(bit / 8 + 1);
    // Bits count from the high end of each octet. Bit 3 gives length 1, octet 0x10 and 4 unused
    // bits; bit 8 gives length 2, octets 00 80 and 7 unused bits.
    rule.accessMode[bit / 8] = static_cast<unsigned char>(0x80 >> (bit % 8));
    rule.unusedBits = static_cast<unsigned char>(7 - bit % 8);
    rule.condition.kind = always ? CONDITION_ALWAYS : CONDITION_AUTH_ID;
    rule.condition.authId = always ? 0 : authId;
}

// A null module, a module without a description and a description that is not a PKCS#15 one all
// end in null, since dynamic_cast passes null through.
IP15PersonalisationDesc* profileOf(ICardModuleBase* module)
{
    return module != nullptr ? dynamic_cast<IP15PersonalisationDesc*>(module->getPersoDesc()) : nullptr;
}

CP15AuthenticationPwdObject* userPin(ICardModuleBase* module)
{
    IP15PersonalisationDesc* profile = profileOf(module);
    return profile != nullptr
               ? profile->getAuthenticationPwdObject(IP15PersonalisationDesc::convertKeySpecToUserKind(1))
               : nullptr;
}

// The first P15 container of the key's view that names id, with the key
// spec it answers; null when none does.
CP15KeyContainer* containerOf(CCardObject& key, const CBuffer& id, unsigned int& keySpec)
{
    ICardModuleBase* module = key.getICardModule();
    // The view hangs off the general description, so this lookup does not need the PKCS#15
    // interface that profileOf asks for.
    IPersonalisationDesc* profile = module != nullptr ? module->getPersoDesc() : nullptr;
    CLogicalCardView* view = profile != nullptr ? profile->getLogicalCardView() : nullptr;
    if (view == nullptr)
        return nullptr;
    for (CKeyContainer* entry = view->getAllContainer(); entry != nullptr; entry = view->getNextContainer())
    {
        CP15KeyContainer* container = dynamic_cast<CP15KeyContainer*>(entry);
        if (container == nullptr)
            continue;
        // Overwritten for every P15 container tried, so the caller may use keySpec only when a
        // container is returned. Zero means that neither of the container's keys goes by this id.
        keySpec = container->isMachingWithOneOfKeyIds(const_cast<CBuffer&>(id));
        if (keySpec != 0)
            return container;
    }
    return nullptr;
}

} // namespace

bool accessRules(ICardModuleBase* module, KeyRules kind, AccessControlRuleWrapperList& rules)
{
    CP15AuthenticationPwdObject* pin = userPin(module);
    if (pin == nullptr)
        return false;
    const unsigned char authId = pin->getAuthIdOctet();
    // Reset only after the PIN was found, which is what leaves the caller's list untouched on
    // false.
    rules.count = 0;
    addRule(rules, MODE_UPDATE, false, authId);
    addRule(rules, MODE_DELETE, false, authId);
    // A private key ends here with four rules and none for reading. The public kinds go on to four
    // or five, and those added below need no PIN and carry authId 0.
    if (kind == KeyRules::Private)
    {
        addRule(rules, MODE_PSO_DECRYPT, false, authId);
        addRule(rules, MODE_INTERNAL_AUTHENTICATION, false, authId);
        return true;
    }
    addRule(rules, MODE_PSO_ENCRYPT, true, 0);
    if (kind == KeyRules::PublicWithExternalAuthentication)
        addRule(rules, MODE_EXTERNAL_AUTHENTICATION, true, 0);
    addRule(rules, MODE_READ, true, 0);
    return true;
}

bool listedRules(ICardModuleBase* module, const std::vector<Mode>& modes, bool underUserPin,
                 AccessControlRuleWrapperList& rules)
{
    unsigned char authId = 0;
    // The PIN is looked up only when the rules depend on it, so rules that hold always can be
    // built for a card without one.
    if (underUserPin)
    {
        CP15AuthenticationPwdObject* pin = userPin(module);
        if (pin == nullptr)
            return false;
        authId = pin->getAuthIdOctet();
    }
    rules.count = 0;
    // The enumerators are the bit numbers themselves, so a cast is enough: PsoDecipher, 7, becomes
    // the single octet 0x01 with no unused bits.
    for (Mode mode : modes)
        addRule(rules, static_cast<unsigned int>(mode), !underUserPin, authId);
    return true;
}

// On false authId keeps the value the caller gave it.
bool userAuthId(ICardModuleBase* module, char& authId)
{
    CP15AuthenticationPwdObject* pin = userPin(module);
    if (pin == nullptr)
        return false;
    authId = static_cast<char>(pin->getAuthIdOctet());
    return true;
}

void defaultAdfAid(ICardModuleBase* module, const char* fallback, CBuffer& aid)
{
    IP15PersonalisationDesc* profile = profileOf(module);
    // The fallback depends on the profile alone: an empty text from a PKCS#15 profile is not
    // replaced by it.
    CString text = profile != nullptr ? profile->getDefaultAdfAid() : CString(fallback);
    aid = CBuffer(text);
}

void defaultKeyId(ICardModuleBase* module, const char* fallback, unsigned char reference, CBuffer& id)
{
    // The AID is assigned to id first, which discards its old content; the two octets are then
    // appended. A five-byte AID with reference 0x05 gives seven bytes that end in 01 05.
    defaultAdfAid(module, fallback, id);
    id += static_cast<unsigned char>(0x01);
    id += reference;
}

bool sha1(const CBuffer& bytes, CBuffer& digest)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest is handed over only on success, with the length OpenSSL reports, 20 bytes for
    // SHA-1. A failure leaves the caller's buffer as it was.
    if (EVP_Digest(bytes.GetLPBYTE(), static_cast<size_t>(bytes.GetLength()), out, &length, EVP_sha1(),
                   nullptr) != 1)
        return false;
    digest.SetBuffer(out, static_cast<int>(length));
    return true;
}

bool ecPointOfCertificate(const CBuffer& der, CBuffer& ecPoint)
{
    const unsigned char* at = der.GetLPBYTE();
    if (at == nullptr || der.GetLength() <= 0)
        return false;
    // d2i_X509 advances the pointer it is given, so it gets the local copy.
    X509* certificate = d2i_X509(nullptr, &at, der.GetLength());
    if (certificate == nullptr)
        return false;
    bool found = false;
    // A get0 call lends the key: it belongs to the certificate, must not be freed here and must
    // not be used after X509_free.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    // Large enough for the usual named curves: an uncompressed P-521 point takes 1 + 2 x 66 = 133
    // bytes.
    unsigned char encodedPoint[256];
    size_t encodedLength = 0;
    char groupName[80];
    size_t groupLength = 0;
    if (key != nullptr && EVP_PKEY_get_base_id(key) == NID_X9_62_id_ecPublicKey &&
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, encodedPoint,
                                        sizeof(encodedPoint), &encodedLength) == 1 &&
        EVP_PKEY_get_group_name(key, groupName, sizeof(groupName), &groupLength) == 1)
    {
        // The certificate may hold the point compressed: the attribute takes form 04.
        EC_GROUP* group = EC_GROUP_new_by_curve_name(OBJ_txt2nid(groupName));
        // A group name OpenSSL cannot resolve gives a null group. No point is made then, length
        // stays 0 and the function returns false.
        EC_POINT* ecPointValue = group != nullptr ? EC_POINT_new(group) : nullptr;
        unsigned char* point = nullptr;
        size_t length = 0;
        // Decoding and encoding again accepts either form of the point, and rejects octets that do
        // not describe a point of the curve.
        if (ecPointValue != nullptr &&
            EC_POINT_oct2point(group, ecPointValue, encodedPoint, encodedLength, nullptr) == 1)
            length = EC_POINT_point2buf(group, ecPointValue, POINT_CONVERSION_UNCOMPRESSED, &point, nullptr);
        if (length > 0)
        {
            ecPoint = EccMechanism::pointAttribute(CBuffer(point, static_cast<int>(length)));
            found = ecPoint.GetLength() > 0;
        }
        // These free functions accept null, so one exit serves every step that may have failed
        // above.
        OPENSSL_free(point);
        EC_POINT_free(ecPointValue);
        EC_GROUP_free(group);
    }
    X509_free(certificate);
    return found;
}

void readRsaPublicPart(CRSAPrivateKey& key)
{
    CBuffer id(0);
    key.getID(id);
    unsigned int keySpec = 0;
    CP15KeyContainer* container = containerOf(key, id, keySpec);
    if (container == nullptr)
        return;
    CRSAPublicKey* publicKey = dynamic_cast<CRSAPublicKey*>(container->getPublicKey(keySpec));
    CPrivateKey* pairKey = container->getPrivateKey(keySpec);
    // For RSA, key spec 2 selects the signature certificate and any other value the exchange one.
    CCertificate* certificate =
        keySpec == 2 ? container->getSignatureCertificate() : container->getExchangeCertificate();
    if (certificate != nullptr)
    {
        // Reading can fail, so the state is asked again afterwards. A certificate that stays
        // unread lets control fall through to the public key object.
        if (!certificate->isRead())
            certificate->readObject();
        if (certificate->isRead())
        {
            CBuffer exponent(0);
            CBuffer modulus(0);
            certificate->getPublicExponent(exponent);
            certificate->getModulus(modulus);
            // The pair's public key object is filled along the way, with the size taken from the
            // private key. One that was already read keeps its own values.
            if (publicKey != nullptr && !publicKey->isRead())
            {
                publicKey->setPublicExponent(exponent);
                publicKey->setModulus(modulus);
                publicKey->setRead(1);
                publicKey->setSize(key.getSize());
            }
            key.setPublicExponent(exponent);
            key.setModulus(modulus);
            key.setRead(1);
            if (pairKey != nullptr)
                pairKey->setRead(1);
            return;
        }
    }
    if (publicKey == nullptr)
        return;
    CBuffer modulus(0);
    publicKey->getModulus(modulus);
    // An empty modulus is taken as not loaded yet and prompts one read. If it is still empty after
    // that, the key stays unread and its values are not touched.
    if (modulus.GetLength() == 0)
    {
        publicKey->readObjectValue();
        publicKey->getModulus(modulus);
    }
    if (modulus.GetLength() > 0)
    {
        CBuffer exponent(0);
        publicKey->getPublicExponent(exponent);
        key.setModulus(modulus);
        key.setPublicExponent(exponent);
        key.setRead(1);
        if (pairKey != nullptr)
            pairKey->setRead(1);
    }
}

void readEcPublicPart(CECCPrivateKey& key)
{
    if (key.getSize() == 0)
        key.instantiateKey();
    // Tested before the container lookup, so a key that already has its point needs neither a
    // container nor a certificate.
    if (key.getAttribute(CKA_EC_POINT) != nullptr)
    {
        key.setRead(1);
        return;
    }
    CBuffer id(0);
    key.getID(id);
    unsigned int keySpec = 0;
    CP15KeyContainer* container = containerOf(key, id, keySpec);
    if (container == nullptr)
        return;
    // Here key specs 2 to 5 mean the signature certificate, where the RSA reader knows only 2:
    // spec 3 takes the signature certificate, spec 6 the exchange one.
    CCertificate* certificate = keySpec >= 2 && keySpec <= 5 ? container->getSignatureCertificate()
                                                             : container->getExchangeCertificate();
    // A container with a certificate is settled in this block, whether or not a point comes out of
    // it. The public key object below serves only containers that have no certificate.
    if (certificate != nullptr)
    {
        if (!certificate->isRead())
            certificate->readObject();
        if (certificate->isRead())
        {
            CBuffer der(0);
            certificate->getValue(der);
            CBuffer point(0);
            if (ecPointOfCertificate(der, point))
                key.getAttributes().setBuffer(CKA_EC_POINT, point);
        }
        return;
    }
    CPublicKey* publicKey = container->getPublicKey(keySpec);
    CAttribute* point = publicKey != nullptr ? publicKey->getAttribute(CKA_EC_POINT) : nullptr;
    if (point != nullptr)
    {
        key.getAttributes().setAttribute(*point);
        key.setRead(1);
        // On this path the point is in place at once, so both the key passed in and the
        // container's own private key count as read.
        if (CPrivateKey* pairKey = container->getPrivateKey(keySpec))
            pairKey->setRead(1);
    }
}

} // namespace P15KeySupport
