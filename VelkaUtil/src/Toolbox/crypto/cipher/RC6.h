/*
 * Declares a four-word block cipher whose constructor settles the round count, and with it the
 * subkey array's length.
 */
#ifndef ALGOS_RC6_H
#define ALGOS_RC6_H

#include "Toolbox/crypto/cipher/SecretKey128.h"

namespace Algos
{

// RC6-32/r/b: 32-bit words, 20 to 31 rounds.
class RC6 : public SecretKey128
{
public:
    explicit RC6(char rounds);
    ~RC6() override;

    CryptoString getType() const override;
    // 1 to 256 key bytes.
    bool init(const unsigned char* key, long n) override;
    void process128(const char* in, char* out, bool encrypt) const override;

    int getRounds() const { return m_rounds; }

private:
    // Two words before the rounds, two per round and two after: 20 rounds need 44.
    int subkeyCount() const { return 2 * m_rounds + 4; }

    unsigned char m_rounds;
    unsigned int* m_subkeys;
};

} // namespace Algos

#endif
