/*
 * Keeps an elliptic-curve public key as attributes plus a software key object that checks ECDSA
 * signatures. The software key is built from CKA_EC_PARAMS and CKA_EC_POINT in initialize, or in
 * adoptPoint when a point arrives later. With a curve but no point a generated key stands in, and
 * m_pointGiven tells the two cases apart. Verification runs verifyInit, verifyUpdate and
 * verifyFinal in that order over the digest and work buffer of the stage, and the signature check
 * itself is the virtual _verifyBlock.
 */
#include "Objects/CECCPublicKey.h"

#include <openssl/asn1.h>
#include <openssl/err.h>

#include <cstring>
#include <memory>

#include "Objects/CHash.h"
#include "Objects/ECCurveTable.h"
#include "Objects/EccMechanism.h"
#include "Toolbox/WinTypes.h"
#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/CEcPoint.h"
#include "Toolbox/crypto/ec/ECCPrivateKey.h"
#include "Toolbox/crypto/ec/ECCPublicKey.h"

CECCPublicKey::CECCPublicKey(ICardModuleBase* module)
    : CPublicKey(module), m_pointGiven(0), m_softwareKey(nullptr)
{
    addValidAttribute(CKA_EC_PARAMS);
    addValidAttribute(CKA_EC_POINT);
    addValidAttribute(CKA_KEY_TYPE);

    m_attributes.setInteger(CKA_CLASS, CKO_PUBLIC_KEY);
    m_attributes.setInteger(CKA_KEY_TYPE, CKK_EC);
    m_attributes.setBool(CKA_PRIVATE, 0);
    m_attributes.setAttribute(CAttribute(CKA_EC_PARAMS, EC_PARAMS_P256, sizeof(EC_PARAMS_P256)));
    // P-256 is preset above, yet the size stays 0 until a software key has been built.
    m_size = 0;
}

CECCPublicKey::~CECCPublicKey()
{
    delete m_softwareKey;
}

CCardObject* CECCPublicKey::clone()
{
    CECCPublicKey* copy = new CECCPublicKey(m_cardModule);
    // No source key is handed over as in CECCPrivateKey::clone, because a public key can be
    // rebuilt from its curve and point attributes.
    copy->copyObject(this);
    return copy;
}

unsigned int CECCPublicKey::fieldLength()
{
    return EccMechanism::fieldLength(m_softwareKey);
}

unsigned int CECCPublicKey::getSize()
{
    // The key is built on first demand, so this getter can change the object. If the curve or the
    // point is missing, m_size is returned as it stands.
    if (m_softwareKey == nullptr)
        initializeCurve();
    return m_size;
}

unsigned int CECCPublicKey::initialize(CTemplate& values)
{
    unsigned int status = CCryptoObject::initialize(values);
    if (status != 0)
        return status;
    CAttribute* params = getAttribute(CKA_EC_PARAMS);
    CAttribute* point = getAttribute(CKA_EC_POINT);
    if (params == nullptr)
        return kTemplateIncomplete;
    // A null curve is not reported yet, because the status depends on the point:
    // kDomainParamsInvalid with one, kTemplateIncomplete without.
    std::unique_ptr<Algos::CEcCurveBase> curve(
        params->getLength() > 0 ? Algos::CEcCurveBase::getInstance(params->getData(), params->getLength())
                                : nullptr);
    if (point != nullptr)
    {
        if (!curve)
            return kDomainParamsInvalid;
        std::unique_ptr<Algos::CEcPoint> decoded(
            curve->getPointFromEncoding(point->getData(), point->getLength()));
        // The former software key is still in place here; it is replaced only once the new point
        // has decoded.
        if (!decoded)
            return kValueInvalid;
        delete m_softwareKey;
        m_softwareKey = new Algos::ECCPublicKey(*curve, *decoded);
        m_pointGiven = 1;
        setSize(static_cast<unsigned int>(curve->getBitSize()));
        // A key that fails validation stays installed with its size, so the caller has to heed the
        // status.
        return m_softwareKey->validateDomainParametersAndPublicKey() ? 0 : kDomainParamsInvalid;
    }
    // No point: the curve is known all the same, so its size and domain
    // parameters can be answered; the key itself is a throw-away.
    if (curve)
    {
        setSize(static_cast<unsigned int>(curve->getBitSize()));
        std::unique_ptr<Algos::ECCPrivateKey> pair(Algos::ECCPrivateKey::generateKeyPair(curve.get()));
        if (pair)
        {
            // The public half is owned here: it ends up in m_softwareKey or is deleted below,
            // while the pair with its private scalar is freed at the end of the block.
            Algos::PublicKey* half = pair->getPublicKey();
            Algos::ECCPublicKey* ecHalf = dynamic_cast<Algos::ECCPublicKey*>(half);
            if (ecHalf != nullptr)
            {
                delete m_softwareKey;
                m_softwareKey = ecHalf;
                // Marks the point as random, so that getECPointRawEncoding does not hand it out.
                m_pointGiven = 0;
            }
            else
            {
                delete half;
            }
        }
    }
    return kTemplateIncomplete;
}

bool CECCPublicKey::initializeCurve()
{
    CAttribute* params = getAttribute(CKA_EC_PARAMS);
    CAttribute* point = getAttribute(CKA_EC_POINT);
    // Both values are required, which keeps initialize out of its branch for a missing point.
    if (params == nullptr || point == nullptr || params->getLength() <= 0 || point->getLength() <= 0)
        return false;
    CTemplate values;
    values.setAttribute(*params);
    values.setAttribute(*point);
    // The full initialisation runs, base class included, and its status is reduced to yes or no.
    return initialize(values) == 0;
}

unsigned int CECCPublicKey::setAttribute(const CAttribute& attribute)
{
    // Before initialisation attributes are taken without these checks. Afterwards the three own
    // types need a modifiable key, and a type outside the valid set is refused.
    if (isInitialize())
    {
        const unsigned int type = attribute.getType();
        const bool own = type == CKA_EC_PARAMS || type == CKA_EC_POINT || type == CKA_KEY_TYPE;
        if (own && !isModifiable())
            return kReadOnly;
        if (!m_validAttributes.isAttributePresent(type))
            return kTypeInvalid;
    }
    // Unlike setECPoint, this method does not call adoptPoint after a new CKA_EC_POINT.
    return CPublicKey::setAttribute(attribute);
}

unsigned int CECCPublicKey::getBlockLength()
{
    // getSize may build the software key, so asking for the block length can do so too.
    return eccBlockLength(getSize());
}

unsigned int CECCPublicKey::getKeySpec()
{
    CBuffer params;
    getAsn1Params(params);
    return eccKeySpecification(params, canDerive());
}

void CECCPublicKey::getModulus(CBuffer& modulus)
{
    // An EC key has no modulus or public exponent. Emptying the buffer keeps the caller from
    // taking old content for one.
    modulus.Empty();
}

void CECCPublicKey::getPublicExponent(CBuffer& exponent)
{
    exponent.Empty();
}

void CECCPublicKey::setECPoint(const CBuffer& point)
{
    // The attribute is stored even if adoptPoint cannot decode it; the software key then stays the
    // former one.
    m_attributes.setBuffer(CKA_EC_POINT, point);
    adoptPoint();
}

// A point the card gives after generation must be the one software
// verification uses, not the stand-in made from the curve alone.
void CECCPublicKey::adoptPoint()
{
    CAttribute* params = getAttribute(CKA_EC_PARAMS);
    CAttribute* point = getAttribute(CKA_EC_POINT);
    // The method has no status: each early return leaves the software key, m_pointGiven and the
    // size untouched.
    if (params == nullptr || point == nullptr || params->getLength() <= 0 || point->getLength() <= 0)
        return;
    std::unique_ptr<Algos::CEcCurveBase> curve(
        Algos::CEcCurveBase::getInstance(params->getData(), params->getLength()));
    if (!curve)
        return;
    std::unique_ptr<Algos::CEcPoint> decoded(
        curve->getPointFromEncoding(point->getData(), point->getLength()));
    if (!decoded)
        return;
    // The point has decoded by now, so the old key can go. In contrast to initialize, the new key
    // is not validated.
    delete m_softwareKey;
    m_softwareKey = new Algos::ECCPublicKey(*curve, *decoded);
    m_pointGiven = 1;
    setSize(static_cast<unsigned int>(curve->getBitSize()));
}

void CECCPublicKey::setECPointRawEncoding(const CBuffer& rawPoint)
{
    const CBuffer attribute = EccMechanism::pointAttribute(rawPoint);
    // A raw point that yields no attribute leaves the stored CKA_EC_POINT alone, and adoptPoint
    // then works from that older value.
    if (attribute.GetLength() > 0)
        m_attributes.setBuffer(CKA_EC_POINT, attribute);
    adoptPoint();
}

void CECCPublicKey::getECPoint(CBuffer& point)
{
    CAttribute* a = getAttribute(CKA_EC_POINT);
    if (a != nullptr)
        a->asBuffer(point);
}

void CECCPublicKey::setAsn1Params(const CBuffer& params)
{
    // The software key is not rebuilt here. When both values change, set the parameters first and
    // the point second, since setECPoint reads the two together.
    m_attributes.setBuffer(CKA_EC_PARAMS, params);
}

void CECCPublicKey::getAsn1Params(CBuffer& params)
{
    CAttribute* a = getAttribute(CKA_EC_PARAMS);
    if (a != nullptr)
        a->asBuffer(params);
}

#define ECC_DOMAIN_GETTER(name)                                                                              \
    void CECCPublicKey::name(CBuffer& out)                                                                   \
    {                                                                                                        \
        EccMechanism::domainValue(m_softwareKey, &Algos::ECCPublicKey::name, out);                           \
    }

ECC_DOMAIN_GETTER(getP)
ECC_DOMAIN_GETTER(getA)
ECC_DOMAIN_GETTER(getB)
ECC_DOMAIN_GETTER(getG)
ECC_DOMAIN_GETTER(getN)
ECC_DOMAIN_GETTER(getH)

#undef ECC_DOMAIN_GETTER

void CECCPublicKey::getParametersAsn1Encoding(CBuffer& params)
{
    EccMechanism::parametersAsn1Encoding(m_softwareKey, params);
}

void CECCPublicKey::getECPointRawEncoding(CBuffer& rawPoint)
{
    rawPoint.Empty();
    if (m_softwareKey != nullptr && m_pointGiven)
    {
        Algos::ByteArray encoded;
        m_softwareKey->getKey().getPoint().serialize(encoded, false);
        rawPoint = EccMechanism::toBuffer(encoded);
        return;
    }
    CAttribute* point = getAttribute(CKA_EC_POINT);
    if (point == nullptr)
        return;
    CBuffer value(0);
    point->asBuffer(value);
    EccMechanism::rawPoint(value, rawPoint);
}

// ECDSA verification -------------------------------------------------------

unsigned int CECCPublicKey::verifyInit(const _MECHANISM_PARAM& mechanism)
{
    unsigned int status = EccMechanism::startDigest(mechanism, stage().digest());
    if (status != 0)
        return status;
    // Cleared so that the input of an unfinished operation does not run into this one.
    stage().workBuffer().Empty();
    // The lambda calls the virtual method, so an override in a derived class is reached. What the
    // hook reports does not change the result of verifyInit.
    startHooks(mechanism, [this](const _MECHANISM_PARAM& m) { return _verifyBlockInit(m); });
    return 0;
}

unsigned int CECCPublicKey::verifyUpdate(unsigned char* data, unsigned int length)
{
    return EccMechanism::update(*this, stage().digest(), stage().workBuffer(), data, length);
}

unsigned int CECCPublicKey::verifyFinal(unsigned char* data, unsigned int length, unsigned char* signature,
                                        unsigned int signatureLength)
{
    // The last data has to be added before the length is measured, as the work buffer now holds
    // what is checked.
    EccMechanism::finalInput(stage().digest(), data, length, stage().workBuffer());
    const unsigned int held = static_cast<unsigned int>(stage().workBuffer().GetLength());
    if (held == 0 || held > getBlockLength())
        return ERROR_BAD_LENGTH;
    resumeHooks([this](const _MECHANISM_PARAM& m) { return _verifyBlockInit(m); });
    unsigned int status = 0;
    // The status detail goes no further: a missing key, a malformed signature and a mismatch all
    // become kBadSignature.
    bool valid = _verifyBlock(stage().workBuffer().GetLPBYTE(), held, signature, signatureLength, &status);
    // Ending the operation empties the work buffer, so it has to follow the check.
    verifyAbort();
    return valid ? 0 : kBadSignature;
}

unsigned int CECCPublicKey::verifyAbort()
{
    // This serves as the normal end as well as the abort, since verifyFinal calls it after the
    // check.
    stage().workBuffer().Empty();
    hooksEnded();
    _verifyBlockFinal();
    return 0;
}

bool CECCPublicKey::_verifyBlock(const unsigned char* hash, unsigned int hashLength,
                                 const unsigned char* signature, unsigned int signatureLength,
                                 unsigned int* status)
{
    // With no software key the result is false and *status is not written, so the return value is
    // what counts.
    if (status == nullptr || m_softwareKey == nullptr)
        return false;
    *status = 0;
    const unsigned int c = fieldLength();
    // The signature is cut in the middle, so its length must be even and at most two fields. With
    // c = 32, 64 bytes give 32 + 32 and 60 give 30 + 30, while 63 and 66 are refused.
    if (signature != nullptr && signatureLength != 0 && signatureLength % 2 == 0 && signatureLength <= 2 * c)
    {
        const unsigned int half = signatureLength / 2;
        // An exception counts as a mismatch and falls through to the error below.
        try
        {
            Algos::ByteArray digest(hash, static_cast<long>(hashLength));
            Algos::ByteArray r(signature, static_cast<long>(half));
            Algos::ByteArray s(signature + half, static_cast<long>(half));
            if (m_softwareKey->verify(digest, r, s))
                return true;
        }
        catch (...)
        {
        }
    }
    *status = ERROR_GEN_FAILURE;
    return false;
}

unsigned int CECCPublicKey::_verifyBlockInit(const _MECHANISM_PARAM&)
{
    // Software verification needs no preparation, so the mechanism is ignored and the hook
    // succeeds even without a key.
    return 0;
}

unsigned int CECCPublicKey::_verifyBlockFinal()
{
    return 0;
}
