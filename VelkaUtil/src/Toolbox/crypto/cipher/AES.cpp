/*
 * Both directions get their own key schedule in init, and m_initialized is set only after that.
 * Runs of blocks go to the AES instructions when the processor has them and to the base class
 * otherwise; process128 handles one block through the schedules' own code.
 */
#include "Toolbox/crypto/cipher/AES.h"

#include "Toolbox/crypto/CCpuFeatures.h"
#include "Toolbox/crypto/cipher/AesNi.h"

namespace Algos
{

AES::AES(long bits) : SecretKey128(bits) {}

AES::~AES() = default;

CryptoString AES::getType() const
{
    return CryptoString("AES");
}

bool AES::init(const unsigned char* key, long n)
{
    // The key length must match the size given to the constructor, for example n = 32 when m_size
    // is 256.
    if (key == nullptr || n * 8 != m_size)
        return false;
    if (m_encryption.init(key, m_size, true) == 0)
        return false;
    m_decryption.init(key, m_size, false);
    m_initialized = true;
    return true;
}

void AES::process128(const char* in, char* out, bool encrypt) const
{
    if (encrypt)
        m_encryption.process(in, out);
    else
        m_decryption.process(in, out);
}

void AES::runBlocks(const unsigned char* in, long n, unsigned char* out, bool encrypt) const
{
    if (!CCpuFeatures::hasAesNi())
    {
        SecretKey128::runBlocks(in, n, out, encrypt);
        return;
    }
    const Rijndael& schedule = encrypt ? m_encryption : m_decryption;
    const unsigned char* rk = schedule.getRoundKeyBytes();
    int rounds = schedule.getRounds();
    long blocks = n / 16;
    if (m_mode == ECB)
    {
        if (encrypt)
            AesNi::encryptEcb(rk, rounds, in, out, blocks);
        else
            AesNi::decryptEcb(rk, rounds, in, out, blocks);
    }
    else if (encrypt)
    {
        // m_register goes in as the IV and comes back as the last cipher block, so a later call
        // continues the chain.
        AesNi::encryptCbc(rk, rounds, in, out, blocks, m_register);
    }
    else
    {
        AesNi::decryptCbc(rk, rounds, in, out, blocks, m_register);
    }
}

} // namespace Algos
