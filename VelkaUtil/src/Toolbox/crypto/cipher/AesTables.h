/*
 * Computes the AES lookup tables in a constexpr function instead of listing them. Field
 * multiplication by repeated doubling yields the powers of 3, these yield inverses and the S-box,
 * and the S-box and its inverse then yield the round tables.
 */
#ifndef ALGOS_AESTABLES_H
#define ALGOS_AESTABLES_H

namespace Algos
{

namespace aesdetail
{

struct Tables
{
    unsigned char sbox[256];
    unsigned char inv[256];
    unsigned int te[4][256];
    unsigned int td[4][256];
    unsigned int rcon[10];
};

// Doubles a field element; a bit shifted out of the byte is reduced with 0x1B, so 0x80 becomes
// 0x1B.
constexpr unsigned char xtime(unsigned char x)
{
    return static_cast<unsigned char>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

// Adds, by XOR, the doublings of a selected by the bits of b: mul(0x80, 3) is 0x80 ^ 0x1B = 0x9B.
constexpr unsigned char mul(unsigned char a, unsigned char b)
{
    unsigned char p = 0;
    while (b != 0)
    {
        if (b & 1)
            p ^= a;
        a = xtime(a);
        b = static_cast<unsigned char>(b >> 1);
    }
    return p;
}

constexpr unsigned int ror8(unsigned int w)
{
    return (w >> 8) | (w << 24);
}

constexpr Tables build()
{
    Tables t{};
    // Powers of the generator 3 give the multiplicative inverses.
    unsigned char exp[256] = {};
    unsigned char log[256] = {};
    unsigned char x = 1;
    for (int i = 0; i < 255; ++i)
    {
        exp[i] = x;
        log[x] = static_cast<unsigned char>(i);
        x = mul(x, 3);
    }
    for (int i = 0; i < 256; ++i)
    {
        // Zero has no inverse and maps to 0. The remainder matters for i = 1, whose logarithm is
        // 0: index 255 wraps to 0 and gives 1, whereas exp[255] is never filled.
        unsigned char inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
        unsigned char s = inv;
        unsigned char r = inv;
        // XORs the inverse with its rotations by 1 to 4 bits; for i = 1 that gives 0x1F, and with
        // 0x63 the entry is 0x7C.
        for (int k = 0; k < 4; ++k)
        {
            r = static_cast<unsigned char>((r << 1) | (r >> 7));
            s ^= r;
        }
        s ^= 0x63;
        t.sbox[i] = s;
        t.inv[s] = static_cast<unsigned char>(i);
    }
    // Needs a loop of its own, because t.inv is filled in S-box order and is complete only after
    // the loop above.
    for (int i = 0; i < 256; ++i)
    {
        unsigned char s = t.sbox[i];
        unsigned int e = (static_cast<unsigned int>(mul(s, 2)) << 24) | (static_cast<unsigned int>(s) << 16) |
                         (static_cast<unsigned int>(s) << 8) | mul(s, 3);
        unsigned char v = t.inv[i];
        unsigned int d = (static_cast<unsigned int>(mul(v, 14)) << 24) |
                         (static_cast<unsigned int>(mul(v, 9)) << 16) |
                         (static_cast<unsigned int>(mul(v, 13)) << 8) | mul(v, 11);
        for (int k = 0; k < 4; ++k)
        {
            t.te[k][i] = e;
            t.td[k][i] = d;
            e = ror8(e);
            d = ror8(d);
        }
    }
    unsigned char rc = 1;
    for (int i = 0; i < 10; ++i)
    {
        t.rcon[i] = static_cast<unsigned int>(rc) << 24;
        rc = xtime(rc);
    }
    return t;
}

} // namespace aesdetail

// S-boxes and the combined SubBytes/MixColumns round tables of AES,
// derived at compile time from the field arithmetic of FIPS 197.
class AesTables
{
public:
    typedef aesdetail::Tables Tables;
    static constexpr Tables T = aesdetail::build();
};

} // namespace Algos

#endif
