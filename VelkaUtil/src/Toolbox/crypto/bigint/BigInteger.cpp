/*
 * Implements signed big integers as a magnitude of 32-bit words, least significant first, plus a
 * sign flag. Sums and shifts run on the words; multiplication, division and odd-modulus powers
 * view the same buffers as limbs of two words, so a buffer must hold an even count of words. Two
 * rules tie the methods together: words above the value are zero, so WordCount can find its
 * length, and zero has sign 0, so Compare can rely on the flag. Results are often built in a
 * temporary and swapped in, which lets an output also be an input.
 */
#include "Toolbox/crypto/bigint/BigInteger.h"

#include <vector>

#include "Toolbox/crypto/ByteArray.h"
#include "Toolbox/crypto/CMemoryWipe.h"
#include "Toolbox/crypto/bigint/IfmaMontgomery.h"
#include "Toolbox/crypto/bigint/LimbBuffer.h"
#include "Toolbox/crypto/bigint/LimbConvert.h"
#include "Toolbox/crypto/bigint/Limbs.h"
#include "Toolbox/crypto/bigint/MontgomeryContext.h"
#include "Toolbox/crypto/bigint/NumberTheory.h"
#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/random/Random.h"

namespace Algos
{

using math::dword;
using math::RoundupSize;
using math::word;

const BigInteger Zero;
const BigInteger One(1u);
const BigInteger Two(2u);

namespace
{

// Rounds up to an even word count, since one limb spans two words: 3 gives 4, and 4 stays 4.
inline unsigned evenRound(unsigned n)
{
    return (n + 1) & ~1u;
}

inline limbs::limb* lv(word* w)
{
    return limbs::view(w);
}
inline const limbs::limb* lv(const word* w)
{
    return limbs::view(w);
}

bool isPowerOfTwo(word d)
{
    // d & (d - 1) clears the lowest set bit, so a single-bit value leaves 0: 8 & 7 is 0, but 6 & 5
    // is 4. Zero needs its own test because it would pass the second one.
    return d && (d & (d - 1)) == 0;
}

void requireNonZero(const BigInteger& d)
{
    if (!d)
        throw CInvalidDataValue();
}

} // namespace

// ---------------------------------------------------------------------------
// Storage

word* BigInteger::allocate(unsigned int words)
{
    // The trailing parentheses zero the words. The constructors count on this, as they store just
    // the words they need.
    return new word[words]();
}

void BigInteger::release(word* words, unsigned int count)
{
    if (!words)
        return;
    // The words may hold key material, so they are overwritten before the memory is freed. count
    // has to be the allocated size, not the words in use.
    CMemoryWipe::wipe(words, count * sizeof(word));
    delete[] words;
}

BigInteger::BigInteger(Sized, unsigned int words)
    : m_words(allocate(RoundupSize(words))), m_size(RoundupSize(words)), m_sign(0)
{
}

// Replaces the buffer with a zeroed one and drops the old value, but leaves m_sign as it was, so
// the caller has to see to the sign.
void BigInteger::reset(unsigned int words)
{
    words = RoundupSize(words);
    // Allocating before releasing keeps the object intact if new throws.
    word* fresh = allocate(words);
    release(m_words, static_cast<unsigned>(m_size));
    m_words = fresh;
    m_size = words;
}

// Enlarges the buffer while keeping the value; the added upper words are zero. It does not shrink,
// and when it enlarges it replaces m_words, so a raw pointer taken earlier is no longer valid.
void BigInteger::grow(unsigned int words)
{
    if (words <= m_size)
        return;
    words = RoundupSize(words);
    word* fresh = allocate(words);
    for (unsigned i = 0; i < m_size; ++i)
        fresh[i] = m_words[i];
    release(m_words, static_cast<unsigned>(m_size));
    m_words = fresh;
    m_size = words;
}

void BigInteger::makeZero()
{
    for (unsigned i = 0; i < m_size; ++i)
        m_words[i] = 0;
    m_sign = 0;
}

// ---------------------------------------------------------------------------
// Construction and conversion

BigInteger::BigInteger() : m_words(allocate(2)), m_size(2), m_sign(0) {}

BigInteger::BigInteger(unsigned int value) : m_words(allocate(2)), m_size(2), m_sign(0)
{
    m_words[0] = value;
}

BigInteger::BigInteger(unsigned int value, unsigned int words)
    : m_words(allocate(RoundupSize(words))), m_size(RoundupSize(words)), m_sign(0)
{
    m_words[0] = value;
}

// Reads big-endian bytes as a non-negative number. Five bytes need (5 + 3) / 4 = 2 words; a null
// pointer or a zero count leaves the value 0.
BigInteger::BigInteger(const unsigned char* bytes, unsigned int count)
    : m_words(nullptr), m_size(RoundupSize((count + 3) / 4)), m_sign(0)
{
    m_words = allocate(static_cast<unsigned>(m_size));
    if (bytes && count)
        math::Decode(m_words, static_cast<unsigned>(m_size), bytes, count);
}

BigInteger::BigInteger(const ByteArray& bytes)
    : BigInteger(bytes.getData(), static_cast<unsigned int>(bytes.getLength()))
{
}

BigInteger::BigInteger(Random& source, const BigInteger& min, const BigInteger& max) : BigInteger()
{
    Randomize(source, min, max);
}

// Parses text in base 10 unless a suffix (b, o, h) or a 0x prefix picks another base. Characters
// that are not digits of the base are skipped, so separators do no harm, and null or empty text
// gives 0.
BigInteger::BigInteger(const char* text) : BigInteger()
{
    if (!text)
        return;
    unsigned len = 0;
    while (text[len])
        ++len;
    if (!len)
        return;
    word base = 10;
    char last = text[len - 1];
    if (last == 'B' || last == 'b')
        base = 2;
    else if (last == 'O' || last == 'o')
        base = 8;
    else if (last == 'H' || last == 'h')
        base = 16;
    unsigned i = 0;
    bool negative = false;
    if (text[0] == '-')
    {
        negative = true;
        i = 1;
    }
    // The prefix is tested after the suffix and overrides it: in "0x1B" the last letter first
    // picks base 2, then 0x sets 16 and the B counts as 11, giving 27.
    if (text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
    {
        base = 16;
        i += 2;
    }
    for (; i < len; ++i)
    {
        char c = text[i];
        word d;
        if (c >= '0' && c <= '9')
            d = static_cast<word>(c - '0');
        else if (c >= 'A' && c <= 'F')
            d = static_cast<word>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            d = static_cast<word>(c - 'a' + 10);
        else
            continue;
        // Drops digits the base does not have. This also skips a suffix that looks like a hex
        // digit: the b of "101b" is 11, not below 2, so the result is 5.
        if (d >= base)
            continue;
        BigInteger next = Times(base);
        next += BigInteger(d);
        swap(next);
    }
    // The sign waits until the end, because adding a digit to a negative value would shrink its
    // magnitude.
    if (negative)
        Negate();
}

// Sizes the copy by the words in use rather than by the source's buffer, so spare upper words are
// not carried along.
BigInteger::BigInteger(const BigInteger& other)
    : m_words(nullptr), m_size(RoundupSize(other.WordCount())), m_sign(other.m_sign)
{
    m_words = allocate(static_cast<unsigned>(m_size));
    unsigned n = other.WordCount();
    for (unsigned i = 0; i < n; ++i)
        m_words[i] = other.m_words[i];
}

BigInteger::~BigInteger()
{
    release(m_words, static_cast<unsigned>(m_size));
}

BigInteger& BigInteger::operator=(const BigInteger& other)
{
    if (this == &other)
        return *this;
    unsigned n = other.WordCount();
    unsigned size = RoundupSize(n);
    // A buffer of equal size is reused but has to be zeroed, since the loop below writes just the
    // n words in use.
    if (size != m_size)
        reset(size);
    else
        makeZero();
    for (unsigned i = 0; i < n; ++i)
        m_words[i] = other.m_words[i];
    m_sign = other.m_sign;
    return *this;
}

// Exchanges buffers, sizes and signs without allocating, so a method can finish its result in a
// temporary and then commit it cheaply.
void BigInteger::swap(BigInteger& other)
{
    word* w = m_words;
    m_words = other.m_words;
    other.m_words = w;
    std::uint64_t s = m_size;
    m_size = other.m_size;
    other.m_size = s;
    std::int32_t g = m_sign;
    m_sign = other.m_sign;
    other.m_sign = g;
}

BigInteger BigInteger::Power2(unsigned int e)
{
    // Bit e lies in word e / 32: for e = 40 two words are requested and word 1 becomes 1 << 8.
    BigInteger r(Sized(), e / 32 + 1);
    r.m_words[e / 32] = static_cast<word>(1) << (e % 32);
    return r;
}

// Writes the magnitude in big-endian order without leading zero bytes; the sign is not part of the
// output.
ByteArray BigInteger::GetBytes() const
{
    long n = ByteCount();
    ByteArray out(n, 32);
    out.setLength(n);
    math::Encode(out.getData(), static_cast<unsigned>(n), m_words, static_cast<unsigned>(m_size));
    return out;
}

void BigInteger::GetBytes(ByteArray& out) const
{
    long n = ByteCount();
    out.empty();
    out.setSize(n);
    out.setLength(n);
    math::Encode(out.getData(), static_cast<unsigned>(n), m_words, static_cast<unsigned>(m_size));
    out.getData()[n] = 0;
}

ByteArray BigInteger::GetSignedValue() const
{
    long n = ByteCount();
    if (n == 0)
        return ByteArray(64, 32);
    // A set top bit would make the bytes read as negative in two's complement, so a zero byte goes
    // in front: 0x80 becomes 00 80, while 0x7F stays 7F.
    bool pad = GetByte(static_cast<unsigned>(n - 1)) & 0x80;
    long total = n + (pad ? 1 : 0);
    ByteArray out(total, 32);
    out.setLength(total);
    unsigned char* p = out.getData();
    if (pad)
        p[0] = 0;
    math::Encode(p + (pad ? 1 : 0), static_cast<unsigned>(n), m_words, static_cast<unsigned>(m_size));
    return out;
}

// Takes just the lowest word, negated modulo 2^32 when the sign is set, so larger values are cut.
// IsConvertableToLong tells beforehand whether the value fits.
long BigInteger::ConvertToLong() const
{
    std::uint32_t v = m_words[0];
    if (m_sign)
        v = 0u - v;
    return static_cast<long>(static_cast<std::int32_t>(v));
}

// Tests the magnitude alone, so -2147483647 passes and -2147483648 does not.
bool BigInteger::IsConvertableToLong() const
{
    if (WordCount() > 1)
        return false;
    return m_words[0] <= 0x7FFFFFFFu;
}

// Length in words without leading zeros, and 0 for the value zero. It has to look at the content
// because buffers are rounded up and can stay larger than their value after a subtraction or
// shift.
unsigned int BigInteger::WordCount() const
{
    unsigned n = static_cast<unsigned>(m_size);
    while (n && m_words[n - 1] == 0)
        --n;
    return n;
}

unsigned int BigInteger::ByteCount() const
{
    unsigned n = WordCount();
    if (!n)
        return 0;
    // The lower words count in full and just the top one is measured: 0x100000000 uses two words,
    // giving 4 + 1 = 5 bytes.
    return (n - 1) * 4 + math::BytePrecision(m_words[n - 1]);
}

unsigned int BigInteger::BitCount() const
{
    unsigned n = WordCount();
    if (!n)
        return 0;
    return (n - 1) * 32 + math::BitPrecision(m_words[n - 1]);
}

int BigInteger::GetBit(unsigned int n) const
{
    // Bits past the buffer read as 0, so GetBits may run over the top of the number.
    if (n / 32 >= m_size)
        return 0;
    return (m_words[n / 32] >> (n % 32)) & 1;
}

unsigned char BigInteger::GetByte(unsigned int n) const
{
    if (n / 4 >= m_size)
        return 0;
    return static_cast<unsigned char>(m_words[n / 4] >> (8 * (n % 4)));
}

unsigned int BigInteger::GetBits(unsigned int i, unsigned int n) const
{
    unsigned v = 0;
    // More than 32 bits would not fit in v, and shifting by 32 or more is undefined. Bit i of the
    // number becomes bit 0 of the result.
    if (n > 32)
        n = 32;
    for (unsigned j = 0; j < n; ++j)
        v |= static_cast<unsigned>(GetBit(i + j)) << j;
    return v;
}

void BigInteger::SetBit(unsigned int n, bool value)
{
    if (value)
    {
        grow(n / 32 + 1);
        m_words[n / 32] |= static_cast<word>(1) << (n % 32);
    }
    else if (n / 32 < m_size)
    {
        m_words[n / 32] &= ~(static_cast<word>(1) << (n % 32));
        // Clearing the last set bit of a negative number must also drop the sign, or Compare would
        // see a zero that differs from Zero.
        if (WordCount() == 0)
            m_sign = 0;
    }
}

void BigInteger::SetByte(unsigned int n, unsigned char value)
{
    grow(n / 4 + 1);
    unsigned shift = 8 * (n % 4);
    m_words[n / 4] &= ~(static_cast<word>(0xFF) << shift);
    m_words[n / 4] |= static_cast<word>(value) << shift;
    if (WordCount() == 0)
        m_sign = 0;
}

// ---------------------------------------------------------------------------
// Comparison

int BigInteger::PositiveCompare(const BigInteger& other) const
{
    // Compares magnitudes and ignores the signs. The lengths in use come first, as equal values
    // may sit in buffers of different sizes.
    unsigned a = WordCount(), b = other.WordCount();
    if (a != b)
        return a > b ? 1 : -1;
    return math::Compare(m_words, other.m_words, a);
}

int BigInteger::Compare(const BigInteger& other) const
{
    // Differing signs settle the order at once, which works because zero has sign 0. With both
    // negative, the larger magnitude is the smaller number, hence -c: -5 against -3 gives -1.
    if (m_sign != other.m_sign)
        return m_sign ? -1 : 1;
    int c = PositiveCompare(other);
    return m_sign ? -c : c;
}

bool BigInteger::operator!() const
{
    return WordCount() == 0;
}

// A negative number gets root 0, whose square does not match, so the answer is false; 0 itself
// counts as a square.
bool BigInteger::IsSquare() const
{
    BigInteger r = SquareRoot();
    return r.Times(r) == *this;
}

// Ignores the sign, so -1 is a unit too.
bool BigInteger::IsUnit() const
{
    return WordCount() == 1 && m_words[0] == 1;
}

// ---------------------------------------------------------------------------
// Addition and subtraction

void BigInteger::PositiveAdd(BigInteger& sum, const BigInteger& a, const BigInteger& b)
{
    // Adds the magnitudes; sum may be a or b. Both sizes are taken before sum.grow, because
    // growing a sum that is also the shorter operand changes its m_size.
    const BigInteger* longer = a.m_size >= b.m_size ? &a : &b;
    const BigInteger* shorter = longer == &a ? &b : &a;
    unsigned L = static_cast<unsigned>(longer->m_size);
    unsigned S = static_cast<unsigned>(shorter->m_size);
    sum.grow(L);
    word carry = math::Add(sum.m_words, a.m_words, b.m_words, S);
    // Above the shorter operand just the longer one has words, and they are already in place when
    // sum is that operand. Increment then runs the carry through them.
    if (&sum != longer)
        for (unsigned i = S; i < L; ++i)
            sum.m_words[i] = longer->m_words[i];
    carry = math::Increment(sum.m_words + S, L - S, carry);
    // sum may have a larger buffer that still holds an earlier value.
    for (unsigned i = L; i < sum.m_size; ++i)
        sum.m_words[i] = 0;
    // With L = 2, 0xFFFFFFFFFFFFFFFF + 1 leaves two zero words and a carry, which becomes word 2
    // once the buffer has room.
    if (carry)
    {
        if (sum.m_size == L)
            sum.grow(2 * L);
        sum.m_words[L] = 1;
    }
    sum.m_sign = 0;
}

void BigInteger::PositiveSubtract(BigInteger& diff, const BigInteger& a, const BigInteger& b)
{
    // Computes |a| - |b| and leaves the sign of the result in diff, so 3 and 5 give magnitude 2
    // with sign 1. The smaller magnitude is subtracted from the larger, so no borrow can leave the
    // top.
    unsigned aSize = evenRound(a.WordCount());
    unsigned bSize = evenRound(b.WordCount());
    unsigned top = aSize > bSize ? aSize : bSize;
    diff.grow(top);
    if (aSize == bSize)
    {
        int c = math::Compare(a.m_words, b.m_words, aSize);
        if (c == 0)
        {
            diff.makeZero();
            return;
        }
        if (c > 0)
        {
            math::Subtract(diff.m_words, a.m_words, b.m_words, aSize);
            diff.m_sign = 0;
        }
        else
        {
            math::Subtract(diff.m_words, b.m_words, a.m_words, aSize);
            diff.m_sign = 1;
        }
    }
    else
    {
        // Different rounded sizes already settle which magnitude is larger: the bigger one has a
        // nonzero word beyond the other's end.
        const BigInteger& big = aSize > bSize ? a : b;
        const BigInteger& small = aSize > bSize ? b : a;
        unsigned bigSize = aSize > bSize ? aSize : bSize;
        unsigned smallSize = aSize > bSize ? bSize : aSize;
        word borrow = math::Subtract(diff.m_words, big.m_words, small.m_words, smallSize);
        // The borrow from the low part has to run through the upper words of the larger operand,
        // so these are copied first unless diff is that operand.
        if (&diff != &big)
            for (unsigned i = smallSize; i < bigSize; ++i)
                diff.m_words[i] = big.m_words[i];
        math::Decrement(diff.m_words + smallSize, bigSize - smallSize, borrow);
        diff.m_sign = aSize > bSize ? 0 : 1;
    }
    for (unsigned i = top; i < diff.m_size; ++i)
        diff.m_words[i] = 0;
}

BigInteger BigInteger::Plus(const BigInteger& other) const
{
    BigInteger sum(Sized(), static_cast<unsigned>(m_size > other.m_size ? m_size : other.m_size));
    // Equal signs add the magnitudes. Otherwise the negative operand's magnitude is subtracted
    // from the other's and PositiveSubtract supplies the sign: -5 + 3 becomes 3 - 5 = -2.
    if (m_sign == other.m_sign)
    {
        PositiveAdd(sum, *this, other);
        sum.m_sign = m_sign;
    }
    else if (!m_sign)
    {
        PositiveSubtract(sum, *this, other);
    }
    else
    {
        PositiveSubtract(sum, other, *this);
    }
    if (!sum)
        sum.m_sign = 0;
    return sum;
}

BigInteger BigInteger::Minus(const BigInteger& other) const
{
    BigInteger diff(Sized(), static_cast<unsigned>(m_size > other.m_size ? m_size : other.m_size));
    // Here differing signs add: 5 - (-3) gives 8 with the sign of the left operand. Equal signs
    // subtract, so -5 - (-3) becomes 3 - 5 = -2.
    if (m_sign != other.m_sign)
    {
        PositiveAdd(diff, *this, other);
        diff.m_sign = m_sign;
    }
    else if (!m_sign)
    {
        PositiveSubtract(diff, *this, other);
    }
    else
    {
        PositiveSubtract(diff, other, *this);
    }
    if (!diff)
        diff.m_sign = 0;
    return diff;
}

BigInteger& BigInteger::operator+=(const BigInteger& other)
{
    grow(static_cast<unsigned>(other.m_size));
    // Saved first because PositiveAdd sets the sign of its result, which is this object, to 0.
    std::int32_t sign = m_sign;
    if (sign == other.m_sign)
    {
        PositiveAdd(*this, *this, other);
        m_sign = sign;
    }
    else if (!sign)
    {
        PositiveSubtract(*this, *this, other);
    }
    else
    {
        PositiveSubtract(*this, other, *this);
    }
    if (!*this)
        m_sign = 0;
    return *this;
}

// x -= x takes an equal-sign path, where PositiveSubtract finds equal magnitudes and makes the
// value zero.
BigInteger& BigInteger::operator-=(const BigInteger& other)
{
    grow(static_cast<unsigned>(other.m_size));
    std::int32_t sign = m_sign;
    if (sign != other.m_sign)
    {
        PositiveAdd(*this, *this, other);
        m_sign = sign;
    }
    else if (!sign)
    {
        PositiveSubtract(*this, *this, other);
    }
    else
    {
        PositiveSubtract(*this, other, *this);
    }
    if (!*this)
        m_sign = 0;
    return *this;
}

BigInteger BigInteger::operator-() const
{
    BigInteger r(*this);
    r.Negate();
    return r;
}

BigInteger& BigInteger::operator++()
{
    if (!m_sign)
    {
        unsigned old = static_cast<unsigned>(m_size);
        // A carry out of Increment means that the old words all wrapped to 0, so the new magnitude
        // is a single 1 just above the old buffer.
        if (math::Increment(m_words, old, 1))
        {
            grow(2 * old);
            m_words[old] = 1;
        }
    }
    else
    {
        // Counting up from a negative number shrinks its magnitude; -1 becomes 0 and must lose its
        // sign.
        math::Decrement(m_words, static_cast<unsigned>(m_size), 1);
        if (!*this)
            m_sign = 0;
    }
    return *this;
}

BigInteger& BigInteger::operator--()
{
    if (m_sign)
    {
        unsigned old = static_cast<unsigned>(m_size);
        if (math::Increment(m_words, old, 1))
        {
            grow(2 * old);
            m_words[old] = 1;
        }
    }
    else if (!*this)
    {
        // Zero has no magnitude to decrease, so stepping down writes -1 directly.
        m_words[0] = 1;
        m_sign = 1;
    }
    else
    {
        math::Decrement(m_words, static_cast<unsigned>(m_size), 1);
    }
    return *this;
}

void BigInteger::Negate()
{
    if (!*this)
        m_sign = 0;
    else
        m_sign = m_sign ? 0 : 1;
}

BigInteger BigInteger::AbsoluteValue() const
{
    BigInteger r(*this);
    r.m_sign = 0;
    return r;
}

BigInteger BigInteger::MultiplicativeInverse() const
{
    // Among the integers just 1 and -1 have an inverse, and each is its own. Zero stands for
    // "none".
    return IsUnit() ? *this : Zero;
}

// ---------------------------------------------------------------------------
// Multiplication

BigInteger BigInteger::multiplied(const BigInteger& a, const BigInteger& b)
{
    unsigned wa = a.WordCount(), wb = b.WordCount();
    BigInteger result(Sized(), RoundupSize(RoundupSize(wa) + RoundupSize(wb)));
    if (wa && wb)
    {
        // Turns word counts into limb counts: 3 and 2 words are 2 and 1 limbs, and the product
        // takes their sum, 3 limbs or 6 words. A zero operand skips this step, as the result
        // starts out zeroed.
        limbs::size la = (wa + 1) / 2, lb = (wb + 1) / 2;
        // The same object on both sides is a square and has its own routine; equal values in two
        // objects take the general one.
        if (&a == &b)
        {
            LimbBuffer scratch(limbs::sqr_scratch(la) + 1);
            limbs::sqr(lv(result.m_words), lv(a.m_words), la, scratch.get());
        }
        else
        {
            LimbBuffer scratch(limbs::mul_scratch(la, lb) + 1);
            limbs::mul(lv(result.m_words), lv(a.m_words), la, lv(b.m_words), lb, scratch.get());
        }
    }
    return result;
}

void BigInteger::PositiveMultiply(BigInteger& product, const BigInteger& a, const BigInteger& b)
{
    BigInteger result = multiplied(a, b);
    product.swap(result);
}

BigInteger BigInteger::Times(const BigInteger& other) const
{
    BigInteger product = multiplied(*this, other);
    // The sign is set just on a nonzero product, so -5 times 0 is plain 0.
    if (m_sign != other.m_sign && !!product)
        product.m_sign = 1;
    return product;
}

BigInteger BigInteger::Times(unsigned int other) const
{
    return Times(BigInteger(other));
}

BigInteger& BigInteger::operator*=(const BigInteger& other)
{
    BigInteger product = Times(other);
    swap(product);
    return *this;
}

void BigInteger::Multiply(BigInteger& product, const BigInteger& a, const BigInteger& b)
{
    BigInteger p = a.Times(b);
    product.swap(p);
}

// ---------------------------------------------------------------------------
// Shifts

BigInteger& BigInteger::operator<<=(unsigned int n)
{
    unsigned wc = WordCount();
    if (!wc)
        return *this;
    unsigned shiftWords = n / 32, shiftBits = n % 32;
    // Leaves room for the whole-word shift and for bits pushed out of the top word: a shift by 40
    // asks for (40 + 31) / 32 = 2 extra words.
    grow(RoundupSize(wc + (n + 31) / 32));
    if (shiftWords)
    {
        // Runs from the top down because source and target overlap; going upward would overwrite
        // words not yet moved.
        for (unsigned i = wc; i-- > 0;)
            m_words[i + shiftWords] = m_words[i];
        for (unsigned i = 0; i < shiftWords; ++i)
            m_words[i] = 0;
    }
    // Skipped for whole-word shifts, since shifting a 32-bit word by 32 - 0 is undefined. The loop
    // goes downward so that each word still finds its lower neighbour unshifted.
    if (shiftBits)
    {
        unsigned top = wc + shiftWords + 1;
        if (top > m_size)
            top = static_cast<unsigned>(m_size);
        for (unsigned i = top; i-- > shiftWords;)
        {
            word lower = i > shiftWords ? m_words[i - 1] : 0;
            m_words[i] = (m_words[i] << shiftBits) | (lower >> (32 - shiftBits));
        }
    }
    return *this;
}

// Shifts the magnitude, so a negative number rounds toward zero: -5 >> 1 is -2, whereas
// DivideByPowerOf2 with n = 1 gives -3.
BigInteger& BigInteger::operator>>=(unsigned int n)
{
    unsigned wc = WordCount();
    unsigned shiftWords = n / 32, shiftBits = n % 32;
    if (shiftWords >= wc)
    {
        makeZero();
        return *this;
    }
    if (shiftWords)
    {
        for (unsigned i = 0; i + shiftWords < wc; ++i)
            m_words[i] = m_words[i + shiftWords];
        for (unsigned i = wc - shiftWords; i < wc; ++i)
            m_words[i] = 0;
    }
    if (shiftBits)
    {
        unsigned top = wc - shiftWords;
        // Runs upward, the reverse of the left shift, so that the higher neighbour is still
        // unshifted when its low bits are taken.
        for (unsigned i = 0; i < top; ++i)
        {
            word upper = i + 1 < top ? m_words[i + 1] : 0;
            m_words[i] = (m_words[i] >> shiftBits) | (upper << (32 - shiftBits));
        }
    }
    if (!*this)
        m_sign = 0;
    return *this;
}

BigInteger BigInteger::operator<<(unsigned int n) const
{
    BigInteger r(*this);
    r <<= n;
    return r;
}

BigInteger BigInteger::operator>>(unsigned int n) const
{
    BigInteger r(*this);
    r >>= n;
    return r;
}

// ---------------------------------------------------------------------------
// Division

void BigInteger::PositiveDivide(BigInteger& r, BigInteger& q, const BigInteger& a, const BigInteger& b)
{
    requireNonZero(b);
    // A dividend smaller than the divisor is its own remainder, with quotient 0. Handling it here
    // also keeps aSize - bSize + 2 below from wrapping. The copy is made before the swaps, as r or
    // q may be a.
    if (a.PositiveCompare(b) < 0)
    {
        BigInteger rem(a);
        rem.m_sign = 0;
        BigInteger quo;
        r.swap(rem);
        q.swap(quo);
        return;
    }
    unsigned aSize = evenRound(a.WordCount());
    unsigned bSize = evenRound(b.WordCount());
    BigInteger rem(Sized(), RoundupSize(bSize));
    // Dividing na limbs by nb limbs gives at most na - nb + 1 quotient limbs, which is aSize -
    // bSize + 2 words.
    BigInteger quo(Sized(), RoundupSize(aSize - bSize + 2));
    limbs::size na = aSize / 2, nb = bSize / 2;
    LimbBuffer scratch(limbs::divrem_scratch(na, nb));
    limbs::divrem(lv(quo.m_words), lv(rem.m_words), lv(a.m_words), na, lv(b.m_words), nb, scratch.get());
    r.swap(rem);
    q.swap(quo);
}

// Divides so that a = q * d + r with 0 <= r < |d| whatever the signs are. PositiveDivide works on
// the magnitudes and the steps after it correct the result.
void BigInteger::Divide(BigInteger& r, BigInteger& q, const BigInteger& a, const BigInteger& d)
{
    requireNonZero(d);
    // The signs and |d| are read before dividing because r or q may be the same object as a or d.
    bool aNegative = a.m_sign != 0, dNegative = d.m_sign != 0;
    BigInteger absD;
    if (aNegative)
        absD = d.AbsoluteValue();
    PositiveDivide(r, q, a, d);
    if (aNegative)
    {
        // For -7 by 3 the magnitudes give q = 2 and r = 1. Negating gives -2, the decrement -3,
        // and r becomes 3 - 1 = 2, so -3 * 3 + 2 is -7 again. An exact division needs just the
        // negation.
        q.Negate();
        if (!!r)
        {
            --q;
            BigInteger fix = absD.Minus(r);
            r.swap(fix);
        }
    }
    // A negative divisor flips the quotient and leaves the remainder: 7 by -3 gives -2 and 1.
    if (dNegative)
        q.Negate();
}

void BigInteger::Divide(word& r, BigInteger& q, const BigInteger& a, word d)
{
    if (d == 0)
        throw CInvalidDataValue();
    if (isPowerOfTwo(d))
    {
        BigInteger quo = a >> (math::BitPrecision(d) - 1);
        r = a.m_words[0] & (d - 1);
        q.swap(quo);
        return;
    }
    unsigned wc = a.WordCount();
    BigInteger quo(Sized(), RoundupSize(wc));
    limbs::size n = (wc + 1) / 2;
    word rem = static_cast<word>(limbs::divrem_1(lv(quo.m_words), lv(a.m_words), n, d));
    if (a.m_sign)
    {
        // The sign is set before the decrement so that --quo raises the magnitude even when it is
        // 0: -1 by 3 starts with quotient 0 and remainder 1 and ends with -1 and 2.
        quo.m_sign = 1;
        if (rem)
        {
            --quo;
            rem = d - rem;
        }
        if (!quo)
            quo.m_sign = 0;
    }
    r = rem;
    q.swap(quo);
}

void BigInteger::DivideByPowerOf2(BigInteger& r, BigInteger& q, const BigInteger& a, unsigned int n)
{
    BigInteger rem(a);
    rem.m_sign = 0;
    unsigned keepWords = (n + 31) / 32;
    for (unsigned i = keepWords; i < rem.m_size; ++i)
        rem.m_words[i] = 0;
    // Masks the word that is kept in part: for n = 40, word 1 keeps its low 8 bits. A nonzero n %
    // 32 means keepWords is at least 1, so the index cannot wrap.
    if (n % 32 && keepWords - 1 < rem.m_size)
        rem.m_words[keepWords - 1] &= (static_cast<word>(1) << (n % 32)) - 1;
    BigInteger quo = a >> n;
    // The shift rounded toward zero, so a negative value with bits cut off needs one step down: -5
    // with n = 1 goes from -2 and 1 to -3 and 2 - 1 = 1.
    if (a.m_sign && !!rem)
    {
        --quo;
        BigInteger fix = Power2(n).Minus(rem);
        rem.swap(fix);
    }
    r.swap(rem);
    q.swap(quo);
}

BigInteger BigInteger::DividedBy(const BigInteger& d) const
{
    BigInteger r, q;
    Divide(r, q, *this, d);
    return q;
}

BigInteger BigInteger::DividedBy(unsigned int d) const
{
    word r;
    BigInteger q;
    Divide(r, q, *this, d);
    return q;
}

BigInteger BigInteger::Modulo(const BigInteger& d) const
{
    BigInteger r, q;
    Divide(r, q, *this, d);
    return r;
}

BigInteger::word BigInteger::Modulo(unsigned int d) const
{
    if (d == 0)
        throw CInvalidDataValue();
    word r;
    if (isPowerOfTwo(d))
    {
        r = m_words[0] & (d - 1);
    }
    else
    {
        limbs::size n = (WordCount() + 1) / 2;
        r = static_cast<word>(limbs::mod_1(lv(m_words), n, d));
    }
    // Brings the remainder of a negative number into 0..d - 1: for -7 and 4 the magnitude gives 3,
    // so the result is 1.
    if (m_sign && r)
        r = d - r;
    return r;
}

// ---------------------------------------------------------------------------
// Number theory

BigInteger BigInteger::SquareRoot() const
{
    if (m_sign || !*this)
        return Zero;
    // Newton's iteration from a power of two no smaller than the root; the values fall until they
    // stop at the rounded-down root. For 10 the start is 4, then (4 + 2) / 2 = 3, then (3 + 3) / 2
    // = 3, which is no longer smaller, so 3 is returned.
    BigInteger y = Power2((BitCount() + 1) / 2);
    BigInteger x;
    do
    {
        x = y;
        y = x.Plus(DividedBy(x));
        y >>= 1;
    } while (y < x);
    return x;
}

namespace
{

// Exponentiation modulo an even number: sliding windows with full
// reductions.
BigInteger powerPlain(const BigInteger& x, const BigInteger& e, const BigInteger& m)
{
    // Longer exponents get wider windows, where the larger table pays for itself by saving
    // multiplications. e must not be zero, since acc gets its first value from a set bit.
    unsigned bits = e.BitCount();
    unsigned w = bits > 671 ? 6 : bits > 239 ? 5 : bits > 79 ? 4 : bits > 23 ? 3 : 1;
    std::vector<BigInteger> table(static_cast<size_t>(1) << (w - 1));
    table[0] = x;
    if (table.size() > 1)
    {
        // Just odd powers are stored, so table[i] is x^(2i + 1); each entry is the one before it
        // times x squared.
        BigInteger x2 = x.Times(x).Modulo(m);
        for (size_t i = 1; i < table.size(); ++i)
            table[i] = table[i - 1].Times(x2).Modulo(m);
    }
    BigInteger acc;
    bool started = false;
    int i = static_cast<int>(bits) - 1;
    while (i >= 0)
    {
        if (!e.GetBit(static_cast<unsigned>(i)))
        {
            if (started)
                acc = acc.Times(acc).Modulo(m);
            --i;
            continue;
        }
        // The window starts at set bit i and spans at most w bits. Its low end moves up to the
        // next set bit, so val is odd: bits 101 give val 5 and table index (5 - 1) / 2 = 2, which
        // is x^5.
        int l = i - static_cast<int>(w) + 1;
        if (l < 0)
            l = 0;
        while (!e.GetBit(static_cast<unsigned>(l)))
            ++l;
        unsigned val = 0;
        for (int j = i; j >= l; --j)
            val = (val << 1) | static_cast<unsigned>(e.GetBit(static_cast<unsigned>(j)));
        if (started)
        {
            // One squaring for each window bit makes room in the exponent before the table entry
            // is multiplied in.
            for (int k = 0; k <= i - l; ++k)
                acc = acc.Times(acc).Modulo(m);
            acc = acc.Times(table[(val - 1) / 2]).Modulo(m);
        }
        else
        {
            // The first window copies its entry directly, which avoids squaring and multiplying a
            // 1.
            acc = table[(val - 1) / 2];
            started = true;
        }
        i = l - 1;
    }
    return acc;
}

} // namespace

// Computes x^e mod m, dropping the sign of m and first reducing x to 0..|m| - 1. The route depends
// on the modulus: plain windows when it is even, otherwise the IFMA code where available for its
// size, or else MontgomeryContext.
BigInteger BigInteger::a_exp_b_mod_c(const BigInteger& x, const BigInteger& e, const BigInteger& m)
{
    requireNonZero(m);
    if (!e)
        return One;
    BigInteger mod = m.AbsoluteValue();
    if (mod.IsUnit())
        return Zero;
    BigInteger base = x.Modulo(mod);
    // Montgomery reduction works just for an odd modulus, so an even one has to leave here.
    if (mod.IsEven())
        return powerPlain(base, e, mod);

    limbs::size n = (mod.WordCount() + 1) / 2;
    limbs::size ne = (e.WordCount() + 1) / 2;
    // One buffer holds the modulus, base, working result and output at n limbs each, followed by
    // the exponent at ne limbs.
    LimbBuffer buf(4 * n + ne);
    limbs::limb* m0 = buf.get();
    limbs::limb* b = m0 + n;
    limbs::limb* r = b + n;
    limbs::limb* out = r + n;
    limbs::limb* ex = out + n;
    limbs::load(m0, mod, n);
    limbs::load(ex, e.AbsoluteValue(), ne);
    // This routine gets the base in ordinary form and its output is stored as it is, so toMont and
    // fromMont have no place on this path.
    if (IfmaMontgomery::isAvailable(n))
    {
        limbs::load(b, base, n);
        IfmaMontgomery::power(out, b, ex, ne, m0, n);
        return limbs::store(out, n);
    }
    MontgomeryContext ctx(m0, n);
    // Base 2 has its own routine, which does not read b, so b is not loaded. Both branches leave r
    // in Montgomery form, which fromMont removes.
    if (base.WordCount() == 1 && base.getWords()[0] == 2)
    {
        ctx.powerOfTwo(r, ex, ne);
    }
    else
    {
        limbs::load(b, base, n);
        ctx.toMont(b, b);
        ctx.power(r, b, ex, ne);
    }
    ctx.fromMont(out, r);
    return limbs::store(out, n);
}

BigInteger BigInteger::a_times_b_mod_c(const BigInteger& a, const BigInteger& b, const BigInteger& c)
{
    requireNonZero(c);
    return a.Times(b).Modulo(c);
}

BigInteger BigInteger::InverseMod(const BigInteger& m) const
{
    // Zero is returned when there is no inverse to give. The next two steps make m positive and
    // bring this value into 0..m - 1, which the code below relies on.
    if (!m)
        return Zero;
    if (m.m_sign)
        return InverseMod(m.AbsoluteValue());
    if (m_sign || PositiveCompare(m) >= 0)
        return Modulo(m).InverseMod(m);
    if (m.IsOdd())
    {
        unsigned N = RoundupSize(m.WordCount());
        BigInteger result(Sized(), N);
        std::vector<word> workspace(4 * static_cast<size_t>(N));
        unsigned na = WordCount();
        // AlmostInverse leaves the inverse multiplied by 2^k, and DivideByPower2Mod takes that
        // factor out again modulo m. Halving modulo m needs m to be odd.
        unsigned k = math::AlmostInverse(result.m_words, workspace.data(), m_words, na, m.m_words, N);
        math::DivideByPower2Mod(result.m_words, result.m_words, k, m.m_words, N);
        // The workspace holds values derived from the operands, so it is wiped before it is freed.
        CMemoryWipe::wipe(workspace.data(), workspace.size() * sizeof(word));
        return result;
    }
    // m is even here, so an even value shares the factor 2 with it and has no inverse.
    if (IsEven())
        return Zero;
    if (IsUnit())
        return One;
    // Swaps the roles, as this value is odd and can serve as the modulus. For 3 modulo 8, u = 8^-1
    // mod 3 = 2, t = 8 * (3 - 2) + 1 = 9, and 9 / 3 = 3 is the answer, since 3 * 3 = 9 = 8 + 1.
    BigInteger u = m.InverseMod(*this);
    if (!u)
        return Zero;
    BigInteger t = m.Times(Minus(u));
    ++t;
    return t.DividedBy(*this);
}

BigInteger::word BigInteger::InverseMod(unsigned int m) const
{
    if (m == 0)
        return 0;
    // Extended Euclid on two remainders, unrolled into two half steps so that the coefficients
    // stay unsigned: c1 counts as positive and c0 as negative, hence m - c0. For 3 modulo 7, y = 2
    // leaves r0 = 1 and c0 = 2, giving 7 - 2 = 5, and 3 * 5 = 15 is 1 modulo 7. A common factor
    // ends in remainder 0 and returns 0.
    word r0 = m, r1 = Modulo(m), c0 = 0, c1 = 1;
    while (r1 != 0)
    {
        if (r1 == 1)
            return c1;
        word y = r0 / r1;
        r0 = r0 % r1;
        c0 += y * c1;
        if (r0 == 0)
            break;
        if (r0 == 1)
            return m - c0;
        y = r1 / r0;
        r1 = r1 % r0;
        c1 += y * c0;
    }
    return 0;
}

BigInteger BigInteger::Gcd(const BigInteger& a, const BigInteger& b)
{
    // Euclid's algorithm on copies. For 12 and 18 the pairs (prev, cur) run 18, 12, then 12, 6,
    // then 6, 0, so 6 is returned; with a = 0 the result is b itself.
    BigInteger prev(b), cur(a);
    while (!!cur)
    {
        BigInteger next = prev.Modulo(cur);
        prev.swap(cur);
        cur.swap(next);
    }
    return prev;
}

// ---------------------------------------------------------------------------
// Random draws

void BigInteger::Randomize(Random& source, unsigned int nbits)
{
    // Draws one byte more than the whole bytes of nbits and crops the first, most significant one
    // to the leftover bits: 12 bits take 2 bytes with 4 bits kept in the first. For 16 bits a
    // third byte is drawn and cropped to nothing.
    unsigned nbytes = nbits / 8 + 1;
    std::vector<unsigned char> buf(nbytes);
    source.getBlock(buf.data(), nbytes);
    buf[0] = static_cast<unsigned char>(math::Crop(buf[0], nbits % 8));
    unsigned start = 0;
    while (start < nbytes && buf[start] == 0)
        ++start;
    unsigned rest = nbytes - start;
    // reset leaves m_sign alone, so a caller reusing an object must have cleared its sign.
    reset(RoundupSize((rest + 3) / 4));
    math::Decode(m_words, static_cast<unsigned>(m_size), buf.data() + start, rest);
    CMemoryWipe::wipe(buf.data(), buf.size());
}

void BigInteger::Randomize(Random& source, const BigInteger& min, const BigInteger& max)
{
    if (max < min)
        throw CInvalidDataValue();
    // range and lower are taken before the draw because min or max may be this object, which
    // Randomize overwrites.
    BigInteger range = max.Minus(min);
    BigInteger lower(min);
    unsigned nbits = range.BitCount();
    m_sign = 0;
    // Draws again while the value exceeds range, as reducing it instead would favour some results.
    // range fills nbits bits, so more than half of the possible draws are accepted.
    do
    {
        Randomize(source, nbits);
    } while (*this > range);
    *this += lower;
}

BigInteger BigInteger::getRandom(Random& source, unsigned int nbits)
{
    BigInteger r;
    r.Randomize(source, nbits);
    return r;
}

bool BigInteger::Randomize(Random& source, const BigInteger& min, const BigInteger& max,
                           RandomNumberType type, const BigInteger& equiv, const BigInteger& mod)
{
    if (type != ANY && type != PRIME)
        return false;
    // A negative or zero mod and an empty interval are refused with false, so the divisions below
    // have a positive divisor.
    if (max < min || mod.IsNegative() || !mod)
        return false;
    if (type == ANY)
    {
        if (mod.IsUnit())
        {
            Randomize(source, min, max);
            return true;
        }
        // min1 is the first number from min upward that equals equiv modulo mod. For min 10, equiv
        // 1 and mod 4, (1 - 10) mod 4 = 3 gives 13; with max 30 the draw is 0..(30 - 13) / 4 = 4,
        // so the results are 13, 17, 21, 25 and 29.
        BigInteger min1 = min.Plus(equiv.Minus(min).Modulo(mod));
        if (max < min1)
            return false;
        BigInteger r;
        r.Randomize(source, Zero, max.Minus(min1).DividedBy(mod));
        BigInteger value = r.Times(mod).Plus(min1);
        swap(value);
        return true;
    }
    // Limits how far FirstPrime searches from one random start. The span is scaled by mod because
    // just one number in mod has the wanted remainder.
    BigInteger interval = mod.Times(PrimeSearchInterval(max));
    for (unsigned tries = 1;; ++tries)
    {
        // After 15 misses the whole interval is searched once from min, so that a range without a
        // suitable prime returns false instead of looping forever. If one exists, the random tries
        // go on.
        if (tries == 16)
        {
            BigInteger first(min);
            if (!FirstPrime(first, max, equiv, mod))
                return false;
        }
        BigInteger value;
        value.Randomize(source, min, max);
        BigInteger bound = value.Plus(interval);
        // The search span must not reach past max.
        if (max < bound)
            bound = max;
        if (FirstPrime(value, bound, equiv, mod))
        {
            swap(value);
            return true;
        }
    }
}

bool BigInteger::IsProbablePrime(Random& source, unsigned int n) const
{
    // A Rabin-Miller round passes a composite with probability at most 1/4, so n / 2 + 1 rounds
    // keep the error below 2^-n; n = 80 gives 41.
    return RabinMillerTest(source, *this, n / 2 + 1);
}

} // namespace Algos
