/*
 * Builds an encryption and a decryption schedule from one key in init and picks one of them for
 * each block.
 */
#include "Toolbox/crypto/cipher/DES.h"

namespace Algos
{

DES::DES() : SecretKey64(64) {}

DES::~DES() = default;

CryptoString DES::getType() const
{
    return CryptoString("DES");
}

bool DES::init(const unsigned char* key, long n)
{
    // Rejects the key before any schedule is touched.
    if (key == nullptr || n != 8)
        return false;
    m_encryption.init(key, true);
    m_decryption.init(key, false);
    m_initialized = true;
    return true;
}

void DES::process64(const char* in, char* out, bool encrypt) const
{
    if (encrypt)
        m_encryption.process(in, out);
    else
        m_decryption.process(in, out);
}

} // namespace Algos
