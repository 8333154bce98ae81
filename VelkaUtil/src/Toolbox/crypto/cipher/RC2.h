#ifndef ALGOS_RC2_H
#define ALGOS_RC2_H

#include "Toolbox/crypto/cipher/SecretKey64.h"

namespace Algos
{

// RC2 (RFC 2268) with an effective key length in bits.
class RC2 : public SecretKey64
{
public:
    // Effective lengths above 1024 bits count as 1024.
    explicit RC2(long effectiveBits);
    ~RC2() override;

    CryptoString getType() const override;
    // 1 to 128 key bytes; refused while the effective length is below 1.
    bool init(const unsigned char* key, long n) override;
    void process64(const char* in, char* out, bool encrypt) const override;

private:
    unsigned short* m_subkeys;
};

} // namespace Algos

#endif
