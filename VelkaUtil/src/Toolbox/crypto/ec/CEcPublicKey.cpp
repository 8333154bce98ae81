#include "ec/CEcPublicKey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "ec/CEcCurveBase.h"
#include "ec/EcSupport.h"

namespace Algos {

CEcPublicKey::CEcPublicKey(const CEcCurveBase& curve, const CEcPoint& point)
    : m_curve(curve.clone()), m_point(point), m_reserved(64, 32), m_evp(nullptr)
{
}

CEcPublicKey::CEcPublicKey(const CEcPublicKey& other)
    : m_curve(other.m_curve->clone()), m_point(other.m_point), m_reserved(other.m_reserved), m_evp(nullptr)
{
}

CEcPublicKey& CEcPublicKey::operator=(const CEcPublicKey& other)
{
    if (this != &other) {
        dropEvpKey();
        delete m_curve;
        m_curve = other.m_curve->clone();
        m_point = other.m_point;
        m_reserved = other.m_reserved;
    }
    return *this;
}

CEcPublicKey::~CEcPublicKey()
{
    dropEvpKey();
    delete m_curve;
}

void CEcPublicKey::dropEvpKey()
{
    EVP_PKEY_free(m_evp.exchange(nullptr));
}

EVP_PKEY* CEcPublicKey::evpKey() const
{
    EVP_PKEY* key = m_evp.load(std::memory_order_acquire);
    if (key != nullptr)
        return key;
    const ByteArray encoded = m_point.serialize();
    key = ecsupport::buildKey(*m_curve, encoded.getData(), encoded.getLength(), nullptr);
    if (key == nullptr)
        return nullptr;
    EVP_PKEY* expected = nullptr;
    if (!m_evp.compare_exchange_strong(expected, key, std::memory_order_acq_rel)) {
        EVP_PKEY_free(key);
        key = expected;
    }
    return key;
}

const ByteArray& CEcPublicKey::getP() const
{
    return m_curve->getP();
}

const ByteArray& CEcPublicKey::getA() const
{
    return m_curve->getA();
}

const ByteArray& CEcPublicKey::getB() const
{
    return m_curve->getB();
}

const ByteArray& CEcPublicKey::getG() const
{
    return m_curve->getG();
}

const ByteArray& CEcPublicKey::getN() const
{
    return m_curve->getN();
}

const ByteArray& CEcPublicKey::getH() const
{
    return m_curve->getH();
}

bool CEcPublicKey::verify(const ByteArray& hash, const ByteArray& r, const ByteArray& s) const
{
    EVP_PKEY* key = evpKey();
    if (key == nullptr) {
        ERR_clear_error();
        return false;
    }
    const int c = m_curve->getFieldLength();
    if (r.getLength() > c || s.getLength() > c)
        return false;
    return ecsupport::ecdsaVerify(key, hash, r.getData(), r.getLength(), s.getData(), s.getLength());
}

bool CEcPublicKey::isValid() const
{
    return ecsupport::pointOnCurve(*m_curve, m_point.serialize());
}

long CEcPublicKey::getPublicPointAsn1Encoding(ByteArray& out) const
{
    out.empty();
    out << m_point.getAsn1Encoding();
    return out.getLength();
}

long CEcPublicKey::getParametersAsn1Encoding(ByteArray& out) const
{
    return ecsupport::parametersEncoding(*m_curve, out);
}

} // namespace Algos
