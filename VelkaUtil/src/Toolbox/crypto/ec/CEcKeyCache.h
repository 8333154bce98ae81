#ifndef ALGOS_CECKEYCACHE_H
#define ALGOS_CECKEYCACHE_H

#include <atomic>

typedef struct evp_pkey_st EVP_PKEY;

namespace Algos
{

class ByteArray;
class CEcCurveBase;
class CEcPoint;

// The libcrypto form of an elliptic-curve key, made on first use and kept:
// the key never changes, and rebuilding it costs more than a signature.
// Threads may race to make it; the first one kept wins, the others are freed.
class CEcKeyCache
{
public:
    CEcKeyCache() : m_key(nullptr) {}
    // Takes the other's key, leaving it empty.
    CEcKeyCache(CEcKeyCache&& other) noexcept : m_key(other.m_key.exchange(nullptr)) {}
    ~CEcKeyCache();

    CEcKeyCache(const CEcKeyCache&) = delete;
    CEcKeyCache& operator=(const CEcKeyCache&) = delete;

    // The kept key, else one made from the curve, the point and, for a private
    // key, the scalar. Null when there is no curve or point or making fails.
    EVP_PKEY* get(const CEcCurveBase* curve, const CEcPoint* point, const ByteArray* scalar) const;
    // Frees the kept key; the next get makes a new one.
    void drop();

private:
    mutable std::atomic<EVP_PKEY*> m_key;
};

} // namespace Algos

#endif
