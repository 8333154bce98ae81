/*
 * Declares a block cipher whose round count, set once at construction, also fixes the size of its
 * subkey array.
 */
#ifndef ALGOS_RC5_H
#define ALGOS_RC5_H

#include "Toolbox/crypto/cipher/SecretKey64.h"

namespace Algos
{

// RC5-32/r/b: 32-bit words, 12 to 31 rounds.
class RC5 : public SecretKey64
{
public:
    explicit RC5(char rounds);
    ~RC5() override;

    CryptoString getType() const override;
    // 1 to 256 key bytes.
    bool init(const unsigned char* key, long n) override;
    void process64(const char* in, char* out, bool encrypt) const override;

    int getRounds() const { return m_rounds; }

private:
    // Two words for the opening addition and two per round: 12 rounds need 26.
    int subkeyCount() const { return 2 * m_rounds + 2; }

    unsigned char m_rounds;
    unsigned int* m_subkeys;
};

} // namespace Algos

#endif
