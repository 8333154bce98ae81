#ifndef ALGOS_SHADRIVER_H
#define ALGOS_SHADRIVER_H

#include "Toolbox/crypto/hash/HashBytes.h"

#include <cstring>

namespace Algos
{

// The buffering and the big-endian padding that SHA-1, SHA-256 and SHA-512
// share, over blocks of Block bytes. compress(data, blocks) is the digest's
// own multi-block compression; whole blocks go to it straight from the
// caller's data, and only a partial block waits in the buffer.
class ShaDriver
{
public:
    // Takes n > 0 bytes after the waiting ones already in block.
    template <unsigned int Block, class Compress>
    static void absorb(unsigned char* block, unsigned int waiting, const unsigned char* p, long n,
                       Compress compress)
    {
        if (waiting != 0)
        {
            unsigned int room = Block - waiting;
            if (static_cast<unsigned long>(n) < room)
            {
                std::memcpy(block + waiting, p, static_cast<size_t>(n));
                return;
            }
            std::memcpy(block + waiting, p, room);
            compress(block, 1);
            p += room;
            n -= room;
        }
        if (n >= static_cast<long>(Block))
        {
            unsigned long blocks = static_cast<unsigned long>(n) / Block;
            compress(p, blocks);
            p += blocks * Block;
            n -= static_cast<long>(blocks * Block);
        }
        if (n > 0)
            std::memcpy(block, p, static_cast<size_t>(n));
    }

    // The 0x80 marker at pos, zeros, then the bit count as two big-endian
    // words (high, low) closing the last block; one or two compressions.
    template <unsigned int Block, class Word, class Compress>
    static void finish(unsigned char* block, unsigned int pos, Word countHigh, Word countLow,
                       Compress compress)
    {
        const unsigned int end = Block - 2 * sizeof(Word);
        block[pos++] = 0x80;
        if (pos > end)
        {
            std::memset(block + pos, 0, Block - pos);
            compress(block, 1);
            pos = 0;
        }
        std::memset(block + pos, 0, end - pos);
        putBE(block + end, countHigh);
        putBE(block + end + sizeof(Word), countLow);
        compress(block, 1);
    }

    // Blocks of sixteen big-endian words through Compress(state, words), the
    // portable compression of SHA-1 and SHA-256.
    template <void (*Compress)(unsigned int*, const unsigned int*)>
    static void compressEach(unsigned int* state, const unsigned char* data, unsigned long blocks)
    {
        unsigned int w[16];
        for (; blocks > 0; --blocks, data += 64)
        {
            for (int i = 0; i < 16; ++i)
                w[i] = HashBytes::be32(data + 4 * i);
            Compress(state, w);
        }
    }

    // The first count state words, big-endian.
    template <class Word> static void storeBE(char* out, const Word* state, int count)
    {
        unsigned char* dst = reinterpret_cast<unsigned char*>(out);
        for (int i = 0; i < count; ++i)
            putBE(dst + sizeof(Word) * i, state[i]);
    }

private:
    static void putBE(unsigned char* p, unsigned int v) { HashBytes::putBE32(p, v); }
    static void putBE(unsigned char* p, unsigned long long v) { HashBytes::putBE64(p, v); }
};

} // namespace Algos

#endif
