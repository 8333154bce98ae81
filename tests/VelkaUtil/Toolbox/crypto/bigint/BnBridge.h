#ifndef TESTS_BIGINT_BNBRIDGE_H
#define TESTS_BIGINT_BNBRIDGE_H

// Conversions between Algos::BigInteger and libcrypto's BIGNUM, the
// reference the big-integer tests compare against, plus deterministic
// random sources for the draws.

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <openssl/bn.h>

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/bigint/BigInteger.h"
#include "Toolbox/crypto/random/Random.h"

namespace bnbridge
{

struct BnFree
{
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree
{
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
typedef std::unique_ptr<BIGNUM, BnFree> Bn;
typedef std::unique_ptr<BN_CTX, CtxFree> BnCtx;

inline Bn newBn()
{
    return Bn(BN_new());
}

inline Bn toBn(const Algos::BigInteger& x)
{
    Algos::ByteArray bytes = x.GetBytes();
    Bn r(BN_bin2bn(bytes.getData(), static_cast<int>(bytes.getLength()), nullptr));
    if (x.IsNegative())
        BN_set_negative(r.get(), 1);
    return r;
}

inline Algos::BigInteger fromBn(const BIGNUM* b)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(b)) + 1);
    int n = BN_bn2bin(b, bytes.data());
    Algos::BigInteger r(bytes.data(), static_cast<unsigned>(n));
    if (BN_is_negative(b))
        r.Negate();
    return r;
}

inline std::string hex(const Algos::BigInteger& x)
{
    Bn b = toBn(x);
    char* s = BN_bn2hex(b.get());
    std::string r(s);
    OPENSSL_free(s);
    return r;
}

inline std::string hex(const BIGNUM* b)
{
    char* s = BN_bn2hex(b);
    std::string r(s);
    OPENSSL_free(s);
    return r;
}

inline Algos::BigInteger fromHex(const char* text)
{
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, text);
    Algos::BigInteger r = fromBn(b);
    BN_free(b);
    return r;
}

// Operand shapes the kernels find hardest: carries through all-ones runs,
// single bits, sparse words and zero.
inline Algos::BigInteger drawOperand(std::mt19937_64& gen, unsigned maxWords)
{
    unsigned words = 1 + static_cast<unsigned>(gen() % maxWords);
    std::vector<unsigned char> bytes(words * 4);
    switch (gen() % 8)
    {
    case 0: // all ones
        for (auto& b : bytes)
            b = 0xFF;
        break;
    case 1:
    { // a power of two
        Algos::BigInteger p = Algos::BigInteger::Power2(static_cast<unsigned>(gen() % (32 * words)));
        return p;
    }
    case 2: // zero
        return Algos::BigInteger();
    case 3: // one word
        return Algos::BigInteger(static_cast<unsigned>(gen()));
    case 4: // sparse words
        for (size_t i = 0; i < bytes.size(); i += 4)
            if (gen() % 3 == 0)
                for (size_t j = 0; j < 4; ++j)
                    bytes[i + j] = static_cast<unsigned char>(gen());
        break;
    case 5:
    { // a power of two minus one, or plus one
        Algos::BigInteger p = Algos::BigInteger::Power2(static_cast<unsigned>(gen() % (32 * words)));
        if (gen() % 2)
            --p;
        else
            ++p;
        return p;
    }
    default:
        for (auto& b : bytes)
            b = static_cast<unsigned char>(gen());
    }
    return Algos::BigInteger(bytes.data(), static_cast<unsigned>(bytes.size()));
}

inline Algos::BigInteger withRandomSign(std::mt19937_64& gen, Algos::BigInteger x)
{
    if (gen() % 2)
        x.Negate();
    return x;
}

// Bytes from a seeded generator; counts what it hands out.
class SeededRandom : public Algos::Random
{
public:
    explicit SeededRandom(std::uint64_t seed) : m_gen(seed), m_count(0) {}
    unsigned char getByte() override
    {
        ++m_count;
        return static_cast<unsigned char>(m_gen());
    }
    unsigned long getCount() const { return m_count; }

private:
    std::mt19937_64 m_gen;
    unsigned long m_count;
};

// Hands out a fixed script of bytes, then zeros; counts what it hands out.
class ScriptedRandom : public Algos::Random
{
public:
    explicit ScriptedRandom(std::vector<unsigned char> bytes)
        : m_bytes(bytes.begin(), bytes.end()), m_count(0)
    {
    }
    unsigned char getByte() override
    {
        ++m_count;
        if (m_bytes.empty())
            return 0;
        unsigned char b = m_bytes.front();
        m_bytes.pop_front();
        return b;
    }
    unsigned long getCount() const { return m_count; }

private:
    std::deque<unsigned char> m_bytes;
    unsigned long m_count;
};

} // namespace bnbridge

namespace Algos
{
// Failure messages show big integers in hexadecimal.
inline void PrintTo(const BigInteger& x, std::ostream* os)
{
    *os << bnbridge::hex(x);
}
} // namespace Algos

#endif
