/*
 * Keeps an elliptic-curve private key as attributes plus a software key object built from them,
 * which signs and derives shared secrets. initialize and instantiateKey turn CKA_EC_PARAMS into a
 * temporary curve and pass it to buildSoftwareKey, which takes the scalar from CKA_VALUE, from a
 * clone source or from a fresh pair. Staged signing runs signInit, signUpdate and signFinal in
 * that order over the digest and work buffer of the stage, and ends in the virtual _signBlock.
 * Without a software key _signBlock fails and deriveKey falls back to the base class.
 */
#include "Objects/CECCPrivateKey.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Objects/CHash.h"
#include "Objects/ECCurveTable.h"
#include "Objects/EccMechanism.h"
#include "P15Objects/BerDecoder.h"
#include "Toolbox/CUtils.h"
#include "Toolbox/PcscStatus.h"
#include "Toolbox/WinTypes.h"
#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/CEcPoint.h"
#include "Toolbox/crypto/ec/ECCPrivateKey.h"

namespace
{

const unsigned int kBadArguments = SCARD_E_INVALID_PARAMETER;

// value right-aligned in a field of c bytes (a longer value keeps its low bytes).
void writeField(const Algos::ByteArray& value, unsigned int c, unsigned char* out)
{
    // Clearing first supplies the leading zeros: a 31-byte value in a 32-byte field leaves out[0]
    // at 0.
    std::memset(out, 0, c);
    const unsigned int n = static_cast<unsigned int>(value.getLength());
    // Leading bytes beyond the field are skipped: with c = 32, a 33-byte value is copied from
    // offset 1.
    if (n >= c)
        std::memcpy(out, value.getData() + (n - c), c);
    else
        std::memcpy(out + (c - n), value.getData(), n);
}

// The caller owns the result. An absent or empty attribute gives null, so callers need just one
// test for a missing and an unusable curve.
Algos::CEcCurveBase* curveOf(CAttribute* params)
{
    if (params == nullptr || params->getLength() <= 0)
        return nullptr;
    return Algos::CEcCurveBase::getInstance(params->getData(), params->getLength());
}

} // namespace

CECCPrivateKey::CECCPrivateKey(ICardModuleBase* module)
    : CPrivateKey(module), m_softwareKey(nullptr), m_cloneSource(nullptr)
{
    addValidAttribute(CKA_VALUE);
    addValidAttribute(CKA_EC_POINT);
    addValidAttribute(CKA_KEY_TYPE);
    addValidAttribute(CKA_EC_PARAMS);

    m_attributes.setInteger(CKA_KEY_TYPE, CKK_EC);
    m_attributes.setBool(CKA_PRIVATE, 1);
    m_attributes.setAttribute(CAttribute(CKA_EC_PARAMS, EC_PARAMS_P256, sizeof(EC_PARAMS_P256)));
    // The attributes already name P-256, but the size stays 0 until a curve has been resolved by
    // initialize or instantiateKey.
    m_size = 0;
}

CECCPrivateKey::~CECCPrivateKey()
{
    // Only the software key is owned; m_cloneSource is borrowed from another object and must not
    // be deleted here.
    delete m_softwareKey;
}

CCardObject* CECCPrivateKey::clone()
{
    CECCPrivateKey* copy = new CECCPrivateKey(m_cardModule);
    // Must be set before copyObject, since buildSoftwareKey on the copy looks at it.
    copy->m_cloneSource = m_softwareKey;
    copy->copyObject(this);
    // The pointer refers to the key of the original, which may be deleted or rebuilt later, so the
    // copy must not keep it.
    copy->m_cloneSource = nullptr;
    return copy;
}

unsigned int CECCPrivateKey::fieldLength()
{
    return EccMechanism::fieldLength(m_softwareKey);
}

void CECCPrivateKey::buildSoftwareKey(const Algos::CEcCurveBase& curve)
{
    // The old key goes first and the pointer is nulled, so a failure below leaves no key instead
    // of one on a former curve.
    delete m_softwareKey;
    m_softwareKey = nullptr;
    try
    {
        CAttribute* value = getAttribute(CKA_VALUE);
        // A stored scalar wins over the clone source, and a new pair is the last resort.
        if (value != nullptr && value->getLength() > 0)
        {
            Algos::ByteArray scalar(value->getData(), value->getLength());
            m_softwareKey = new Algos::ECCPrivateKey(curve, scalar);
        }
        else if (m_cloneSource != nullptr)
        {
            m_softwareKey = static_cast<Algos::ECCPrivateKey*>(m_cloneSource->clone());
        }
        else
        {
            // A session key stores its new scalar, so a later build finds it in CKA_VALUE. For a
            // token key nothing is stored, and another build without a clone source generates a
            // different pair.
            m_softwareKey = Algos::ECCPrivateKey::generateKeyPair(&curve);
            // A token key keeps its scalar on the card side only.
            if (m_softwareKey != nullptr && !isToken())
                m_attributes.setBuffer(CKA_VALUE, EccMechanism::toBuffer(m_softwareKey->getScalar()));
        }
    }
    catch (...)
    {
        // The key may already exist when storing the scalar throws. Callers learn of a failure
        // only through the null pointer.
        delete m_softwareKey;
        m_softwareKey = nullptr;
    }
}

unsigned int CECCPrivateKey::initialize(CTemplate& values)
{
    // The template is applied first, so that the lookups below see its values.
    unsigned int status = CCryptoObject::initialize(values);
    if (status != 0)
        return status;
    CAttribute* params = getAttribute(CKA_EC_PARAMS);
    if (params == nullptr)
        return kTemplateIncomplete;
    std::unique_ptr<Algos::CEcCurveBase> curve(curveOf(params));
    if (!curve)
        return kDomainParamsInvalid;
    setSize(static_cast<unsigned int>(curve->getBitSize()));
    buildSoftwareKey(*curve);
    if (m_softwareKey == nullptr)
        return kDomainParamsInvalid;
    // The verdict is held back until the point is stored. A key that fails validation therefore
    // stays in place with its CKA_EC_POINT, and the caller has to go by the returned status.
    bool valid = m_softwareKey->validateDomainParametersAndPrivateKey();
    Algos::ByteArray point;
    m_softwareKey->getPublicPointAsn1Encoding(point);
    m_attributes.setBuffer(CKA_EC_POINT, EccMechanism::toBuffer(point));
    return valid ? 0 : kDomainParamsInvalid;
}

bool CECCPrivateKey::instantiateKey()
{
    std::unique_ptr<Algos::CEcCurveBase> curve(curveOf(getAttribute(CKA_EC_PARAMS)));
    // Without a usable curve the size and the key stay as they were, so the result can be true for
    // a key built earlier. Unlike initialize, this path does not write CKA_EC_POINT.
    if (curve)
    {
        setSize(static_cast<unsigned int>(curve->getBitSize()));
        buildSoftwareKey(*curve);
    }
    return m_softwareKey != nullptr;
}

unsigned int CECCPrivateKey::getAttributeValue(unsigned int type, void* dest, unsigned int* length)
{
    // Either condition is enough for a refusal: a key that is not sensitive but also not
    // extractable keeps its scalar to itself. When no value is held, the base class answers.
    if (type == CKA_VALUE && getAttribute(type) != nullptr && (isSensitive() || !isExtractable()))
        return kSensitive;
    return CPrivateKey::getAttributeValue(type, dest, length);
}

unsigned int CECCPrivateKey::setAttribute(const CAttribute& attribute)
{
    // These checks apply only once isInitialize() holds; before that, attributes go straight to
    // the base class.
    if (isInitialize())
    {
        const unsigned int type = attribute.getType();
        const bool own =
            type == CKA_VALUE || type == CKA_EC_POINT || type == CKA_KEY_TYPE || type == CKA_EC_PARAMS;
        // This comes before the type check, so a locked key answers kReadOnly for its four own
        // types.
        if (own && !isModifiable())
            return kReadOnly;
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }
    return CPrivateKey::setAttribute(attribute);
}

unsigned int CECCPrivateKey::getBlockLength()
{
    // signFinal demands this much room, while _signBlock writes 2 * fieldLength() bytes without
    // looking at the room, so the two lengths must agree.
    return eccBlockLength(getSize());
}

unsigned int CECCPrivateKey::getSalt(unsigned char*, unsigned int*)
{
    return kBadType;
}

unsigned int CECCPrivateKey::getKeySpec()
{
    CBuffer params;
    getAsn1Params(params);
    return eccKeySpecification(params, canDerive());
}

void CECCPrivateKey::setAsn1Params(const CBuffer& params)
{
    // Only the attribute changes. The software key and the size stay on the former curve until
    // initialize or instantiateKey runs again.
    m_attributes.setBuffer(CKA_EC_PARAMS, params);
}

void CECCPrivateKey::getAsn1Params(CBuffer& params)
{
    CAttribute* a = getAttribute(CKA_EC_PARAMS);
    if (a != nullptr)
        a->asBuffer(params);
}

void CECCPrivateKey::getParametersAsn1Encoding(CBuffer& params)
{
    EccMechanism::parametersAsn1Encoding(m_softwareKey, params);
}

// The name serves both as the method defined here and as the ECCPrivateKey member whose address is
// passed, so both classes must spell these getters alike.
#define ECC_DOMAIN_GETTER(name)                                                                              \
    void CECCPrivateKey::name(CBuffer& out)                                                                  \
    {                                                                                                        \
        EccMechanism::domainValue(m_softwareKey, &Algos::ECCPrivateKey::name, out);                          \
    }

ECC_DOMAIN_GETTER(getP)
ECC_DOMAIN_GETTER(getA)
ECC_DOMAIN_GETTER(getB)
ECC_DOMAIN_GETTER(getG)
ECC_DOMAIN_GETTER(getN)
ECC_DOMAIN_GETTER(getH)

#undef ECC_DOMAIN_GETTER

void CECCPrivateKey::setValue(const CBuffer& value)
{
    if (value.GetLength() <= 0)
        return;
    // Decoding works on a private copy, so the buffer of the caller is never altered.
    std::vector<unsigned char> bytes(value.GetLPBYTE(), value.GetLPBYTE() + value.GetLength());
    Elem element;
    std::memset(&element, 0, sizeof(element));
    if (decode(bytes.data(), static_cast<int>(bytes.size()), &element) != 0)
        return;
    Elist* list = nullptr;
    // Nothing of the value is stored. The size comes from the existing software key, and without
    // one it stays unchanged.
    if (is_seq(&element, &list) && elistlen(list) == 3 && m_softwareKey != nullptr)
        setSize(static_cast<unsigned int>(m_softwareKey->getSize()));
    freevalfields(&element.val);
    CUtils::SecureZeroMemory(bytes.data(), bytes.size());
}

// ECDSA --------------------------------------------------------------------

unsigned int CECCPrivateKey::signInit(const _MECHANISM_PARAM& mechanism)
{
    // A refused mechanism returns before the work buffer and the hooks are touched.
    unsigned int status = EccMechanism::startDigest(mechanism, stage().digest());
    if (status != 0)
        return status;
    // Bytes left by an abandoned operation would otherwise be signed in front of the new data.
    stage().workBuffer().Empty();
    // No outcome of the hooks reaches the caller here, so a missing software key shows up only
    // when _signBlock runs.
    startSignHooks(mechanism);
    return 0;
}

unsigned int CECCPrivateKey::signUpdate(unsigned char* data, unsigned int length)
{
    return EccMechanism::update(*this, stage().digest(), stage().workBuffer(), data, length);
}

unsigned int CECCPrivateKey::signFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                       unsigned int* signatureLength, short)
{
    if (signatureLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    const unsigned int blockLength = getBlockLength();
    // The length query and the too-small answer below both return before the data enters the
    // stage, so the caller can repeat the call with the same data.
    if (signature == nullptr)
    {
        *signatureLength = blockLength;
        return 0;
    }
    if (*signatureLength < blockLength)
    {
        *signatureLength = blockLength;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    EccMechanism::finalInput(stage().digest(), data, length, stage().workBuffer());
    resumeSignHooks();
    // The address of the signature buffer itself travels in the unsigned char** parameter. An
    // override of _signBlock has to cast it back, not dereference it.
    unsigned int status = _signBlock(stage().workBuffer().GetLPBYTE(),
                                     static_cast<unsigned int>(stage().workBuffer().GetLength()),
                                     reinterpret_cast<unsigned char**>(signature), signatureLength);
    // The hooks are ended here only after success; after a failed block that is left to signAbort.
    if (status == 0)
        endSignHooks();
    stage().workBuffer().Empty();
    return status;
}

unsigned int CECCPrivateKey::signAbort()
{
    stage().workBuffer().Empty();
    endSignHooks();
    return 0;
}

unsigned int CECCPrivateKey::signRecoverInit(const _MECHANISM_PARAM&)
{
    return kFunctionNotSupported;
}

unsigned int CECCPrivateKey::signRecoverFinal(const unsigned char*, unsigned int, unsigned char*,
                                              unsigned int*)
{
    return kFunctionNotSupported;
}

unsigned int CECCPrivateKey::signRecoverAbort()
{
    return kFunctionNotSupported;
}

unsigned int CECCPrivateKey::_decryptBlockInit(const _MECHANISM_PARAM&)
{
    return kFunctionNotSupported;
}

unsigned int CECCPrivateKey::_decryptBlock(unsigned char*, unsigned int, unsigned char**, unsigned int*)
{
    return kFunctionNotSupported;
}

unsigned int CECCPrivateKey::_decryptBlockFinal()
{
    return 0;
}

unsigned int CECCPrivateKey::_signBlockInit(const _MECHANISM_PARAM&)
{
    // The mechanism is not needed, since signInit has already used it to choose the digest.
    return m_softwareKey != nullptr ? 0 : ERROR_GEN_FAILURE;
}

unsigned int CECCPrivateKey::_signBlock(unsigned char* input, unsigned int inputLength,
                                        unsigned char** output, unsigned int* outputLength)
{
    if (outputLength == nullptr)
        return ERROR_INVALID_PARAMETER;
    *outputLength = 0;
    // The length is already 0 and stays so on the failures below, so no caller sees a stale count.
    if (m_softwareKey == nullptr)
        return ERROR_GEN_FAILURE;
    Algos::ByteArray r;
    Algos::ByteArray s;
    bool signedHash = false;
    try
    {
        // An exception from the library and a plain false both end as ERROR_GEN_FAILURE.
        Algos::ByteArray hash(input, static_cast<long>(inputLength));
        signedHash = m_softwareKey->sign(hash, r, s);
    }
    catch (...)
    {
        signedHash = false;
    }
    if (!signedHash)
        return ERROR_GEN_FAILURE;
    const unsigned int c = fieldLength();
    unsigned char* out = reinterpret_cast<unsigned char*>(output);
    // r and s are numbers of varying length, so each is padded to the field size to keep the split
    // in the middle. On P-256 that is 32 + 32 = 64 bytes, on P-521 66 + 66 = 132.
    writeField(r, c, out);
    writeField(s, c, out + c);
    *outputLength = 2 * c;
    return 0;
}

unsigned int CECCPrivateKey::_signBlockFinal()
{
    return 0;
}

// ECDH ---------------------------------------------------------------------

void CECCPrivateKey::getECPointRawEncoding(CBuffer& point)
{
    // Emptied first, so a missing attribute yields an empty point and not the previous content.
    point.Empty();
    CAttribute* attribute = getAttribute(CKA_EC_POINT);
    if (attribute == nullptr)
        return;
    CBuffer value(0);
    attribute->asBuffer(value);
    EccMechanism::rawPoint(value, point);
}

unsigned int CECCPrivateKey::deliverSecret(const unsigned char* secret, unsigned int length,
                                           unsigned char* out, unsigned int* outLength, unsigned int tooSmall)
{
    // outLength is used unchecked and must not be null. It is the room on entry and the length on
    // return: a 32-byte secret with room for 20 gives tooSmall, sets 32 and leaves out untouched.
    if (out == nullptr)
    {
        *outLength = length;
        return 0;
    }
    if (*outLength < length)
    {
        *outLength = length;
        return tooSmall;
    }
    // memcpy must not get a null pointer even for zero bytes, and an empty secret may come with
    // one.
    if (length != 0)
        std::memcpy(out, secret, length);
    *outLength = length;
    return 0;
}

unsigned int CECCPrivateKey::deriveKey(unsigned int mechanism, unsigned int publicDataLength,
                                       unsigned char* publicData, unsigned int* outLength, unsigned char* out)
{
    if (m_softwareKey == nullptr || m_softwareKey->getKey().getCurve() == nullptr)
        return CPrivateKey::deriveKey(mechanism, publicDataLength, publicData, outLength, out);
    // out is not tested, because a null out is a valid length query in deliverSecret.
    if (publicData == nullptr || publicDataLength == 0 || outLength == nullptr)
        return kBadArguments;
    std::unique_ptr<Algos::CEcPoint> peer(
        m_softwareKey->getKey().getCurve()->getPointFromEncoding(publicData, publicDataLength));
    if (!peer)
        return kBadArguments;
    // The secret is computed even for a length query, since its length is taken from the result.
    std::unique_ptr<Algos::ByteArray> secret(m_softwareKey->getKey().deriveSharedSecret(*peer));
    if (!secret)
        return ERROR_GEN_FAILURE;
    const unsigned int status =
        deliverSecret(secret->getData(), static_cast<unsigned int>(secret->getLength()), out, outLength,
                      ERROR_NOT_ENOUGH_MEMORY);
    // Wiped after the copy and before the unique_ptr frees it, also when the room was too small.
    CUtils::SecureZeroMemory(secret->getData(), static_cast<unsigned long>(secret->getLength()));
    return status;
}
