/*
 * Builds the EVP_PKEY on demand in get() and publishes it through one atomic pointer, which drop()
 * and the destructor empty. The cache still owns what get() returns, so callers must not free it
 * or use it after drop().
 */
#include "Toolbox/crypto/ec/CEcKeyCache.h"

#include <openssl/evp.h>

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/ec/CEcCurveBase.h"
#include "Toolbox/crypto/ec/CEcPoint.h"
#include "Toolbox/crypto/ec/EcSupport.h"

namespace Algos
{

CEcKeyCache::~CEcKeyCache()
{
    drop();
}

void CEcKeyCache::drop()
{
    EVP_PKEY_free(m_key.exchange(nullptr));
}

EVP_PKEY* CEcKeyCache::get(const CEcCurveBase* curve, const CEcPoint* point, const ByteArray* scalar) const
{
    EVP_PKEY* key = m_key.load(std::memory_order_acquire);
    if (key != nullptr || curve == nullptr || point == nullptr)
        return key;
    const ByteArray encoded = point->serialize();
    key = ecsupport::buildKey(*curve, encoded.getData(), encoded.getLength(), scalar);
    // Nothing is stored on failure, so the next call tries again.
    if (key == nullptr)
        return nullptr;
    EVP_PKEY* expected = nullptr;
    if (!m_key.compare_exchange_strong(expected, key, std::memory_order_acq_rel))
    {
        // The failed exchange has put the winning thread's pointer in expected.
        EVP_PKEY_free(key);
        key = expected;
    }
    return key;
}

} // namespace Algos
