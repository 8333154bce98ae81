/*
 * Keeps a 16-byte pool and serves MD5 digests of it byte by byte. The constructors seed the pool
 * through construct, append adds further digests to it, and getByte or mix turns it into a new
 * output block. m_unread ties these together: at 0, the next getByte must draw entropy and refill
 * the block. makeWord takes its bytes from getByte and so advances the same stream.
 */
#include "Toolbox/crypto/random/StackRandom.h"

#include <atomic>
#include <cstring>
#include <ctime>

#include "Toolbox/crypto/CMemoryWipe.h"
#include "Toolbox/crypto/bigint/WordMath.h"
#include "Toolbox/crypto/exceptions/CCryptoException.h"
#include "Toolbox/crypto/exceptions/CInvalidDataValue.h"
#include "Toolbox/crypto/random/CSystemEntropy.h"

namespace Algos
{

namespace
{

// Left input half for subrand, shared by all objects and threads. Only a negative seed changes it,
// and relaxed order is enough because no other data depends on it.
std::atomic<std::uint64_t> psdesState(0);

void littleEndian(std::uint64_t v, unsigned char* out)
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t timeValue()
{
    return static_cast<std::uint64_t>(std::time(nullptr));
}

std::uint64_t clockValue()
{
    return static_cast<std::uint64_t>(std::clock());
}

} // namespace

StackRandom::StackRandom() : m_unread(0), m_source(&CSystemEntropy::getInstance())
{
    construct();
}

StackRandom::StackRandom(IEntropySource& source) : m_unread(0), m_source(&source)
{
    construct();
}

StackRandom::~StackRandom()
{
    wipe();
}

void StackRandom::wipe()
{
    CMemoryWipe::wipe(m_pool, sizeof(m_pool));
    CMemoryWipe::wipe(m_block, sizeof(m_block));
    // With nothing left unread, a later getByte refills the block instead of serving the wiped
    // bytes.
    m_unread = 0;
}

void StackRandom::fresh(unsigned char* out, unsigned long n)
{
    // Never fall back to predictable bytes.
    if (!m_source->getEntropy(out, n))
        throw CCryptoException();
}

void StackRandom::digest(const unsigned char* in, long n, unsigned char* out)
{
    m_md5.reset();
    m_md5.insert(in, n);
    m_md5.compute(reinterpret_cast<char*>(out));
}

void StackRandom::construct()
{
    std::memset(m_pool, 0, sizeof(m_pool));
    std::memset(m_block, 0, sizeof(m_block));
    m_unread = 0;

    unsigned char seed[32];
    // Entropy goes in before the clock values, and a failing source throws here, out of the
    // constructor, so no object exists without it.
    fresh(seed, sizeof(seed));
    append(seed, sizeof(seed));
    CMemoryWipe::wipe(seed, sizeof(seed));

    for (unsigned done = 0; done < 512;)
    {
        std::time_t t = std::time(nullptr);
        struct tm utc;
        // The whole struct is hashed as raw bytes, so its padding must be cleared too.
        std::memset(&utc, 0, sizeof(utc));
        gmtime_r(&t, &utc);
        unsigned char b[8];
        littleEndian(subrand(static_cast<std::int64_t>(t)), b);
        append(b, 8);
        append(reinterpret_cast<const unsigned char*>(&utc), sizeof(utc));
        littleEndian(clockValue(), b);
        append(b, 8);
        // Counts the bytes fed in per round: where tm takes 56 bytes, that is 72 a round and eight
        // rounds.
        done += 16 + sizeof(utc);
    }
}

long StackRandom::append(const unsigned char* bytes, long length)
{
    unsigned char d[16];
    digest(bytes, length, d);
    // Adds the digest as a 128-bit big-endian number and drops the carry out of byte 0. Last bytes
    // 0xF0 and 0x20 leave 0x10 and carry 1.
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i)
    {
        unsigned s = static_cast<unsigned>(m_pool[i]) + d[i] + carry;
        m_pool[i] = static_cast<unsigned char>(s);
        carry = s >> 8;
    }
    CMemoryWipe::wipe(d, sizeof(d));
    return length;
}

unsigned char StackRandom::getByte()
{
    if (m_unread == 0)
    {
        unsigned char entropy[256];
        fresh(entropy, sizeof(entropy));
        // Each pass uses its own 8 of the 256 entropy bytes on the first half of the pool; append
        // then spreads their digest over all 16 bytes.
        for (int pass = 0; pass < 32; ++pass)
        {
            unsigned char t[8];
            littleEndian(timeValue(), t);
            for (int i = 0; i < 8; ++i)
                m_pool[i] ^= entropy[8 * pass + i] ^ t[i];
            append(m_pool, 8);
        }
        CMemoryWipe::wipe(entropy, sizeof(entropy));
        digest(m_pool, 16, m_block);
        m_unread = 16;
        // Steps the pool as a big-endian counter, stopping at the first byte that does not wrap to
        // zero, so it moves on from the state just hashed.
        for (int i = 15; i >= 0; --i)
            if (++m_pool[i] != 0)
                break;
    }
    --m_unread;
    // The block is served from index 15 down to 0.
    return m_block[m_unread];
}

void StackRandom::mix()
{
    for (int i = 0; i < 16; ++i)
    {
        m_pool[i] ^= static_cast<unsigned char>(clockValue());
        m_pool[15 - i] ^= static_cast<unsigned char>(timeValue());
    }
    unsigned char entropy[16];
    fresh(entropy, sizeof(entropy));
    for (int i = 0; i < 16; ++i)
        m_pool[i] ^= entropy[i];
    CMemoryWipe::wipe(entropy, sizeof(entropy));
    // Replaces the block at once, so bytes left unread from before the stirring are dropped.
    digest(m_pool, 16, m_block);
    m_unread = 16;
}

void StackRandom::reset()
{
    CMemoryWipe::wipe(m_pool, sizeof(m_pool));
    m_unread = 0;
}

void StackRandom::final()
{
    wipe();
}

// Draws k whole bytes, crops them to b bits and redraws anything outside the range, because a
// plain modulo would favour low values. For a range of 1000, k is 2 and b is 10, so 1000 to 1023
// are drawn again.
std::uint64_t StackRandom::makeWord(std::uint64_t min, std::uint64_t max)
{
    std::uint64_t range = max - min;
    // The subtraction wraps when max is below min: min 2^64 - 1 and max 0 give a range of 1, so
    // the order needs its own test.
    if (max < min || range < 1 || range > 0xFFFFFFFFull)
        throw CInvalidDataValue();
    std::uint32_t r = static_cast<std::uint32_t>(range);
    unsigned k = math::BytePrecision(r);
    unsigned b = math::BitPrecision(r);
    std::uint64_t c;
    do
    {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < k; ++i)
            v = (v << 8) | getByte();
        c = math::Crop(static_cast<math::word>(v), b);
    } while (c >= range);
    return min + c;
}

unsigned short StackRandom::getShort(unsigned short min, unsigned short max)
{
    if (max <= min)
        throw CInvalidDataValue();
    return static_cast<unsigned short>(makeWord(min, max));
}

std::uint64_t StackRandom::getLong(std::uint64_t min, std::uint64_t max)
{
    return makeWord(min, max);
}

// Runs four Feistel rounds over psdesState and the seed, with the halves kept in 64 bits and not
// cut to 32. A negative seed first stores its magnitude as the shared left half and continues with
// 1 on the right.
std::uint64_t StackRandom::subrand(std::int64_t seed)
{
    static const std::uint64_t c1[4] = {0xbaa96887ull, 0x1e17d32cull, 0x03bcdc3cull, 0x0f33d1b2ull};
    static const std::uint64_t c2[4] = {0x4b0f3b58ull, 0xe874f0c3ull, 0x6955c5a6ull, 0x55a7ca46ull};
    std::uint64_t left = psdesState.load(std::memory_order_relaxed);
    std::uint64_t right = static_cast<std::uint64_t>(seed);
    if (seed < 0)
    {
        // Unsigned negation is defined even for the smallest int64_t.
        left = 0 - static_cast<std::uint64_t>(seed);
        psdesState.store(left, std::memory_order_relaxed);
        right = 1;
    }
    for (int i = 0; i < 4; ++i)
    {
        std::uint64_t ia = right ^ c1[i];
        std::uint64_t lo = ia & 0xffff;
        std::uint64_t hi = ia >> 16;
        std::uint64_t ib = lo * lo + ~(hi * hi);
        std::uint64_t sw = (ib >> 16) | ((ib & 0xffff) << 16);
        std::uint64_t next = left ^ ((sw ^ c2[i]) + lo * hi);
        left = right;
        right = next;
    }
    return right;
}

} // namespace Algos
