/*
 * Rotates words and converts between byte buffers and 32- or 64-bit words of a fixed byte order,
 * so that a digest comes out the same on either kind of host. A load copies the bytes into a local
 * word and swaps it when the host order differs from the wanted one; a store swaps first and
 * copies afterwards. Pointers and lengths go unchecked, so the caller must supply every byte a
 * call covers.
 */
#ifndef ALGOS_HASHBYTES_H
#define ALGOS_HASHBYTES_H

#include <cstring>

namespace Algos
{

// Byte-order loads and stores shared by the digests; memcpy keeps them free
// of alignment and aliasing traps and compiles to plain moves.
class HashBytes
{
public:
    // n must lie between 1 and 31, because n = 0 would shift right by 32, which is undefined for a
    // 32-bit operand.
    static unsigned int rotl(unsigned int x, int n) { return (x << n) | (x >> (32 - n)); }
    static unsigned int rotr(unsigned int x, int n) { return (x >> n) | (x << (32 - n)); }
    static unsigned long long rotr64(unsigned long long x, int n) { return (x >> n) | (x << (64 - n)); }

    static unsigned int swap32(unsigned int x) { return __builtin_bswap32(x); }
    static unsigned long long swap64(unsigned long long x) { return __builtin_bswap64(x); }

    static unsigned int le32(const unsigned char* p)
    {
        unsigned int v;
        std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        v = swap32(v);
#endif
        return v;
    }
    // Bytes 01 02 03 04 give 0x01020304 on any host: a little-endian one first reads 0x04030201
    // and then swaps it.
    static unsigned int be32(const unsigned char* p)
    {
        unsigned int v;
        std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
        v = swap32(v);
#endif
        return v;
    }
    static unsigned long long be64(const unsigned char* p)
    {
        unsigned long long v;
        std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
        v = swap64(v);
#endif
        return v;
    }
    static void putBE32(unsigned char* p, unsigned int v)
    {
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
        v = swap32(v);
#endif
        std::memcpy(p, &v, 4);
    }
    static void putBE64(unsigned char* p, unsigned long long v)
    {
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
        v = swap64(v);
#endif
        std::memcpy(p, &v, 8);
    }

    // count is in words, so 4 * count bytes are read.
    static void loadLE32(unsigned int* w, const unsigned char* p, int count)
    {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (int i = 0; i < count; ++i)
            w[i] = le32(p + 4 * i);
#else
        std::memcpy(w, p, static_cast<size_t>(count) * 4);
#endif
    }
    static void storeLE32(unsigned char* p, const unsigned int* w, int count)
    {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (int i = 0; i < count; ++i)
        {
            unsigned int v = swap32(w[i]);
            std::memcpy(p + 4 * i, &v, 4);
        }
#else
        std::memcpy(p, w, static_cast<size_t>(count) * 4);
#endif
    }
};

} // namespace Algos

#endif
