#ifndef ALGOS_RCKEYEXPANSION_H
#define ALGOS_RCKEYEXPANSION_H

namespace Algos {

// The key expansion that RC5 and RC6 share, and their little-endian words.
class RcKeyExpansion {
public:
    // Fills t subkeys from n key bytes (1 to 256).
    static void expand(unsigned int* s, int t, const unsigned char* key, long n);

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
