#include "cipher/SecretKey64.h"

#include "exceptions/CInvalidChainingMode.h"

#include <cstring>

namespace Algos {

namespace {

const long kBlock = 8;

inline void xorBlock(unsigned char* dst, const unsigned char* src)
{
    for (long i = 0; i < kBlock; ++i)
        dst[i] ^= src[i];
}

} // namespace

SecretKey64::SecretKey64(long sizeBits) : SecretKey(sizeBits) {}

SecretKey64::~SecretKey64() = default;

long SecretKey64::getBlockSize() const
{
    return 64;
}

long SecretKey64::run(const unsigned char* in, long n, unsigned char* out, bool encrypt) const
{
    if (n == 0)
        return 0;
    if (!m_initialized)
        throw Key::CKeyNotInitialized();
    if (n < 0 || n % kBlock != 0)
        throw Key::CInvalidDataSize();
    if (m_mode != ECB && m_mode != CBC)
        throw CInvalidChainingMode();
    runBlocks(in, n, out, encrypt);
    return n;
}

long SecretKey64::encrypt(const unsigned char* in, long n, unsigned char* out) const
{
    return run(in, n, out, true);
}

long SecretKey64::decrypt(const unsigned char* in, long n, unsigned char* out) const
{
    return run(in, n, out, false);
}

void SecretKey64::runBlocks(const unsigned char* in, long n, unsigned char* out, bool encrypt) const
{
    char* reg = reinterpret_cast<char*>(m_register);
    for (long off = 0; off < n; off += kBlock) {
        const unsigned char* src = in + off;
        unsigned char* dst = out + off;
        if (m_mode == ECB) {
            process64(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), encrypt);
        } else if (encrypt) {
            xorBlock(m_register, src);
            process64(reg, reg, true);
            std::memcpy(dst, m_register, kBlock);
        } else {
            // Save the cipher block first so that in and out may coincide.
            unsigned char saved[kBlock];
            std::memcpy(saved, src, kBlock);
            process64(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), false);
            xorBlock(dst, m_register);
            std::memcpy(m_register, saved, kBlock);
        }
    }
}

} // namespace Algos
