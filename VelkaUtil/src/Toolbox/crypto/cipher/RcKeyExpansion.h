#ifndef ALGOS_RCKEYEXPANSION_H
#define ALGOS_RCKEYEXPANSION_H

namespace Algos
{

// The key expansion that RC5 and RC6 share, the keeping of their subkey
// arrays, and their word operations.
class RcKeyExpansion
{
public:
    // Fills t subkeys from n key bytes (1 to 256).
    static void expand(unsigned int* s, int t, const unsigned char* key, long n);

    // Replaces subkeys (t words, or null) by a new array expanded from the key;
    // the old array is wiped and freed. False, with nothing changed, for a
    // key that is null or not 1 to 256 bytes long.
    static bool schedule(unsigned int*& subkeys, int t, const unsigned char* key, long n);
    // Wipes and frees t subkeys; null is left alone.
    static void release(unsigned int*& subkeys, int t);

    // The round count asked for, kept within least to 31.
    static unsigned char clampRounds(char rounds, unsigned char least)
    {
        unsigned char r = static_cast<unsigned char>(rounds);
        if (r < least)
            return least;
        return r > 31 ? 31 : r;
    }

    // Rotations by the low five bits of n.
    static unsigned int rotl(unsigned int x, unsigned int n)
    {
        n &= 31;
        return n == 0 ? x : (x << n) | (x >> (32 - n));
    }

    static unsigned int rotr(unsigned int x, unsigned int n)
    {
        n &= 31;
        return n == 0 ? x : (x >> n) | (x << (32 - n));
    }

    static unsigned int le32(const unsigned char* p)
    {
        return p[0] | (static_cast<unsigned int>(p[1]) << 8) | (static_cast<unsigned int>(p[2]) << 16) |
               (static_cast<unsigned int>(p[3]) << 24);
    }

    static void putLe32(unsigned char* p, unsigned int v)
    {
        p[0] = static_cast<unsigned char>(v);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16);
        p[3] = static_cast<unsigned char>(v >> 24);
    }
};

} // namespace Algos

#endif
