/*
 * Declares the AES cipher, which holds one schedule for each direction, both built from the same
 * key by init, so that the const block operations only have to choose between them.
 */
#ifndef ALGOS_AES_H
#define ALGOS_AES_H

#include "Toolbox/crypto/cipher/Rijndael.h"
#include "Toolbox/crypto/cipher/SecretKey128.h"

namespace Algos
{

// AES (FIPS 197) with 128-, 192- or 256-bit keys.
class AES : public SecretKey128
{
public:
    explicit AES(long bits);
    ~AES() override;

    CryptoString getType() const override;
    bool init(const unsigned char* key, long n) override;
    void process128(const char* in, char* out, bool encrypt) const override;

protected:
    void runBlocks(const unsigned char* in, long n, unsigned char* out, bool encrypt) const override;

private:
    Rijndael m_encryption;
    Rijndael m_decryption;
};

} // namespace Algos

#endif
