/*
 * Key setup shuffles a 256-byte table under the key and keeps a second copy of the result.
 * Encryption then walks the live table, swapping two entries per byte, and XORs the bytes it
 * yields onto the data. init must succeed first; after that the table and both indices carry over
 * between calls, so the two sides must process the same number of bytes in the same order. reset
 * goes back to the copy without needing the key again.
 */
#include "Toolbox/crypto/cipher/RC4.h"

#include "Toolbox/crypto/CMemoryWipe.h"

#include <cstring>

namespace Algos
{

RC4::RC4() : SecretKey(2048), m_state(nullptr), m_keyed(nullptr), m_i(0), m_j(0) {}

RC4::~RC4()
{
    if (m_state != nullptr)
    {
        CMemoryWipe::wipe(m_state, 256);
        CMemoryWipe::wipe(m_keyed, 256);
    }
    delete[] m_state;
    delete[] m_keyed;
}

CryptoString RC4::getType() const
{
    return CryptoString("RC4");
}

long RC4::getBlockSize() const
{
    // Zero makes the byte-array size check accept lengths of one byte or more and makes setICV
    // copy nothing.
    return 0;
}

bool RC4::init(const unsigned char* key, long n)
{
    // A zero-length key would leave the schedule without a key byte to repeat.
    if (key == nullptr || n < 1 || n > 256)
        return false;
    if (m_state == nullptr)
    {
        m_state = new unsigned char[256];
        m_keyed = new unsigned char[256];
    }
    unsigned char* s = m_state;
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    unsigned int j = 0;
    for (int i = 0; i < 256; ++i)
    {
        // i % n repeats a short key: with 5 bytes, step 7 uses key[2].
        j = (j + s[i] + key[i % n]) & 0xFF;
        unsigned char t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    std::memcpy(m_keyed, s, 256);
    m_i = 0;
    m_j = 0;
    m_initialized = true;
    return true;
}

void RC4::reset()
{
    if (m_state == nullptr)
        return;
    std::memcpy(m_state, m_keyed, 256);
    m_i = 0;
    m_j = 0;
}

long RC4::encrypt(const unsigned char* in, long n, unsigned char* out) const
{
    if (!m_initialized)
        throw Key::CKeyNotInitialized();
    if (n <= 0)
        throw Key::CInvalidDataSize();
    unsigned char* s = m_state;
    unsigned int x = m_i;
    unsigned int y = m_j;
    long k = 0;
    // Eight key-stream bytes gathered in a word, then one XOR per word.
    for (; k + 8 <= n; k += 8)
    {
        // Byte q of the stream must land at address q of the word, hence a shift that depends on
        // byte order.
        unsigned long long stream = 0;
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q)
        {
            x = (x + 1) & 0xFF;
            unsigned int a = s[x];
            y = (y + a) & 0xFF;
            unsigned int b = s[y];
            s[x] = static_cast<unsigned char>(b);
            s[y] = static_cast<unsigned char>(a);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            stream |= static_cast<unsigned long long>(s[(a + b) & 0xFF]) << (56 - 8 * q);
#else
            stream |= static_cast<unsigned long long>(s[(a + b) & 0xFF]) << (8 * q);
#endif
        }
        unsigned long long word;
        std::memcpy(&word, in + k, 8);
        word ^= stream;
        std::memcpy(out + k, &word, 8);
    }
    // The last 0 to 7 bytes: n = 19 makes two words and three single steps.
    for (; k < n; ++k)
    {
        x = (x + 1) & 0xFF;
        unsigned int a = s[x];
        y = (y + a) & 0xFF;
        unsigned int b = s[y];
        s[x] = static_cast<unsigned char>(b);
        s[y] = static_cast<unsigned char>(a);
        out[k] = static_cast<unsigned char>(in[k] ^ s[(a + b) & 0xFF]);
    }
    m_i = static_cast<unsigned char>(x);
    m_j = static_cast<unsigned char>(y);
    return n;
}

long RC4::decrypt(const unsigned char* in, long n, unsigned char* out) const
{
    // XOR with the same key stream undoes itself, given the same starting position.
    return encrypt(in, n, out);
}

} // namespace Algos
