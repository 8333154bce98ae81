/*
 * Runs ECDSA and ECDH through libcrypto for one private key. sign(), verify() and
 * deriveSharedSecret() get their EVP_PKEY from evpKey(), which builds it from curve, point and
 * scalar on first use and then keeps it, so a change to any of the three must go with
 * m_evp.drop(). The object owns curve and point by raw pointer: copying duplicates them, while
 * moving hands them over and leaves the source with neither.
 */
#include "Toolbox/crypto/ec/CEcPrivateKey.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <utility>

#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/CEcPoint.h"
#include "Toolbox/crypto/ec/EcSupport.h"

namespace Algos
{

CEcPrivateKey::CEcPrivateKey(CEcCurveBase* curve, CEcPoint* point, const ByteArray& scalar)
    : m_curve(curve), m_point(point), m_scalar(scalar)
{
}

// m_evp is left out, so the copy starts with an empty cache and builds its own EVP_PKEY when first
// needed.
CEcPrivateKey::CEcPrivateKey(const CEcPrivateKey& other)
    : m_curve(other.m_curve != nullptr ? other.m_curve->clone() : nullptr),
      m_point(other.m_point != nullptr ? new CEcPoint(*other.m_point) : nullptr), m_scalar(other.m_scalar)
{
}

CEcPrivateKey::CEcPrivateKey(CEcPrivateKey&& other) noexcept
    : m_curve(other.m_curve), m_point(other.m_point), m_scalar(other.m_scalar), m_evp(std::move(other.m_evp))
{
    // Otherwise the source's destructor would delete the curve and point that now belong here.
    other.m_curve = nullptr;
    other.m_point = nullptr;
}

CEcPrivateKey& CEcPrivateKey::operator=(const CEcPrivateKey& other)
{
    // On self-assignment the deletes below would destroy the very curve and point that are cloned
    // next.
    if (this != &other)
    {
        m_evp.drop();
        delete m_curve;
        delete m_point;
        m_curve = other.m_curve != nullptr ? other.m_curve->clone() : nullptr;
        m_point = other.m_point != nullptr ? new CEcPoint(*other.m_point) : nullptr;
        m_scalar = other.m_scalar;
    }
    return *this;
}

CEcPrivateKey::~CEcPrivateKey()
{
    m_evp.drop();
    delete m_curve;
    delete m_point;
}

const ByteArray& CEcPrivateKey::getP() const
{
    // Needs a curve: after a move m_curve is null, and neither this getter nor the five below may
    // be called.
    return m_curve->getP();
}

const ByteArray& CEcPrivateKey::getA() const
{
    return m_curve->getA();
}

const ByteArray& CEcPrivateKey::getB() const
{
    return m_curve->getB();
}

const ByteArray& CEcPrivateKey::getG() const
{
    return m_curve->getG();
}

const ByteArray& CEcPrivateKey::getN() const
{
    return m_curve->getN();
}

const ByteArray& CEcPrivateKey::getH() const
{
    return m_curve->getH();
}

bool CEcPrivateKey::sign(const ByteArray& hash, ByteArray& r, ByteArray& s) const
{
    EVP_PKEY* key = evpKey();
    if (key == nullptr)
    {
        ERR_clear_error();
        return false;
    }
    // A non-null key implies a curve, since the cache builds nothing without one. For a 521-bit
    // prime the field length is (521 + 7) / 8 = 66 bytes.
    return ecsupport::ecdsaSign(key, hash, m_curve->getFieldLength(), r, s);
}

bool CEcPrivateKey::verify(const ByteArray& hash, const ByteArray& signature) const
{
    const long n = signature.getLength();
    // The signature is cut in the middle, so 64 bytes give r in bytes 0 to 31 and s in 32 to 63;
    // an empty or odd length has no such cut.
    if (n == 0 || n % 2 != 0)
        return false;
    EVP_PKEY* key = evpKey();
    if (key == nullptr)
    {
        ERR_clear_error();
        return false;
    }
    return ecsupport::ecdsaVerify(key, hash, signature.getData(), n / 2, signature.getData() + n / 2, n / 2);
}

ByteArray* CEcPrivateKey::deriveSharedSecret(const CEcPoint& peer) const
{
    EVP_PKEY* key = evpKey();
    if (key == nullptr)
    {
        ERR_clear_error();
        return nullptr;
    }
    const ByteArray encoded = peer.serialize();
    // The peer's point is placed on this key's own curve. If that fails, ctx stays null and the
    // derivation is skipped.
    EVP_PKEY* peerKey = ecsupport::buildKey(*m_curve, encoded.getData(), encoded.getLength(), nullptr);
    ByteArray* secret = nullptr;
    EVP_PKEY_CTX* ctx = peerKey != nullptr ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
    size_t length = 0;
    // The derive call without a buffer only reports the size to allocate; the second one fills the
    // buffer and sets length to the bytes written, to which the array is then set.
    if (ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peerKey) == 1 &&
        EVP_PKEY_derive(ctx, nullptr, &length) == 1)
    {
        secret = new ByteArray((unsigned char)0, (long)length, 32);
        if (EVP_PKEY_derive(ctx, secret->getData(), &length) == 1)
        {
            secret->setLength((long)length);
        }
        else
        {
            delete secret;
            secret = nullptr;
        }
    }
    // Success and failure both end here, as the two free functions accept null. The caller owns
    // the returned array.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peerKey);
    ERR_clear_error();
    return secret;
}

bool CEcPrivateKey::isValid() const
{
    // The null tests come first, so a moved-from key or one whose point could not be computed
    // gives false.
    return m_curve != nullptr && m_point != nullptr &&
           ecsupport::pointOnCurve(*m_curve, m_point->serialize());
}

long CEcPrivateKey::getPublicPointAsn1Encoding(ByteArray& out) const
{
    out.empty();
    if (m_point == nullptr)
        return 0;
    out << m_point->getAsn1Encoding();
    return out.getLength();
}

long CEcPrivateKey::getParametersAsn1Encoding(ByteArray& out) const
{
    if (m_curve == nullptr)
    {
        out.empty();
        return 0;
    }
    return ecsupport::parametersEncoding(*m_curve, out);
}

} // namespace Algos
