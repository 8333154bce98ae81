/*
 * Computes SHA-512 and SHA-384 with one shared compression; the mode picks the initial state, the
 * identifiers and the digest length. insert counts the message bits and hands the bytes to
 * ShaDriver, which sends whole blocks back through compressBlocks to compress and leaves a partial
 * block in m_block. compute pads that remainder, compresses it and writes the state out
 * big-endian. The bit count also tells how full m_block is, so buffer, count and state must change
 * together. compute does not start a new message: reset or setMode has to come before the next
 * one.
 */
#include "Toolbox/crypto/hash/SHA512.h"

#include "Toolbox/crypto/hash/HashBytes.h"
#include "Toolbox/crypto/hash/ShaDriver.h"

#include <cstring>

namespace Algos
{

namespace
{

const char kOid512[] = "2.16.840.1.101.3.4.2.3";
const char kOid384[] = "2.16.840.1.101.3.4.2.2";

const unsigned long long kInitial512[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
const unsigned long long kInitial384[8] = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};

const unsigned long long K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

typedef unsigned long long u64;

inline u64 bigSigma0(u64 x)
{
    return HashBytes::rotr64(x, 28) ^ HashBytes::rotr64(x, 34) ^ HashBytes::rotr64(x, 39);
}
inline u64 bigSigma1(u64 x)
{
    return HashBytes::rotr64(x, 14) ^ HashBytes::rotr64(x, 18) ^ HashBytes::rotr64(x, 41);
}
inline u64 smallSigma0(u64 x)
{
    return HashBytes::rotr64(x, 1) ^ HashBytes::rotr64(x, 8) ^ (x >> 7);
}
inline u64 smallSigma1(u64 x)
{
    return HashBytes::rotr64(x, 19) ^ HashBytes::rotr64(x, 61) ^ (x >> 6);
}

// Rounds keep the message schedule in a ring of sixteen words.
#define SHA512_W(k)                                                                                          \
    (w[(k)&15] += smallSigma1(w[((k) + 14) & 15]) + w[((k) + 9) & 15] + smallSigma0(w[((k) + 1) & 15]))

// The argument x must be used exactly once, because SHA512_W changes the ring whenever it is
// evaluated. The term g ^ (e & (f ^ g)) takes the bit of f where e is 1 and the bit of g where e
// is 0; (a & b) | (c & (a | b)) is the bitwise majority of a, b and c.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, k, x)                                                           \
    {                                                                                                        \
        u64 t1 = h + bigSigma1(e) + (g ^ (e & (f ^ g))) + kr[k] + (x);                                       \
        d += t1;                                                                                             \
        h = t1 + bigSigma0(a) + ((a & b) | (c & (a | b)));                                                   \
    }

// Instead of moving eight values after every round, each line passes the names shifted by one
// place. After eight rounds all names are back in position, so the macro can be repeated and the
// closing additions match.
#define SHA512_EIGHT(i, X)                                                                                   \
    SHA512_ROUND(a, b, c, d, e, f, g, h, (i), X((i)))                                                        \
    SHA512_ROUND(h, a, b, c, d, e, f, g, (i) + 1, X((i) + 1))                                                \
    SHA512_ROUND(g, h, a, b, c, d, e, f, (i) + 2, X((i) + 2))                                                \
    SHA512_ROUND(f, g, h, a, b, c, d, e, (i) + 3, X((i) + 3))                                                \
    SHA512_ROUND(e, f, g, h, a, b, c, d, (i) + 4, X((i) + 4))                                                \
    SHA512_ROUND(d, e, f, g, h, a, b, c, (i) + 5, X((i) + 5))                                                \
    SHA512_ROUND(c, d, e, f, g, h, a, b, (i) + 6, X((i) + 6))                                                \
    SHA512_ROUND(b, c, d, e, f, g, h, a, (i) + 7, X((i) + 7))

#define SHA512_LOAD(i) (w[(i)])

void compress(u64* state, const unsigned char* data)
{
    u64 w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = HashBytes::be64(data + 8 * i);
    u64 a = state[0], b = state[1], c = state[2], d = state[3];
    u64 e = state[4], f = state[5], g = state[6], h = state[7];
    // Within each group of sixteen rounds the ring positions are constants.
    const u64* kr = K;
    // The first sixteen rounds use the message words as loaded; the schedule starts only with
    // round 16.
    SHA512_EIGHT(0, SHA512_LOAD)
    SHA512_EIGHT(8, SHA512_LOAD)
    for (int j = 16; j < 80; j += 16)
    {
        // The macros count rounds 0 to 15 in each pass, so the table pointer moves instead: with j
        // = 32, kr[5] is K[37].
        kr = K + j;
        // A slot still holds the word of sixteen rounds ago when its turn comes. In round 16, w[0]
        // becomes W0 + smallSigma1(W14) + W9 + smallSigma0(W1). Round 18 reads index (2 + 14) & 15
        // = 0 and needs that new word, so the rounds cannot be reordered.
        SHA512_EIGHT(0, SHA512_W)
        SHA512_EIGHT(8, SHA512_W)
    }
    // Adding the result to the old state, rather than replacing it, chains this block to the ones
    // before.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

} // namespace

SHA512::SHA512(SHA512_mode mode) : m_bitsHigh(0), m_bitsLow(0), m_mode(mode)
{
    // A virtual call inside a constructor does not reach a derived class, and the qualified name
    // makes that plain. m_mode is already set, as reset needs it.
    SHA512::reset();
}

SHA512::~SHA512() = default;

void SHA512::setMode(SHA512_mode mode)
{
    // The mode has to change before reset, which picks the initial state by it. Data inserted so
    // far is dropped.
    m_mode = mode;
    reset();
}

const char* SHA512::getOID() const
{
    return m_mode == MODE_SHA384 ? kOid384 : kOid512;
}
unsigned int SHA512::getType() const
{
    return m_mode == MODE_SHA512 ? 0x53484135u : 0x53484133u;
}
long SHA512::blockSize() const
{
    return 128;
}
long SHA512::size() const
{
    return m_mode == MODE_SHA512 ? 64 : 48;
}

void SHA512::reset()
{
    std::memset(m_block, 0, sizeof(m_block));
    std::memcpy(m_state.w64, m_mode == MODE_SHA512 ? kInitial512 : kInitial384, sizeof(m_state.w64));
    m_countLow = 0;
    m_countHigh = 0;
    m_bitsHigh = 0;
    m_bitsLow = 0;
}

void SHA512::transform(unsigned int*, unsigned int*)
{
    compress(m_state.w64, m_block);
}

void SHA512::longLongReverse(unsigned long long* words, int byteCount)
{
    // Only whole words are swapped: a byteCount of 20 gives two words and leaves the last four
    // bytes alone.
    for (int i = 0; i < byteCount / 8; ++i)
        words[i] = HashBytes::swap64(words[i]);
}

void SHA512::compressBlocks(const unsigned char* data, unsigned long blocks)
{
    for (; blocks > 0; --blocks, data += 128)
        compress(m_state.w64, data);
}

void SHA512::insert(const unsigned char* p, long n)
{
    if (p == nullptr || n <= 0)
        return;
    // Taken before the count grows, or the new bytes would land at the wrong offset. After 300
    // bytes the low count is 2400 bits, and 300 & 127 gives 44 waiting bytes.
    unsigned int waiting = static_cast<unsigned int>((m_bitsLow >> 3) & 127);
    u64 bits = static_cast<u64>(n) << 3;
    m_bitsLow += bits;
    // An unsigned sum smaller than the amount added has wrapped, so one is carried.
    if (m_bitsLow < bits)
        ++m_bitsHigh;
    // The shift by 3 pushes the top three bits out of a 64-bit n, and they belong in the high
    // word: n = 2^61 adds 0 to the low word and 1 here.
    m_bitsHigh += static_cast<u64>(n) >> 61;
    ShaDriver::absorb<128>(m_block, waiting, p, n,
                           [this](const unsigned char* data, unsigned long blocks)
                           { compressBlocks(data, blocks); });
}

long SHA512::compute(char* out)
{
    unsigned int pos = static_cast<unsigned int>((m_bitsLow >> 3) & 127);
    // The marker and the 16-byte count must fit behind the waiting bytes. With 111 waiting, one
    // block is enough; with 112, finish compresses a second one.
    ShaDriver::finish<128>(m_block, pos, m_bitsHigh, m_bitsLow,
                           [this](const unsigned char* data, unsigned long blocks)
                           { compressBlocks(data, blocks); });
    long n = size();
    ShaDriver::storeBE(out, m_state.w64, static_cast<int>(n / 8));
    // SHA-384 outputs six of the eight words. The other two are cleared only after the digest has
    // been stored.
    if (m_mode != MODE_SHA512)
    {
        m_state.w64[6] = 0;
        m_state.w64[7] = 0;
    }
    return n;
}

} // namespace Algos
