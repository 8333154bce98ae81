#include "Toolbox/crypto/cipher/DES3.h"

namespace Algos
{

DES3::DES3() = default;

DES3::~DES3() = default;

CryptoString DES3::getType() const
{
    return CryptoString("DES3");
}

bool DES3::init(const unsigned char* key, long n)
{
    if (key == nullptr || (n != 16 && n != 24))
        return false;
    const unsigned char* k3 = n == 24 ? key + 16 : key;
    m_encryption.init(key, true);
    m_decryption.init(key, false);
    m_encryption2.init(key + 8, true);
    m_decryption2.init(key + 8, false);
    m_encryption3.init(k3, true);
    m_decryption3.init(k3, false);
    m_initialized = true;
    return true;
}

// The final and initial permutations between the three stages cancel, so
// the block is permuted once on the way in and once on the way out.
void DES3::process64(const char* in, char* out, bool encrypt) const
{
    unsigned int l, r;
    DEA::loadBlock(in, l, r);
    if (encrypt)
    {
        m_encryption.rounds(l, r);
        m_decryption2.rounds(r, l);
        m_encryption3.rounds(l, r);
    }
    else
    {
        m_decryption3.rounds(l, r);
        m_encryption2.rounds(r, l);
        m_decryption.rounds(l, r);
    }
    DEA::storeBlock(l, r, out);
}

} // namespace Algos
