// Big integers: Algos against OpenSSL BN on the same operands. The prime
// search is timed per prime over many draws, as its cost varies widely.
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/random/StackRandom.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>

#include <random>
#include <vector>

namespace
{

// The fixed seed makes the bytes the same on every run, so timings of both libraries and of
// separate runs are comparable.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(gen());
    return v;
}

// 2048-bit operands with the top bit set; the modulus is odd.
struct Operands
{
    std::vector<unsigned char> a, b, m;
    Operands() : a(randomBytes(256, 1)), b(randomBytes(256, 2)), m(randomBytes(256, 3))
    {
        // The first byte is the most significant one, so this makes each operand exactly 2048 bits
        // long. The last byte is the lowest; setting its bit 0 makes m odd, which Montgomery
        // reduction needs.
        a[0] |= 0x80;
        b[0] |= 0x80;
        m[0] |= 0x80;
        m[255] |= 1;
    }
};

// The caller owns the result and must release it with BN_free.
BIGNUM* bn(const std::vector<unsigned char>& v)
{
    return BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
}

void mulAlgos(benchmark::State& state)
{
    Operands o;
    Algos::BigInteger a(o.a.data(), 256), b(o.b.data(), 256);
    for (auto _ : state)
    {
        // The product is a new object in each iteration, so its construction is part of the
        // measured time, while the OpenSSL run reuses r.
        Algos::BigInteger p = a.Times(b);
        benchmark::DoNotOptimize(p.getWords());
    }
}

void mulOpenssl(benchmark::State& state)
{
    Operands o;
    BIGNUM *a = bn(o.a), *b = bn(o.b), *r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state)
    {
        BN_mul(r, a, b, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    BN_free(a);
    BN_free(b);
    BN_free(r);
}

void modexpAlgos(benchmark::State& state)
{
    Operands o;
    Algos::BigInteger x(o.a.data(), 256), e(o.b.data(), 256), m(o.m.data(), 256);
    // a and m both have their top bit set, so a may exceed m. Reducing it once before the loop
    // keeps that division out of the timing.
    x = x.Modulo(m);
    for (auto _ : state)
    {
        Algos::BigInteger r = Algos::BigInteger::a_exp_b_mod_c(x, e, m);
        benchmark::DoNotOptimize(r.getWords());
    }
}

void modexpOpenssl(benchmark::State& state)
{
    Operands o;
    BIGNUM *x = bn(o.a), *e = bn(o.b), *m = bn(o.m), *r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    // The same reduction as in modexpAlgos, so both libraries raise the same base.
    BN_mod(x, x, m, ctx);
    for (auto _ : state)
    {
        BN_mod_exp(r, x, e, m, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    BN_free(x);
    BN_free(e);
    BN_free(m);
    BN_free(r);
}

// The range RSA key generation draws its 1024-bit primes from.
void primeAlgos(benchmark::State& state)
{
    Algos::StackRandom rng;
    rng.mix();
    // The lower bound is 1.5 * 2^1023, which sets the top two bits. Two such primes multiply to at
    // least 2.25 * 2^2046, which is above 2^2047, so their product always has the full 2048 bits.
    Algos::BigInteger min = Algos::BigInteger::Power2(1023).Plus(Algos::BigInteger::Power2(1022));
    Algos::BigInteger max = Algos::BigInteger::Power2(1024).Minus(Algos::One);
    for (auto _ : state)
    {
        Algos::BigInteger p;
        bool ok = p.Randomize(rng, min, max, Algos::BigInteger::PRIME, Algos::Zero, Algos::One);
        benchmark::DoNotOptimize(ok);
    }
}

void primeOpenssl(benchmark::State& state)
{
    BIGNUM* p = BN_new();
    for (auto _ : state)
    {
        // The 0 asks for an ordinary prime, not a safe one, and the null arguments add no
        // congruence condition and no callback.
        int ok = BN_generate_prime_ex(p, 1024, 0, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(ok);
    }
    BN_free(p);
}

} // namespace

BENCHMARK(mulAlgos)->Name("bigint_mul_2048/algos");
BENCHMARK(mulOpenssl)->Name("bigint_mul_2048/openssl");
BENCHMARK(modexpAlgos)->Name("bigint_modexp_2048/algos")->Unit(benchmark::kMillisecond);
BENCHMARK(modexpOpenssl)->Name("bigint_modexp_2048/openssl")->Unit(benchmark::kMillisecond);
// At least ten seconds of running averages the search over many primes.
BENCHMARK(primeAlgos)->Name("prime_1024/algos")->Unit(benchmark::kMillisecond)->MinTime(10.0);
BENCHMARK(primeOpenssl)->Name("prime_1024/openssl")->Unit(benchmark::kMillisecond)->MinTime(10.0);
