#ifndef ALGOS_DEA_H
#define ALGOS_DEA_H

namespace Algos
{

// One DES key schedule (16 rounds, two subkey words per round), for
// encryption or, with the rounds reversed, for decryption.
class DEA
{
public:
    // Builds the schedule at once when given a key; null leaves it empty.
    DEA(const unsigned char* key = nullptr, bool forEncryption = true);
    ~DEA();

    DEA(const DEA&) = delete;
    DEA& operator=(const DEA&) = delete;

    // 8 key bytes; the parity bits are ignored.
    void init(const unsigned char* key, bool forEncryption);
    void process(const char* in, char* out) const;

    static void iperm(unsigned int& left, unsigned int& right);
    static void fperm(unsigned int& left, unsigned int& right);
    // A block read into two halves through the initial permutation, and the
    // halves as rounds leaves them written back through the final one, with
    // the closing swap: the ends of process for callers chaining schedules.
    static void loadBlock(const char* in, unsigned int& left, unsigned int& right);
    static void storeBlock(unsigned int left, unsigned int right, char* out);
    // The 16 rounds on two halves after the initial permutation; on return
    // left and right hold L16 and R16 (the final swap is the caller's).
    void rounds(unsigned int& left, unsigned int& right) const;

private:
    unsigned int m_keys[32];
};

} // namespace Algos

#endif
