#ifndef ALGOS_BLOCKWORDS_H
#define ALGOS_BLOCKWORDS_H

namespace Algos
{

// Big-endian 32-bit words of a cipher block, as DES and AES read them.
class BlockWords
{
public:
    static unsigned int be32(const unsigned char* p)
    {
        return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
               (static_cast<unsigned int>(p[2]) << 8) | p[3];
    }

    static void putBe32(unsigned char* p, unsigned int v)
    {
        p[0] = static_cast<unsigned char>(v >> 24);
        p[1] = static_cast<unsigned char>(v >> 16);
        p[2] = static_cast<unsigned char>(v >> 8);
        p[3] = static_cast<unsigned char>(v);
    }
};

} // namespace Algos

#endif
