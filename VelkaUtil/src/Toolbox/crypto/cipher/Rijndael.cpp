/*
 * Runs AES on 32-bit words with lookup tables that join byte substitution and column mixing. init
 * expands the key in a local array, rearranges it when decryption is wanted, and stores it both as
 * words and as bytes. process follows the direction given to init, while encrypt and decrypt use
 * the stored schedule as it is, so they must be called only after an init for that direction.
 */
#include "Toolbox/crypto/cipher/Rijndael.h"

#include "Toolbox/crypto/CMemoryWipe.h"
#include "Toolbox/crypto/cipher/AesTables.h"
#include "Toolbox/crypto/cipher/BlockWords.h"

#include <cstring>

namespace Algos
{

namespace
{

const AesTables::Tables& T = AesTables::T;

// Substitutes the four bytes of a word one by one; the key schedule is its user.
inline unsigned int subWord(unsigned int w)
{
    return (static_cast<unsigned int>(T.sbox[w >> 24]) << 24) |
           (static_cast<unsigned int>(T.sbox[(w >> 16) & 0xFF]) << 16) |
           (static_cast<unsigned int>(T.sbox[(w >> 8) & 0xFF]) << 8) | T.sbox[w & 0xFF];
}

// A full round's output word from the state words giving its bytes 0 to 3.
inline unsigned int roundWord(const unsigned int (*tab)[256], unsigned int a, unsigned int b, unsigned int c,
                              unsigned int d, unsigned int k)
{
    // Taking each byte from a different state word does the row shift as part of the lookup.
    return tab[0][a >> 24] ^ tab[1][(b >> 16) & 0xFF] ^ tab[2][(c >> 8) & 0xFF] ^ tab[3][d & 0xFF] ^ k;
}

// The last round's output word: the S-box alone.
inline unsigned int lastWord(const unsigned char* S, unsigned int a, unsigned int b, unsigned int c,
                             unsigned int d, unsigned int k)
{
    return (static_cast<unsigned int>(S[a >> 24]) << 24) ^
           (static_cast<unsigned int>(S[(b >> 16) & 0xFF]) << 16) ^
           (static_cast<unsigned int>(S[(c >> 8) & 0xFF]) << 8) ^ S[d & 0xFF] ^ k;
}

// One block through the cipher or, with Forward false, the equivalent inverse
// cipher. The inverse takes the bytes of each output word from the state
// words before it instead of after it, which is the forward order once state
// words 1 and 3 trade places: so both run the same rounds, on their tables.
template <bool Forward>
inline void cryptBlock(const unsigned int* rk, int rounds, const unsigned char* in, unsigned char* out)
{
    const unsigned int(*tab)[256] = Forward ? T.te : T.td;
    const unsigned char* S = Forward ? T.sbox : T.inv;
    // In the inverse, s1 holds block word 3 and s3 block word 1. The line for t1 then reads words
    // 3, 2, 1 and 0, the order the inverse row shift asks for.
    const int w1 = Forward ? 1 : 3;
    const int w3 = Forward ? 3 : 1;
    unsigned int s0 = BlockWords::be32(in) ^ rk[0];
    unsigned int s1 = BlockWords::be32(in + 4 * w1) ^ rk[w1];
    unsigned int s2 = BlockWords::be32(in + 8) ^ rk[2];
    unsigned int s3 = BlockWords::be32(in + 4 * w3) ^ rk[w3];
    // One round fewer than the count, since the last one has no column mixing: 9 passes for a
    // 128-bit key.
    for (int r = 1; r < rounds; ++r)
    {
        rk += 4;
        unsigned int t0 = roundWord(tab, s0, s1, s2, s3, rk[0]);
        unsigned int t1 = roundWord(tab, s1, s2, s3, s0, rk[w1]);
        unsigned int t2 = roundWord(tab, s2, s3, s0, s1, rk[2]);
        unsigned int t3 = roundWord(tab, s3, s0, s1, s2, rk[w3]);
        // The state is replaced only now, because each of the four new words reads all four old
        // ones.
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    unsigned int t0 = lastWord(S, s0, s1, s2, s3, rk[0]);
    unsigned int t1 = lastWord(S, s1, s2, s3, s0, rk[w1]);
    unsigned int t2 = lastWord(S, s2, s3, s0, s1, rk[2]);
    unsigned int t3 = lastWord(S, s3, s0, s1, s2, rk[w3]);
    // The input was read in full at the start, so out may be the same memory as in.
    BlockWords::putBe32(out, t0);
    BlockWords::putBe32(out + 4 * w1, t1);
    BlockWords::putBe32(out + 8, t2);
    BlockWords::putBe32(out + 4 * w3, t3);
}

} // namespace

// Zero rounds is what getRounds reports until a key has been set.
Rijndael::Rijndael() : m_rounds(0), m_encrypt(true)
{
    std::memset(m_rk, 0, sizeof(m_rk));
    std::memset(m_rkBytes, 0, sizeof(m_rkBytes));
}

Rijndael::~Rijndael()
{
    CMemoryWipe::wipe(m_rk, sizeof(m_rk));
    CMemoryWipe::wipe(m_rkBytes, sizeof(m_rkBytes));
}

int Rijndael::setupKey(unsigned int* rk, const unsigned char* key, long bits)
{
    if (bits != 128 && bits != 192 && bits != 256)
        return 0;
    int nk = static_cast<int>(bits / 32);
    int rounds = nk + 6;
    // Four words for the opening key and for each round: 128, 192 and 256 bits give 44, 52 and 60
    // words, so rk must have room for 60.
    int total = 4 * (rounds + 1);
    for (int i = 0; i < nk; ++i)
        rk[i] = BlockWords::be32(key + 4 * i);
    for (int i = nk; i < total; ++i)
    {
        // Each word depends on the one before it and the one nk places back, so the order of
        // filling matters. At every multiple of nk the previous word is also rotated, substituted
        // and given a round constant; 256-bit keys substitute once more halfway between.
        unsigned int temp = rk[i - 1];
        if (i % nk == 0)
            temp = subWord((temp << 8) | (temp >> 24)) ^ T.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = subWord(temp);
        rk[i] = rk[i - nk] ^ temp;
    }
    return rounds;
}

void Rijndael::invertKey(unsigned int* rk, int rounds)
{
    // Swaps whole round keys end for end, keeping the four words of each in order. With 10 rounds,
    // words 0 to 3 trade with 40 to 43, and the middle key stays put.
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
    {
        for (int k = 0; k < 4; ++k)
        {
            unsigned int t = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = t;
        }
    }
    // InvMixColumns on every round key but the first and the last.
    for (int i = 4; i < 4 * rounds; ++i)
    {
        // The td tables begin with the inverse S-box, so going through sbox first cancels it and
        // leaves just the column mixing.
        unsigned int w = rk[i];
        rk[i] = T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 0xFF]] ^
                T.td[2][T.sbox[(w >> 8) & 0xFF]] ^ T.td[3][T.sbox[w & 0xFF]];
    }
}

int Rijndael::init(const unsigned char* key, long bits, bool forEncryption)
{
    unsigned int rk[60];
    // Working on a local array means that a refused size leaves the previous schedule, round count
    // and direction untouched.
    int rounds = setupKey(rk, key, bits);
    if (rounds == 0)
    {
        CMemoryWipe::wipe(rk, sizeof(rk));
        return 0;
    }
    if (!forEncryption)
        invertKey(rk, rounds);
    std::memcpy(m_rk, rk, sizeof(rk));
    for (int i = 0; i < 60; ++i)
        BlockWords::putBe32(m_rkBytes + 4 * i, m_rk[i]);
    CMemoryWipe::wipe(rk, sizeof(rk));
    m_rounds = rounds;
    m_encrypt = forEncryption;
    return rounds;
}

void Rijndael::process(const char* in, char* out) const
{
    const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
    unsigned char* dst = reinterpret_cast<unsigned char*>(out);
    if (m_encrypt)
        encrypt(src, dst);
    else
        decrypt(src, dst);
}

void Rijndael::encrypt(const unsigned char* in, unsigned char* out) const
{
    cryptBlock<true>(m_rk, m_rounds, in, out);
}

void Rijndael::decrypt(const unsigned char* in, unsigned char* out) const
{
    cryptBlock<false>(m_rk, m_rounds, in, out);
}

} // namespace Algos
