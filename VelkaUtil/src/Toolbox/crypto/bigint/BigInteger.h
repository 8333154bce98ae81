#ifndef ALGOS_BIGINTEGER_H
#define ALGOS_BIGINTEGER_H

#include <cstdint>

#include "Toolbox/crypto/bigint/WordMath.h"

namespace Algos
{

class ByteArray;
class Random;

// Signed multi-precision integer in sign-and-magnitude form over 32-bit
// words. Allocated word counts are always RoundupSize values (2, 4, 8, ...),
// words above the significant ones are zero, and zero is never negative.
// A zero divisor or modulus, and a random range with max below min, throw
// CInvalidDataValue.
class BigInteger
{
public:
    typedef math::word word;

    // Selector of the typed random draw.
    enum RandomNumberType
    {
        ANY = 0,
        PRIME = 1
    };

    BigInteger();
    BigInteger(unsigned int value);
    BigInteger(unsigned int value, unsigned int words);
    BigInteger(const unsigned char* bytes, unsigned int count);
    BigInteger(const ByteArray& bytes);
    BigInteger(Random& source, const BigInteger& min, const BigInteger& max);
    // Text in base 10, or 2, 8, 16 by a last character B, O, H or a leading 0x.
    explicit BigInteger(const char* text);
    BigInteger(const BigInteger& other);
    ~BigInteger();

    BigInteger& operator=(const BigInteger& other);
    void swap(BigInteger& other);

    static BigInteger Power2(unsigned int e);

    // Minimal big-endian magnitude; zero gives an empty array.
    ByteArray GetBytes() const;
    void GetBytes(ByteArray& out) const;
    // Content of a DER INTEGER of the magnitude (00 in front of a high bit).
    ByteArray GetSignedValue() const;

    long ConvertToLong() const;
    bool IsConvertableToLong() const;

    unsigned int WordCount() const;
    unsigned int ByteCount() const;
    unsigned int BitCount() const;
    unsigned int getAllocatedWords() const { return static_cast<unsigned int>(m_size); }
    const word* getWords() const { return m_words; }

    int GetBit(unsigned int n) const;
    unsigned char GetByte(unsigned int n) const;
    unsigned int GetBits(unsigned int i, unsigned int n) const;
    void SetBit(unsigned int n, bool value = true);
    void SetByte(unsigned int n, unsigned char value);

    int Compare(const BigInteger& other) const;
    int PositiveCompare(const BigInteger& other) const;
    bool operator!() const;
    bool IsSquare() const;
    bool IsUnit() const;
    bool IsNegative() const { return m_sign != 0; }
    bool IsOdd() const { return (m_words[0] & 1) != 0; }
    bool IsEven() const { return (m_words[0] & 1) == 0; }

    BigInteger Plus(const BigInteger& other) const;
    BigInteger Minus(const BigInteger& other) const;
    BigInteger& operator+=(const BigInteger& other);
    BigInteger& operator-=(const BigInteger& other);
    BigInteger operator-() const;
    BigInteger& operator++();
    BigInteger& operator--();

    BigInteger Times(const BigInteger& other) const;
    BigInteger Times(unsigned int other) const;
    BigInteger& operator*=(const BigInteger& other);

    BigInteger& operator<<=(unsigned int n);
    BigInteger& operator>>=(unsigned int n);
    BigInteger operator<<(unsigned int n) const;
    BigInteger operator>>(unsigned int n) const;

    // a = q d + r with 0 <= r < |d|.
    static void Divide(BigInteger& r, BigInteger& q, const BigInteger& a, const BigInteger& d);
    // By one word; a power-of-two d shifts the magnitude (see DividedBy).
    static void Divide(word& r, BigInteger& q, const BigInteger& a, word d);
    static void DivideByPowerOf2(BigInteger& r, BigInteger& q, const BigInteger& a, unsigned int n);
    BigInteger DividedBy(const BigInteger& d) const;
    BigInteger DividedBy(unsigned int d) const;
    BigInteger Modulo(const BigInteger& d) const;
    word Modulo(unsigned int d) const;

    BigInteger SquareRoot() const;
    static BigInteger a_exp_b_mod_c(const BigInteger& x, const BigInteger& e, const BigInteger& m);
    static BigInteger a_times_b_mod_c(const BigInteger& a, const BigInteger& b, const BigInteger& c);
    BigInteger InverseMod(const BigInteger& m) const;
    word InverseMod(unsigned int m) const;
    static BigInteger Gcd(const BigInteger& a, const BigInteger& b);

    void Negate();
    BigInteger AbsoluteValue() const;
    BigInteger MultiplicativeInverse() const;
    static void Multiply(BigInteger& product, const BigInteger& a, const BigInteger& b);

    // Uniform in [0, 2^nbits); the sign is left as it is.
    void Randomize(Random& source, unsigned int nbits);
    // Uniform in [min, max].
    void Randomize(Random& source, const BigInteger& min, const BigInteger& max);
    // Typed draw: any value (or a prime) in [min, max] congruent to equiv
    // modulo mod; false when there is none.
    bool Randomize(Random& source, const BigInteger& min, const BigInteger& max, RandomNumberType type,
                   const BigInteger& equiv, const BigInteger& mod);
    static BigInteger getRandom(Random& source, unsigned int nbits);
    bool IsProbablePrime(Random& source, unsigned int n) const;

    static void PositiveAdd(BigInteger& sum, const BigInteger& a, const BigInteger& b);
    static void PositiveSubtract(BigInteger& diff, const BigInteger& a, const BigInteger& b);
    static void PositiveMultiply(BigInteger& product, const BigInteger& a, const BigInteger& b);
    static void PositiveDivide(BigInteger& r, BigInteger& q, const BigInteger& a, const BigInteger& b);

private:
    struct Sized
    {
    };
    BigInteger(Sized, unsigned int words);

    // The product of the magnitudes, sized as the rules say.
    static BigInteger multiplied(const BigInteger& a, const BigInteger& b);
    static word* allocate(unsigned int words);
    static void release(word* words, unsigned int count);
    // Replaces the array by a zeroed one of the given size.
    void reset(unsigned int words);
    // Grows the array to at least the given size, keeping the value.
    void grow(unsigned int words);
    void makeZero();

    word* m_words;
    std::uint64_t m_size;
    std::int32_t m_sign;
};

inline bool operator==(const BigInteger& a, const BigInteger& b)
{
    return a.Compare(b) == 0;
}
inline bool operator!=(const BigInteger& a, const BigInteger& b)
{
    return a.Compare(b) != 0;
}
inline bool operator<(const BigInteger& a, const BigInteger& b)
{
    return a.Compare(b) < 0;
}
inline bool operator>(const BigInteger& a, const BigInteger& b)
{
    return a.Compare(b) > 0;
}
inline bool operator<=(const BigInteger& a, const BigInteger& b)
{
    return a.Compare(b) <= 0;
}
inline bool operator>=(const BigInteger& a, const BigInteger& b)
{
    return a.Compare(b) >= 0;
}
inline BigInteger operator+(const BigInteger& a, const BigInteger& b)
{
    return a.Plus(b);
}
inline BigInteger operator-(const BigInteger& a, const BigInteger& b)
{
    return a.Minus(b);
}
inline BigInteger operator*(const BigInteger& a, const BigInteger& b)
{
    return a.Times(b);
}
inline BigInteger operator/(const BigInteger& a, const BigInteger& b)
{
    return a.DividedBy(b);
}
inline BigInteger operator%(const BigInteger& a, const BigInteger& b)
{
    return a.Modulo(b);
}

extern const BigInteger Zero;
extern const BigInteger One;
extern const BigInteger Two;

} // namespace Algos

#endif
