#ifndef ALGOS_RC4_H
#define ALGOS_RC4_H

#include "Toolbox/crypto/cipher/SecretKey.h"

namespace Algos
{

// The RC4 stream cipher; chaining mode and register play no part.
class RC4 : public SecretKey
{
public:
    RC4();
    ~RC4() override;

    using SecretKey::decrypt;
    using SecretKey::encrypt;

    CryptoString getType() const override;
    // 1 to 256 key bytes.
    bool init(const unsigned char* key, long n) override;
    // Continues the key stream from where the previous call stopped.
    long encrypt(const unsigned char* in, long n, unsigned char* out) const override;
    long decrypt(const unsigned char* in, long n, unsigned char* out) const override;
    long getBlockSize() const override;

    // Starts the key stream again from its beginning.
    void reset();

private:
    unsigned char* m_state;
    unsigned char* m_keyed;
    mutable unsigned char m_i;
    mutable unsigned char m_j;
};

} // namespace Algos

#endif
