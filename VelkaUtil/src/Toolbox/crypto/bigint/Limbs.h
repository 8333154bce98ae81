#ifndef ALGOS_LIMBS_H
#define ALGOS_LIMBS_H

// 64-bit limb engine under the 32-bit word kernels. Word arrays of even
// length are, on a little-endian machine, the same bytes as limb arrays of
// half the length, so the kernels hand their arrays straight to these
// routines. The limb type may alias the 32-bit words and needs only their
// alignment.

#include <cstddef>
#include <cstdint>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word kernels view 32-bit word pairs as 64-bit limbs (little-endian only)"
#endif

namespace Algos
{
namespace limbs
{

typedef std::uint64_t __attribute__((__may_alias__, __aligned__(4))) limb;
typedef unsigned __int128 dlimb;
typedef std::size_t size;

// Below these sizes the schoolbook loops beat the Karatsuba split.
const size MUL_KARATSUBA_THRESHOLD = 40;
const size SQR_KARATSUBA_THRESHOLD = 64;

inline limb* view(std::uint32_t* w)
{
    return reinterpret_cast<limb*>(w);
}
inline const limb* view(const std::uint32_t* w)
{
    return reinterpret_cast<const limb*>(w);
}

inline unsigned clz(std::uint64_t v)
{
    return v ? static_cast<unsigned>(__builtin_clzll(v)) : 64u;
}
inline unsigned ctz(std::uint64_t v)
{
    return v ? static_cast<unsigned>(__builtin_ctzll(v)) : 64u;
}

// Significant limbs of a (0 for zero).
inline size normalized(const limb* a, size n)
{
    while (n && a[n - 1] == 0)
        --n;
    return n;
}

inline void zero(limb* r, size n)
{
    for (size i = 0; i < n; ++i)
        r[i] = 0;
}
inline void copy(limb* r, const limb* a, size n)
{
    for (size i = 0; i < n; ++i)
        r[i] = a[i];
}
inline bool isZero(const limb* a, size n)
{
    for (size i = 0; i < n; ++i)
        if (a[i])
            return false;
    return true;
}

int cmp(const limb* a, const limb* b, size n);
// Compares numbers of different lengths (leading zeros allowed).
int cmp2(const limb* a, size na, const limb* b, size nb);

std::uint64_t add_n(limb* r, const limb* a, const limb* b, size n);
std::uint64_t sub_n(limb* r, const limb* a, const limb* b, size n);
// r = a + b where a has n limbs and b is one limb; returns the carry.
std::uint64_t add_1(limb* r, const limb* a, size n, std::uint64_t b);
std::uint64_t sub_1(limb* r, const limb* a, size n, std::uint64_t b);
// r[0..na) = a + b with nb <= na; returns the carry.
std::uint64_t add(limb* r, const limb* a, size na, const limb* b, size nb);
std::uint64_t sub(limb* r, const limb* a, size na, const limb* b, size nb);

std::uint64_t lshift(limb* r, const limb* a, size n, unsigned bits); // 0 < bits < 64, returns bits out
std::uint64_t rshift(limb* r, const limb* a, size n,
                     unsigned bits); // 0 < bits < 64, returns bits out (high end)

std::uint64_t mul_1(limb* r, const limb* a, size n, std::uint64_t b);
std::uint64_t addmul_1(limb* r, const limb* a, size n, std::uint64_t b);
std::uint64_t submul_1(limb* r, const limb* a, size n, std::uint64_t b);

// r[0..na+nb) = a * b. r must not overlap a or b.
void mul_basecase(limb* r, const limb* a, size na, const limb* b, size nb);
void sqr_basecase(limb* r, const limb* a, size n);

// Scratch limbs mul and sqr need.
size mul_scratch(size na, size nb);
size sqr_scratch(size n);

// r[0..na+nb) = a * b, any sizes (na, nb >= 1). scratch: mul_scratch(na, nb) limbs.
void mul(limb* r, const limb* a, size na, const limb* b, size nb, limb* scratch);
void sqr(limb* r, const limb* a, size n, limb* scratch);

// Quotient of the two-limb (hi, lo) by d, hi < d.
inline std::uint64_t udiv_qrnnd(std::uint64_t& rem, std::uint64_t hi, std::uint64_t lo, std::uint64_t d)
{
#if defined(__x86_64__)
    std::uint64_t q, r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    rem = r;
    return q;
#else
    dlimb n = (static_cast<dlimb>(hi) << 64) | lo;
    rem = static_cast<std::uint64_t>(n % d);
    return static_cast<std::uint64_t>(n / d);
#endif
}

// q[0..n) = a / d, returns a mod d (d != 0). q may equal a; q may be null.
std::uint64_t divrem_1(limb* q, const limb* a, size n, std::uint64_t d);
std::uint64_t mod_1(const limb* a, size n, std::uint64_t d);

// Scratch limbs divrem needs.
inline size divrem_scratch(size na, size nd)
{
    return na + nd + 2;
}

// q[0..na-nd+1) = a / d, r[0..nd) = a mod d. d[nd-1] != 0, na >= nd.
// q or r may be null when not wanted. No overlap between outputs and inputs.
void divrem(limb* q, limb* r, const limb* a, size na, const limb* d, size nd, limb* scratch);

// -m^-1 mod 2^64 for odd m.
std::uint64_t inverse_neg(std::uint64_t m);

} // namespace limbs
} // namespace Algos

#endif
