/*
 * Encrypts 128-bit blocks as four little-endian words, where two of them, passed through a
 * quadratic function, decide how the other two are masked and rotated. The subkeys come from
 * RcKeyExpansion through init, and decryption takes the same steps in reverse order with the same
 * array.
 */
#include "Toolbox/crypto/cipher/RC6.h"

#include "Toolbox/crypto/cipher/RcKeyExpansion.h"

namespace Algos
{

namespace
{

const unsigned char kLeastRounds = 20;

} // namespace

RC6::RC6(char rounds)
    : SecretKey128(2048), m_rounds(RcKeyExpansion::clampRounds(rounds, kLeastRounds)), m_subkeys(nullptr)
{
}

RC6::~RC6()
{
    // Wiping needs the word count, which still matches since m_rounds does not change after
    // construction.
    RcKeyExpansion::release(m_subkeys, subkeyCount());
}

CryptoString RC6::getType() const
{
    return CryptoString("RC6");
}

bool RC6::init(const unsigned char* key, long n)
{
    if (!RcKeyExpansion::schedule(m_subkeys, subkeyCount(), key, n))
        return false;
    m_initialized = true;
    return true;
}

void RC6::process128(const char* in, char* out, bool encrypt) const
{
    const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
    const unsigned int* s = m_subkeys;
    unsigned int a = RcKeyExpansion::le32(src);
    unsigned int b = RcKeyExpansion::le32(src + 4);
    unsigned int c = RcKeyExpansion::le32(src + 8);
    unsigned int d = RcKeyExpansion::le32(src + 12);
    int r = m_rounds;
    if (encrypt)
    {
        b += s[0];
        d += s[1];
        for (int i = 1; i <= r; ++i)
        {
            // Unsigned arithmetic wraps modulo 2^32, which both directions rely on to get equal t
            // and u.
            unsigned int t = RcKeyExpansion::rotl(b * (2 * b + 1), 5);
            unsigned int u = RcKeyExpansion::rotl(d * (2 * d + 1), 5);
            a = RcKeyExpansion::rotl(a ^ t, u) + s[2 * i];
            c = RcKeyExpansion::rotl(c ^ u, t) + s[2 * i + 1];
            // Moves the words one place round, so the pair just changed drives the next round.
            unsigned int x = a;
            a = b;
            b = c;
            c = d;
            d = x;
        }
        // Closing additions with the last two subkeys, 42 and 43 at 20 rounds.
        a += s[2 * r + 2];
        c += s[2 * r + 3];
    }
    else
    {
        c -= s[2 * r + 3];
        a -= s[2 * r + 2];
        for (int i = r; i >= 1; --i)
        {
            // The word move is undone first; b and d then hold the values that gave t and u in
            // encryption.
            unsigned int x = d;
            d = c;
            c = b;
            b = a;
            a = x;
            unsigned int u = RcKeyExpansion::rotl(d * (2 * d + 1), 5);
            unsigned int t = RcKeyExpansion::rotl(b * (2 * b + 1), 5);
            c = RcKeyExpansion::rotr(c - s[2 * i + 1], t) ^ u;
            a = RcKeyExpansion::rotr(a - s[2 * i], u) ^ t;
        }
        d -= s[1];
        b -= s[0];
    }
    unsigned char* dst = reinterpret_cast<unsigned char*>(out);
    RcKeyExpansion::putLe32(dst, a);
    RcKeyExpansion::putLe32(dst + 4, b);
    RcKeyExpansion::putLe32(dst + 8, c);
    RcKeyExpansion::putLe32(dst + 12, d);
}

} // namespace Algos
