#include "cipher/RC5.h"

#include "CMemoryWipe.h"
#include "cipher/RcKeyExpansion.h"

namespace Algos {

namespace {

inline unsigned int rotl(unsigned int x, unsigned int n)
{
    n &= 31;
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

inline unsigned int rotr(unsigned int x, unsigned int n)
{
    n &= 31;
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

unsigned char clampRounds(char rounds)
{
    unsigned char r = static_cast<unsigned char>(rounds);
    if (r < 12)
        return 12;
    return r > 31 ? 31 : r;
}

} // namespace

RC5::RC5(char rounds) : SecretKey64(2048), m_rounds(clampRounds(rounds)), m_subkeys(nullptr) {}

RC5::~RC5()
{
    if (m_subkeys != nullptr) {
        CMemoryWipe::wipe(m_subkeys, 8u * m_rounds + 8);
        delete[] m_subkeys;
    }
}

CryptoString RC5::getType() const
{
    return CryptoString("RC5");
}

bool RC5::init(const unsigned char* key, long n)
{
    if (key == nullptr || n < 1 || n > 256)
        return false;
    int t = 2 * m_rounds + 2;
    if (m_subkeys != nullptr) {
        CMemoryWipe::wipe(m_subkeys, 4u * static_cast<unsigned>(t));
        delete[] m_subkeys;
    }
    m_subkeys = new unsigned int[t];
    RcKeyExpansion::expand(m_subkeys, t, key, n);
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
    if (encrypt) {
        a += s[0];
        b += s[1];
        for (int i = 1; i <= r; ++i) {
            a = rotl(a ^ b, b) + s[2 * i];
            b = rotl(b ^ a, a) + s[2 * i + 1];
        }
    } else {
        for (int i = r; i >= 1; --i) {
            b = rotr(b - s[2 * i + 1], a) ^ a;
            a = rotr(a - s[2 * i], b) ^ b;
        }
        b -= s[1];
        a -= s[0];
    }
    unsigned char* dst = reinterpret_cast<unsigned char*>(out);
    RcKeyExpansion::putLe32(dst, a);
    RcKeyExpansion::putLe32(dst + 4, b);
}

} // namespace Algos
