/*
 * Declares single DES as a 64-bit block cipher with a ready schedule for each direction.
 */
#ifndef ALGOS_DES_H
#define ALGOS_DES_H

#include "Toolbox/crypto/cipher/DEA.h"
#include "Toolbox/crypto/cipher/SecretKey64.h"

namespace Algos
{

// Single DES (FIPS 46-3) with an 8-byte key.
class DES : public SecretKey64
{
public:
    DES();
    ~DES() override;

    CryptoString getType() const override;
    bool init(const unsigned char* key, long n) override;
    void process64(const char* in, char* out, bool encrypt) const override;

protected:
    // Protected because DES3 uses these two as its first key's schedules.
    DEA m_encryption;
    DEA m_decryption;
};

} // namespace Algos

#endif
