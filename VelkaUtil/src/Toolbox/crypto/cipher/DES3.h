#ifndef ALGOS_DES3_H
#define ALGOS_DES3_H

#include "Toolbox/crypto/cipher/DES.h"

namespace Algos
{

// Triple DES, encrypt-decrypt-encrypt, with a two-key (16-byte) or
// three-key (24-byte) value; the first key's schedules are those of DES.
class DES3 : public DES
{
public:
    DES3();
    ~DES3() override;

    CryptoString getType() const override;
    bool init(const unsigned char* key, long n) override;
    void process64(const char* in, char* out, bool encrypt) const override;

private:
    DEA m_encryption2;
    DEA m_decryption2;
    DEA m_encryption3;
    DEA m_decryption3;
};

} // namespace Algos

#endif
