#include "cipher/Rijndael.h"

#include "CMemoryWipe.h"
#include "cipher/AesTables.h"
#include "cipher/BlockWords.h"

#include <cstring>

namespace Algos {

namespace {

const AesTables::Tables& T = AesTables::T;

inline unsigned int subWord(unsigned int w)
{
    return (static_cast<unsigned int>(T.sbox[w >> 24]) << 24) | (static_cast<unsigned int>(T.sbox[(w >> 16) & 0xFF]) << 16) |
           (static_cast<unsigned int>(T.sbox[(w >> 8) & 0xFF]) << 8) | T.sbox[w & 0xFF];
}

} // namespace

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
    int total = 4 * (rounds + 1);
    for (int i = 0; i < nk; ++i)
        rk[i] = BlockWords::be32(key + 4 * i);
    for (int i = nk; i < total; ++i) {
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
    for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4) {
        for (int k = 0; k < 4; ++k) {
            unsigned int t = rk[i + k];
            rk[i + k] = rk[j + k];
            rk[j + k] = t;
        }
    }
    // InvMixColumns on every round key but the first and the last.
    for (int i = 4; i < 4 * rounds; ++i) {
        unsigned int w = rk[i];
        rk[i] = T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 0xFF]] ^ T.td[2][T.sbox[(w >> 8) & 0xFF]] ^
                T.td[3][T.sbox[w & 0xFF]];
    }
}

int Rijndael::init(const unsigned char* key, long bits, bool forEncryption)
{
    unsigned int rk[60];
    int rounds = setupKey(rk, key, bits);
    if (rounds == 0) {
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
    const unsigned int* rk = m_rk;
    unsigned int s0 = BlockWords::be32(in) ^ rk[0];
    unsigned int s1 = BlockWords::be32(in + 4) ^ rk[1];
    unsigned int s2 = BlockWords::be32(in + 8) ^ rk[2];
    unsigned int s3 = BlockWords::be32(in + 12) ^ rk[3];
    unsigned int t0, t1, t2, t3;
    for (int r = 1; r < m_rounds; ++r) {
        rk += 4;
        t0 = T.te[0][s0 >> 24] ^ T.te[1][(s1 >> 16) & 0xFF] ^ T.te[2][(s2 >> 8) & 0xFF] ^ T.te[3][s3 & 0xFF] ^ rk[0];
        t1 = T.te[0][s1 >> 24] ^ T.te[1][(s2 >> 16) & 0xFF] ^ T.te[2][(s3 >> 8) & 0xFF] ^ T.te[3][s0 & 0xFF] ^ rk[1];
        t2 = T.te[0][s2 >> 24] ^ T.te[1][(s3 >> 16) & 0xFF] ^ T.te[2][(s0 >> 8) & 0xFF] ^ T.te[3][s1 & 0xFF] ^ rk[2];
        t3 = T.te[0][s3 >> 24] ^ T.te[1][(s0 >> 16) & 0xFF] ^ T.te[2][(s1 >> 8) & 0xFF] ^ T.te[3][s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const unsigned char* S = T.sbox;
    t0 = (static_cast<unsigned int>(S[s0 >> 24]) << 24) ^ (static_cast<unsigned int>(S[(s1 >> 16) & 0xFF]) << 16) ^
         (static_cast<unsigned int>(S[(s2 >> 8) & 0xFF]) << 8) ^ S[s3 & 0xFF] ^ rk[0];
    t1 = (static_cast<unsigned int>(S[s1 >> 24]) << 24) ^ (static_cast<unsigned int>(S[(s2 >> 16) & 0xFF]) << 16) ^
         (static_cast<unsigned int>(S[(s3 >> 8) & 0xFF]) << 8) ^ S[s0 & 0xFF] ^ rk[1];
    t2 = (static_cast<unsigned int>(S[s2 >> 24]) << 24) ^ (static_cast<unsigned int>(S[(s3 >> 16) & 0xFF]) << 16) ^
         (static_cast<unsigned int>(S[(s0 >> 8) & 0xFF]) << 8) ^ S[s1 & 0xFF] ^ rk[2];
    t3 = (static_cast<unsigned int>(S[s3 >> 24]) << 24) ^ (static_cast<unsigned int>(S[(s0 >> 16) & 0xFF]) << 16) ^
         (static_cast<unsigned int>(S[(s1 >> 8) & 0xFF]) << 8) ^ S[s2 & 0xFF] ^ rk[3];
    BlockWords::putBe32(out, t0);
    BlockWords::putBe32(out + 4, t1);
    BlockWords::putBe32(out + 8, t2);
    BlockWords::putBe32(out + 12, t3);
}

void Rijndael::decrypt(const unsigned char* in, unsigned char* out) const
{
    const unsigned int* rk = m_rk;
    unsigned int s0 = BlockWords::be32(in) ^ rk[0];
    unsigned int s1 = BlockWords::be32(in + 4) ^ rk[1];
    unsigned int s2 = BlockWords::be32(in + 8) ^ rk[2];
    unsigned int s3 = BlockWords::be32(in + 12) ^ rk[3];
    unsigned int t0, t1, t2, t3;
    for (int r = 1; r < m_rounds; ++r) {
        rk += 4;
        t0 = T.td[0][s0 >> 24] ^ T.td[1][(s3 >> 16) & 0xFF] ^ T.td[2][(s2 >> 8) & 0xFF] ^ T.td[3][s1 & 0xFF] ^ rk[0];
        t1 = T.td[0][s1 >> 24] ^ T.td[1][(s0 >> 16) & 0xFF] ^ T.td[2][(s3 >> 8) & 0xFF] ^ T.td[3][s2 & 0xFF] ^ rk[1];
        t2 = T.td[0][s2 >> 24] ^ T.td[1][(s1 >> 16) & 0xFF] ^ T.td[2][(s0 >> 8) & 0xFF] ^ T.td[3][s3 & 0xFF] ^ rk[2];
        t3 = T.td[0][s3 >> 24] ^ T.td[1][(s2 >> 16) & 0xFF] ^ T.td[2][(s1 >> 8) & 0xFF] ^ T.td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const unsigned char* S = T.inv;
    t0 = (static_cast<unsigned int>(S[s0 >> 24]) << 24) ^ (static_cast<unsigned int>(S[(s3 >> 16) & 0xFF]) << 16) ^
         (static_cast<unsigned int>(S[(s2 >> 8) & 0xFF]) << 8) ^ S[s1 & 0xFF] ^ rk[0];
    t1 = (static_cast<unsigned int>(S[s1 >> 24]) << 24) ^ (static_cast<unsigned int>(S[(s0 >> 16) & 0xFF]) << 16) ^
         (static_cast<unsigned int>(S[(s3 >> 8) & 0xFF]) << 8) ^ S[s2 & 0xFF] ^ rk[1];
    t2 = (static_cast<unsigned int>(S[s2 >> 24]) << 24) ^ (static_cast<unsigned int>(S[(s1 >> 16) & 0xFF]) << 16) ^
         (static_cast<unsigned int>(S[(s0 >> 8) & 0xFF]) << 8) ^ S[s3 & 0xFF] ^ rk[2];
    t3 = (static_cast<unsigned int>(S[s3 >> 24]) << 24) ^ (static_cast<unsigned int>(S[(s2 >> 16) & 0xFF]) << 16) ^
         (static_cast<unsigned int>(S[(s1 >> 8) & 0xFF]) << 8) ^ S[s0 & 0xFF] ^ rk[3];
    BlockWords::putBe32(out, t0);
    BlockWords::putBe32(out + 4, t1);
    BlockWords::putBe32(out + 8, t2);
    BlockWords::putBe32(out + 12, t3);
}

} // namespace Algos
