#ifndef ALGOS_BLOCKSECRETKEY_H
#define ALGOS_BLOCKSECRETKEY_H

#include "Toolbox/crypto/cipher/SecretKey.h"
#include "Toolbox/crypto/exceptions/CInvalidChainingMode.h"

#include <cstring>

namespace Algos
{

// ECB and CBC over a cipher with blocks of Bytes bytes. Impl (SecretKey64,
// SecretKey128) keeps its virtual runBlocks, through which a cipher may take
// over whole runs; the block size is a constant so that the loop stays as
// tight as a hand-written one. Adds no virtual operation of its own.
template <class Impl, long Bytes> class BlockSecretKey : public SecretKey
{
public:
    using SecretKey::decrypt;
    using SecretKey::encrypt;

    long encrypt(const unsigned char* in, long n, unsigned char* out) const override
    {
        return run(in, n, out, true);
    }
    long decrypt(const unsigned char* in, long n, unsigned char* out) const override
    {
        return run(in, n, out, false);
    }
    long getBlockSize() const override { return 8 * Bytes; }

protected:
    explicit BlockSecretKey(long sizeBits) : SecretKey(sizeBits) {}

    // Whole blocks in the current mode, one block at a time through
    // process(in, out, encrypt), which may work in place.
    template <class Process>
    void chainBlocks(const unsigned char* in, long n, unsigned char* out, bool encrypt, Process process) const
    {
        char* reg = reinterpret_cast<char*>(m_register);
        for (long off = 0; off < n; off += Bytes)
        {
            const unsigned char* src = in + off;
            unsigned char* dst = out + off;
            if (m_mode == ECB)
            {
                process(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), encrypt);
            }
            else if (encrypt)
            {
                xorBlock(m_register, src);
                process(reg, reg, true);
                std::memcpy(dst, m_register, Bytes);
            }
            else
            {
                // Save the cipher block first so that in and out may coincide.
                unsigned char saved[Bytes];
                std::memcpy(saved, src, Bytes);
                process(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), false);
                xorBlock(dst, m_register);
                std::memcpy(m_register, saved, Bytes);
            }
        }
    }

private:
    static void xorBlock(unsigned char* dst, const unsigned char* src)
    {
        for (long i = 0; i < Bytes; ++i)
            dst[i] ^= src[i];
    }

    long run(const unsigned char* in, long n, unsigned char* out, bool encrypt) const
    {
        if (n == 0)
            return 0;
        if (!m_initialized)
            throw Key::CKeyNotInitialized();
        if (n < 0 || n % Bytes != 0)
            throw Key::CInvalidDataSize();
        if (m_mode != ECB && m_mode != CBC)
            throw CInvalidChainingMode();
        static_cast<const Impl*>(this)->runBlocks(in, n, out, encrypt);
        return n;
    }
};

} // namespace Algos

#endif
