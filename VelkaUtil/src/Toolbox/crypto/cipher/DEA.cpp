/*
 * Implements the DES block operation on a schedule of 32 words, two per round. A block passes
 * through loadBlock, rounds and storeBlock; process joins the three, and callers that chain
 * schedules can call rounds several times in between. The direction is fixed when init stores the
 * subkeys, so the same rounds code encrypts and decrypts.
 */
#include "Toolbox/crypto/cipher/DEA.h"

#include "Toolbox/crypto/CMemoryWipe.h"
#include "Toolbox/crypto/cipher/BlockWords.h"
#include "Toolbox/crypto/cipher/DesTables.h"

#include <cstring>

namespace Algos
{

namespace
{

const DesTables::Tables& T = DesTables::T;

// n must lie between 1 and 31, since a shift by 32 would be undefined.
inline unsigned int rotl(unsigned int x, int n)
{
    return (x << n) | (x >> (32 - n));
}
inline unsigned int rotr(unsigned int x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Each table holds the output bits that come from one input byte. These sets do not overlap, so OR
// puts the full permutation together from eight lookups.
inline unsigned long long permute(const unsigned long long (*table)[256], unsigned int left,
                                  unsigned int right)
{
    return table[0][left >> 24] | table[1][(left >> 16) & 0xFF] | table[2][(left >> 8) & 0xFF] |
           table[3][left & 0xFF] | table[4][right >> 24] | table[5][(right >> 16) & 0xFF] |
           table[6][(right >> 8) & 0xFF] | table[7][right & 0xFF];
}

// f on a half kept rotated left by one bit: the inputs of the odd S-boxes
// then sit in the four bytes of the half, those of the even S-boxes in the
// bytes of the half rotated right by four.
inline unsigned int f(unsigned int r, unsigned int ka, unsigned int kb)
{
    unsigned int b = rotr(r, 4) ^ ka;
    unsigned int a = r ^ kb;
    return T.sp[0][(b >> 24) & 0x3F] ^ T.sp[2][(b >> 16) & 0x3F] ^ T.sp[4][(b >> 8) & 0x3F] ^
           T.sp[6][b & 0x3F] ^ T.sp[1][(a >> 24) & 0x3F] ^ T.sp[3][(a >> 16) & 0x3F] ^
           T.sp[5][(a >> 8) & 0x3F] ^ T.sp[7][a & 0x3F];
}

// Bits are numbered from 1 at the top of the first byte, so bit 9 is the top bit of key[1].
inline int keyBit(const unsigned char* key, int bit)
{
    return (key[(bit - 1) / 8] >> (7 - (bit - 1) % 8)) & 1;
}

} // namespace

DEA::DEA(const unsigned char* key, bool forEncryption)
{
    // Without a key the schedule stays all zero until init is called.
    std::memset(m_keys, 0, sizeof(m_keys));
    if (key != nullptr)
        init(key, forEncryption);
}

DEA::~DEA()
{
    CMemoryWipe::wipe(m_keys, sizeof(m_keys));
}

void DEA::init(const unsigned char* key, bool forEncryption)
{
    using namespace desdetail;
    // One key bit per byte: the C half in entries 0 to 27, the D half in 28 to 55.
    unsigned char cd[56];
    for (int i = 0; i < 56; ++i)
        cd[i] = static_cast<unsigned char>(keyBit(key, PC1[i]));
    unsigned int keys[32];
    for (int round = 0; round < 16; ++round)
    {
        // Rotates both halves left by one place per pass, each within its own 28 entries. The
        // rotation accumulates from round to round, so the rounds must be derived in order.
        for (int s = 0; s < SHIFTS[round]; ++s)
        {
            unsigned char c0 = cd[0];
            unsigned char d0 = cd[28];
            std::memmove(cd, cd + 1, 27);
            cd[27] = c0;
            std::memmove(cd + 28, cd + 29, 27);
            cd[55] = d0;
        }
        // Six-bit subkey pieces k0..k7, placed where f reads the S-box inputs.
        unsigned int chunk[8];
        for (int i = 0; i < 8; ++i)
        {
            unsigned int v = 0;
            for (int b = 0; b < 6; ++b)
                v = (v << 1) | cd[PC2[6 * i + b] - 1];
            chunk[i] = v;
        }
        // The even-numbered pieces go into the first word and the odd-numbered into the second,
        // matching the ka and kb arguments of f.
        keys[2 * round] = (chunk[0] << 24) | (chunk[2] << 16) | (chunk[4] << 8) | chunk[6];
        keys[2 * round + 1] = (chunk[1] << 24) | (chunk[3] << 16) | (chunk[5] << 8) | chunk[7];
    }
    for (int round = 0; round < 16; ++round)
    {
        // Decryption uses the same subkeys in reverse, so its round 0 takes those of round 15. The
        // two words of a round keep their order.
        int from = forEncryption ? round : 15 - round;
        m_keys[2 * round] = keys[2 * from];
        m_keys[2 * round + 1] = keys[2 * from + 1];
    }
    // Both arrays hold key material that would otherwise be left on the stack.
    CMemoryWipe::wipe(keys, sizeof(keys));
    CMemoryWipe::wipe(cd, sizeof(cd));
}

void DEA::iperm(unsigned int& left, unsigned int& right)
{
    unsigned long long v = permute(T.ip, left, right);
    left = static_cast<unsigned int>(v >> 32);
    right = static_cast<unsigned int>(v);
}

void DEA::fperm(unsigned int& left, unsigned int& right)
{
    unsigned long long v = permute(T.fp, left, right);
    left = static_cast<unsigned int>(v >> 32);
    right = static_cast<unsigned int>(v);
}

// Each pass does two rounds, updating l and then r, which replaces the swap after every round.
// Eight passes of four words use up all 32, and the halves are rotated back at the end.
void DEA::rounds(unsigned int& left, unsigned int& right) const
{
    unsigned int l = rotl(left, 1);
    unsigned int r = rotl(right, 1);
    const unsigned int* k = m_keys;
    for (int i = 0; i < 8; ++i, k += 4)
    {
        l ^= f(r, k[0], k[1]);
        r ^= f(l, k[2], k[3]);
    }
    left = rotr(l, 1);
    right = rotr(r, 1);
}

void DEA::loadBlock(const char* in, unsigned int& left, unsigned int& right)
{
    const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
    left = BlockWords::be32(src);
    right = BlockWords::be32(src + 4);
    iperm(left, right);
}

void DEA::storeBlock(unsigned int left, unsigned int right, char* out)
{
    // The right half goes first, which performs the closing swap; afterwards right holds the first
    // four output bytes.
    fperm(right, left);
    unsigned char* dst = reinterpret_cast<unsigned char*>(out);
    BlockWords::putBe32(dst, right);
    BlockWords::putBe32(dst + 4, left);
}

// The whole block is read before anything is written, so in and out may be the same.
void DEA::process(const char* in, char* out) const
{
    unsigned int l, r;
    loadBlock(in, l, r);
    rounds(l, r);
    storeBlock(l, r, out);
}

} // namespace Algos
