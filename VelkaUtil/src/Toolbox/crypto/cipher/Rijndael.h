#ifndef ALGOS_RIJNDAEL_H
#define ALGOS_RIJNDAEL_H

namespace Algos
{

// One AES key schedule, for encryption or for the equivalent inverse cipher.
class Rijndael
{
public:
    Rijndael();
    ~Rijndael();

    Rijndael(const Rijndael&) = delete;
    Rijndael& operator=(const Rijndael&) = delete;

    // Returns the number of rounds, 0 for a key size not offered.
    int init(const unsigned char* key, long bits, bool forEncryption);
    static int setupKey(unsigned int* rk, const unsigned char* key, long bits);
    static void invertKey(unsigned int* rk, int rounds);

    void process(const char* in, char* out) const;
    void encrypt(const unsigned char* in, unsigned char* out) const;
    void decrypt(const unsigned char* in, unsigned char* out) const;

    int getRounds() const { return m_rounds; }
    bool isEncryption() const { return m_encrypt; }
    // The round keys in block byte order, as the AES instructions take them.
    const unsigned char* getRoundKeyBytes() const { return m_rkBytes; }

private:
    unsigned int m_rk[60];
    int m_rounds;
    bool m_encrypt;
    alignas(16) unsigned char m_rkBytes[240];
};

} // namespace Algos

#endif
