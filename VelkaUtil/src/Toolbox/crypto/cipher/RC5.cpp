/*
 * Encrypts 64-bit blocks as two little-endian words, mixed by XOR, addition and rotations whose
 * distance comes from the data. init has RcKeyExpansion build the subkeys, which process64 then
 * only reads.
 */
#include "Toolbox/crypto/cipher/RC5.h"

#include "Toolbox/crypto/cipher/RcKeyExpansion.h"

namespace Algos
{

namespace
{

const unsigned char kLeastRounds = 12;

} // namespace

RC5::RC5(char rounds)
    : SecretKey64(2048), m_rounds(RcKeyExpansion::clampRounds(rounds, kLeastRounds)), m_subkeys(nullptr)
{
}

RC5::~RC5()
{
    // The round count is fixed at construction, so this is the size that was allocated.
    RcKeyExpansion::release(m_subkeys, subkeyCount());
}

CryptoString RC5::getType() const
{
    return CryptoString("RC5");
}

bool RC5::init(const unsigned char* key, long n)
{
    // On a refused key the earlier subkeys, if there were some, stay in use.
    if (!RcKeyExpansion::schedule(m_subkeys, subkeyCount(), key, n))
        return false;
    m_initialized = true;
    return true;
}

void RC5::process64(const char* in, char* out, bool encrypt) const
{
    const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
    const unsigned int* s = m_subkeys;
    unsigned int a = RcKeyExpansion::le32(src);
    unsigned int b = RcKeyExpansion::le32(src + 4);
    int r = m_rounds;
    if (encrypt)
    {
        a += s[0];
        b += s[1];
        for (int i = 1; i <= r; ++i)
        {
            a = RcKeyExpansion::rotl(a ^ b, b) + s[2 * i];
            b = RcKeyExpansion::rotl(b ^ a, a) + s[2 * i + 1];
        }
    }
    else
    {
        // Runs the rounds backwards and recovers b before a, because a's rotation was keyed by the
        // old b.
        for (int i = r; i >= 1; --i)
        {
            b = RcKeyExpansion::rotr(b - s[2 * i + 1], a) ^ a;
            a = RcKeyExpansion::rotr(a - s[2 * i], b) ^ b;
        }
        b -= s[1];
        a -= s[0];
    }
    unsigned char* dst = reinterpret_cast<unsigned char*>(out);
    RcKeyExpansion::putLe32(dst, a);
    RcKeyExpansion::putLe32(dst + 4, b);
}

} // namespace Algos
