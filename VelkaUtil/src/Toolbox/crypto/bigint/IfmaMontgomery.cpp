#include "Toolbox/crypto/bigint/IfmaMontgomery.h"

#include <atomic>
#include <utility>
#include <vector>

#include "Toolbox/crypto/CCpuFeatures.h"
#include "Toolbox/crypto/CMemoryWipe.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define ALGOS_IFMA 1
#include <immintrin.h>
#else
#define ALGOS_IFMA 0
#endif

namespace Algos
{

using namespace limbs;

namespace
{

std::atomic<bool> g_enabled(true);

const std::uint64_t MASK52 = (static_cast<std::uint64_t>(1) << 52) - 1;
const size MIN_LIMBS = 4;  // 256 bits; below, the 64-bit loops win
const size MAX_LIMBS = 64; // 4096 bits: ten registers

// Digits needed so that 4 m < 2^(52 k), which keeps the almost-Montgomery
// products below 2 m; one spare lane takes the top digit's high half.
int digitsFor(size n, const limb* m)
{
    unsigned bits = static_cast<unsigned>(n * 64 - clz(m[n - 1]));
    return static_cast<int>((bits + 2 + 51) / 52);
}

int registersFor(int k)
{
    return (k + 1 + 7) / 8;
}

void toDigits(std::uint64_t* d, int lanes, const limb* x, size n)
{
    for (int i = 0; i < lanes; ++i)
    {
        size bit = static_cast<size>(i) * 52, idx = bit / 64;
        unsigned off = static_cast<unsigned>(bit % 64);
        std::uint64_t v = idx < n ? x[idx] >> off : 0;
        if (off > 12 && idx + 1 < n)
            v |= x[idx + 1] << (64 - off);
        d[i] = v & MASK52;
    }
}

void fromDigits(limb* x, size n, const std::uint64_t* d, int k)
{
    zero(x, n);
    for (int i = 0; i < k; ++i)
    {
        size bit = static_cast<size>(i) * 52, idx = bit / 64;
        unsigned off = static_cast<unsigned>(bit % 64);
        if (idx < n)
            x[idx] |= d[i] << off;
        if (off > 12 && idx + 1 < n)
            x[idx + 1] |= d[i] >> (64 - off);
    }
}

#if ALGOS_IFMA

bool cpuHasIfma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
}

#define IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

// The zero-masked forms: the plain ones start from an undefined register,
// which GCC reports as uninitialised.
#define ALIGNR(hi, lo, n) _mm512_maskz_alignr_epi64(0xFF, (hi), (lo), (n))

// Shift up by one lane across the registers: lane i + 1 takes lane i.
template <int NR> IFMA_TARGET inline void shiftUp(__m512i* out, const __m512i* in)
{
    out[0] = ALIGNR(in[0], _mm512_setzero_si512(), 7);
    for (int i = 1; i < NR; ++i)
        out[i] = ALIGNR(in[i], in[i - 1], 7);
}

// Shift down by one lane: lane i takes lane i + 1.
template <int NR> IFMA_TARGET inline void shiftDown(__m512i* v)
{
    for (int i = 0; i + 1 < NR; ++i)
        v[i] = ALIGNR(v[i + 1], v[i], 1);
    v[NR - 1] = ALIGNR(_mm512_setzero_si512(), v[NR - 1], 1);
}

// r = a b / 2^(52 k) mod m, below 2 m for a, b below 2 m. Digits are
// normalised (below 2^52) on entry and on exit. X gathers the products
// of a and the low halves of m u, Y the high halves of m u, so that the
// next u waits on one chain only; the high halves land one lane up (a, m
// shifted up) and both sums move down a lane each round.
template <int NR>
IFMA_TARGET void amm(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const __m512i* M,
                     const __m512i* Mup, std::uint64_t m0, std::uint64_t mPrime, int k)
{
    __m512i A[NR], Aup[NR], X[NR], Y[NR];
    for (int i = 0; i < NR; ++i)
    {
        A[i] = _mm512_loadu_si512(a + 8 * i);
        X[i] = _mm512_setzero_si512();
        Y[i] = _mm512_setzero_si512();
    }
    shiftUp<NR>(Aup, A);
    std::uint64_t pending = 0;
    for (int j = 0; j < k; ++j)
    {
        __m512i B = _mm512_set1_epi64(static_cast<long long>(b[j]));
        for (int i = 0; i < NR; ++i)
            X[i] = _mm512_madd52lo_epu64(X[i], A[i], B);
        std::uint64_t x0 =
            static_cast<std::uint64_t>(X[0][0]) + static_cast<std::uint64_t>(Y[0][0]) + pending;
        for (int i = 0; i < NR; ++i)
            X[i] = _mm512_madd52hi_epu64(X[i], Aup[i], B);
        std::uint64_t u = (x0 * mPrime) & MASK52;
        __m512i U = _mm512_set1_epi64(static_cast<long long>(u));
        for (int i = 0; i < NR; ++i)
            X[i] = _mm512_madd52lo_epu64(X[i], M[i], U);
        for (int i = 0; i < NR; ++i)
            Y[i] = _mm512_madd52hi_epu64(Y[i], Mup[i], U);
        // Digit 0 is now a multiple of 2^52; only its carry moves on.
        pending = (x0 + ((m0 * u) & MASK52)) >> 52;
        shiftDown<NR>(X);
        shiftDown<NR>(Y);
    }
    alignas(64) std::uint64_t t[8 * NR];
    for (int i = 0; i < NR; ++i)
        _mm512_store_si512(reinterpret_cast<__m512i*>(t + 8 * i), _mm512_add_epi64(X[i], Y[i]));
    std::uint64_t c = pending;
    for (int i = 0; i < 8 * NR; ++i)
    {
        std::uint64_t v = t[i] + c;
        r[i] = v & MASK52;
        c = v >> 52;
    }
}

template <int NR>
IFMA_TARGET void powerN(limb* r, const limb* b, const limb* e, size ne, const limb* m, size n)
{
    const int k = digitsFor(n, m);
    const int lanes = 8 * NR;
    alignas(64) std::uint64_t mDigits[8 * NR];
    toDigits(mDigits, lanes, m, n);
    __m512i M[NR], Mup[NR];
    for (int i = 0; i < NR; ++i)
        M[i] = _mm512_load_si512(reinterpret_cast<const __m512i*>(mDigits + 8 * i));
    shiftUp<NR>(Mup, M);
    const std::uint64_t m0 = mDigits[0];
    const std::uint64_t mPrime = inverse_neg(m[0]) & MASK52;

    // R^2 mod m for R = 2^(52 k).
    size bigLimbs = (static_cast<size>(104) * k) / 64 + 1;
    std::vector<std::uint64_t> big(bigLimbs, 0), scratch(divrem_scratch(bigLimbs, n)), rr(n);
    big[(static_cast<size>(104) * k) / 64] = static_cast<std::uint64_t>(1) << ((104 * k) % 64);
    divrem(nullptr, reinterpret_cast<limb*>(rr.data()), reinterpret_cast<const limb*>(big.data()), bigLimbs,
           m, n, reinterpret_cast<limb*>(scratch.data()));

    const size bits = ne * 64 - clz(e[ne - 1]);
    const unsigned w = bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : 1;
    const size count = static_cast<size>(1) << (w - 1);
    // Table of odd powers, then the accumulator, a square and a scratch number.
    std::vector<std::uint64_t> store((count + 4) * lanes, 0);
    std::uint64_t* tab = store.data();
    std::uint64_t* acc = tab + count * lanes;
    std::uint64_t* sq = acc + lanes;
    std::uint64_t* tmp = sq + lanes;
    std::uint64_t* one = tmp + lanes;

    toDigits(tmp, lanes, reinterpret_cast<const limb*>(rr.data()), n);
    toDigits(acc, lanes, b, n);
    amm<NR>(tab, acc, tmp, M, Mup, m0, mPrime, k); // b R
    if (count > 1)
    {
        amm<NR>(sq, tab, tab, M, Mup, m0, mPrime, k);
        for (size i = 1; i < count; ++i)
            amm<NR>(tab + i * lanes, tab + (i - 1) * lanes, sq, M, Mup, m0, mPrime, k);
    }

    auto bitAt = [e](size j) { return static_cast<unsigned>((e[j / 64] >> (j % 64)) & 1); };
    bool started = false;
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(bits) - 1;
    while (i >= 0)
    {
        if (!bitAt(static_cast<size>(i)))
        {
            if (started)
            {
                amm<NR>(tmp, acc, acc, M, Mup, m0, mPrime, k);
                std::swap(acc, tmp);
            }
            --i;
            continue;
        }
        std::ptrdiff_t l = i - static_cast<std::ptrdiff_t>(w) + 1;
        if (l < 0)
            l = 0;
        while (!bitAt(static_cast<size>(l)))
            ++l;
        size val = 0;
        for (std::ptrdiff_t j = i; j >= l; --j)
            val = (val << 1) | bitAt(static_cast<size>(j));
        const std::uint64_t* entry = tab + ((val - 1) / 2) * lanes;
        if (started)
        {
            for (std::ptrdiff_t s = 0; s <= i - l; ++s)
            {
                amm<NR>(tmp, acc, acc, M, Mup, m0, mPrime, k);
                std::swap(acc, tmp);
            }
            amm<NR>(tmp, acc, entry, M, Mup, m0, mPrime, k);
            std::swap(acc, tmp);
        }
        else
        {
            for (int d = 0; d < lanes; ++d)
                acc[d] = entry[d];
            started = true;
        }
        i = l - 1;
    }
    // Out of the Montgomery form; the result is at most m.
    for (int d = 0; d < lanes; ++d)
        one[d] = 0;
    one[0] = 1;
    amm<NR>(tmp, acc, one, M, Mup, m0, mPrime, k);
    fromDigits(r, n, tmp, k);
    if (cmp(r, m, n) >= 0)
        sub_n(r, r, m, n);
    CMemoryWipe::wipe(store.data(), store.size() * sizeof(std::uint64_t));
}

#endif

} // namespace

bool IfmaMontgomery::isAvailable(size n)
{
#if ALGOS_IFMA
    static const bool cpu = cpuHasIfma();
    if (!cpu || !g_enabled.load(std::memory_order_relaxed) || !CCpuFeatures::isAccelerationEnabled())
        return false;
    return n >= MIN_LIMBS && n <= MAX_LIMBS;
#else
    (void)n;
    return false;
#endif
}

void IfmaMontgomery::setEnabled(bool enabled)
{
    g_enabled.store(enabled, std::memory_order_relaxed);
}

void IfmaMontgomery::power(limb* r, const limb* b, const limb* e, size ne, const limb* m, size n)
{
#if ALGOS_IFMA
    switch (registersFor(digitsFor(n, m)))
    {
    case 1:
        powerN<1>(r, b, e, ne, m, n);
        return;
    case 2:
        powerN<2>(r, b, e, ne, m, n);
        return;
    case 3:
        powerN<3>(r, b, e, ne, m, n);
        return;
    case 4:
        powerN<4>(r, b, e, ne, m, n);
        return;
    case 5:
        powerN<5>(r, b, e, ne, m, n);
        return;
    case 6:
        powerN<6>(r, b, e, ne, m, n);
        return;
    case 7:
        powerN<7>(r, b, e, ne, m, n);
        return;
    case 8:
        powerN<8>(r, b, e, ne, m, n);
        return;
    case 9:
        powerN<9>(r, b, e, ne, m, n);
        return;
    case 10:
        powerN<10>(r, b, e, ne, m, n);
        return;
    default:
        break;
    }
#endif
    (void)r;
    (void)b;
    (void)e;
    (void)ne;
    (void)m;
    (void)n;
}

} // namespace Algos
