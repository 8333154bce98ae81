/*
 * Computes SHA-256 over a byte stream, choosing between SHA instructions and portable rounds at
 * run time. insert advances the bit count and passes the bytes to ShaDriver::absorb, compute
 * closes the message through ShaDriver::finish, and both call back into compressBlocks to update
 * m_state.w32. The state carries over between calls, so reset must separate messages.
 */
#include "Toolbox/crypto/hash/SHA256.h"

#include "Toolbox/crypto/CCpuFeatures.h"
#include "Toolbox/crypto/hash/HashBytes.h"
#include "Toolbox/crypto/hash/Sha256Ni.h"
#include "Toolbox/crypto/hash/ShaDriver.h"

#include <cstring>

namespace Algos
{

const unsigned int SHA256::K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace
{

const char kOid[] = "2.16.840.1.101.3.4.2.1";
const unsigned int kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline unsigned int bigSigma0(unsigned int x)
{
    return HashBytes::rotr(x, 2) ^ HashBytes::rotr(x, 13) ^ HashBytes::rotr(x, 22);
}
inline unsigned int bigSigma1(unsigned int x)
{
    return HashBytes::rotr(x, 6) ^ HashBytes::rotr(x, 11) ^ HashBytes::rotr(x, 25);
}
inline unsigned int smallSigma0(unsigned int x)
{
    return HashBytes::rotr(x, 7) ^ HashBytes::rotr(x, 18) ^ (x >> 3);
}
inline unsigned int smallSigma1(unsigned int x)
{
    return HashBytes::rotr(x, 17) ^ HashBytes::rotr(x, 19) ^ (x >> 10);
}

void compressWords(unsigned int* state, const unsigned int* block)
{
    unsigned int w[64];
    // 64 is a byte count here: the sixteen input words, a quarter of w.
    std::memcpy(w, block, 64);
    // A new word draws on those 2, 7, 15 and 16 places back; w[16] uses w[14], w[9], w[1] and
    // w[0].
    for (int i = 16; i < 64; ++i)
        w[i] = smallSigma1(w[i - 2]) + w[i - 7] + smallSigma0(w[i - 15]) + w[i - 16];
    unsigned int a = state[0], b = state[1], c = state[2], d = state[3];
    unsigned int e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i)
    {
        unsigned int t1 = h + bigSigma1(e) + ((e & f) ^ (~e & g)) + SHA256::K[i] + w[i];
        unsigned int t2 = bigSigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
        // The shift runs from h down to a so that each variable takes its neighbour's old value.
        // t1 and t2 must be ready before it, as they read the old values too.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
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

SHA256::SHA256()
{
    SHA256::reset();
}

SHA256::~SHA256() = default;

const char* SHA256::getOID() const
{
    return kOid;
}
unsigned int SHA256::getType() const
{
    return 0x53484132u;
}
long SHA256::size() const
{
    return 32;
}

void SHA256::reset()
{
    // The base reset goes first, so that the SHA-256 starting words are what remains in m_state.
    CHash::reset();
    std::memcpy(m_state.w32, kInitial, sizeof(kInitial));
}

void SHA256::transform(unsigned int* state, unsigned int* block)
{
    compressWords(state, block);
}

void SHA256::longReverse(unsigned int* words, int byteCount)
{
    for (int i = 0; i < byteCount / 4; ++i)
        words[i] = HashBytes::swap32(words[i]);
}

// Both branches must give the same state for the same bytes; data holds 64 bytes per block.
void SHA256::compressBlocks(const unsigned char* data, unsigned long blocks)
{
    if (CCpuFeatures::hasSha())
        Sha256Ni::compress(m_state.w32, data, blocks);
    else
        ShaDriver::compressEach<compressWords>(m_state.w32, data, blocks);
}

void SHA256::insert(const unsigned char* p, long n)
{
    if (p == nullptr || n <= 0)
        return;
    // absorb needs this result as the fill of m_block, so the count is advanced first.
    unsigned int waiting = addBitCount(n);
    ShaDriver::absorb<64>(m_block, waiting, p, n,
                          [this](const unsigned char* data, unsigned long blocks)
                          { compressBlocks(data, blocks); });
}

long SHA256::compute(char* out)
{
    // Bits become bytes, and the remainder modulo 64 is the buffer fill: after 200 bytes
    // m_countLow is 1600, and 200 & 63 = 8.
    ShaDriver::finish<64>(m_block, (m_countLow >> 3) & 63, m_countHigh, m_countLow,
                          [this](const unsigned char* data, unsigned long blocks)
                          { compressBlocks(data, blocks); });
    // Eight words make the 32 bytes that size reports, and out must have room for them.
    ShaDriver::storeBE(out, m_state.w32, 8);
    return 32;
}

} // namespace Algos
