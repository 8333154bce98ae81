/*
 * Keeps a secret in a fixed 1024-byte buffer that is encrypted between calls. The constructors run
 * setUp, which allocates the buffer and gets the key through Initialize; CopyClearValue then
 * writes the clear bytes and seal encrypts them. GetPin and AddChar decrypt in place, do their
 * work and encrypt again. Key, vector and function pointers are shared by the holders, so a buffer
 * encrypted by one can be decrypted by another.
 */
#include "Toolbox/PinHolder.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "Toolbox/CUtils.h"
#include "Toolbox/TextConversion.h"

namespace
{

const unsigned int kFailure = 0x80004005u;

// Image-wide: every holder of this image shares one key and vector.
PFN_PROTECT_MEMORY g_CryptProtectMemory = nullptr;
PFN_PROTECT_MEMORY g_CryptUnprotectMemory = nullptr;
unsigned char g_pbKey[32];
unsigned char g_pbIV[16];
// Set only after key and vector are fully written. The release store pairs with the acquire load
// in drawKey, so a thread that skips the lock still sees both arrays complete.
std::atomic<bool> g_bIsInitialized{false};
std::mutex g_initLock;

// Draws key and vector once; a failed draw leaves them unset (and is tried
// again later) so that nothing is ever encrypted under a zero key.
bool drawKey()
{
    if (g_bIsInitialized.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> guard(g_initLock);
    // Another thread may have drawn the key while this one waited for the lock. Drawing again
    // would make buffers already encrypted undecryptable.
    if (g_bIsInitialized.load(std::memory_order_relaxed))
        return true;
    unsigned char key[sizeof(g_pbKey)];
    unsigned char iv[sizeof(g_pbIV)];
    // Drawn into locals first, so that a failure of the second draw leaves the shared arrays
    // untouched.
    bool ok = RAND_bytes(key, sizeof(key)) == 1 && RAND_bytes(iv, sizeof(iv)) == 1;
    if (ok)
    {
        memcpy(g_pbKey, key, sizeof(key));
        memcpy(g_pbIV, iv, sizeof(iv));
        g_bIsInitialized.store(true, std::memory_order_release);
    }
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
    return ok;
}

BOOL aesInPlace(void* data, unsigned int size, bool encrypt)
{
    if (data == nullptr || size % 16 != 0 || !drawKey())
        return 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr)
        return 0;
    unsigned char* bytes = static_cast<unsigned char*>(data);
    int out = 0;
    int tail = 0;
    // Padding is off, so the output is exactly as long as the input and can overwrite it; that is
    // why size has to be a multiple of 16.
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, g_pbKey, g_pbIV, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, bytes, &out, bytes, static_cast<int>(size)) == 1 &&
              EVP_CipherFinal_ex(ctx, bytes + out, &tail) == 1 &&
              static_cast<unsigned int>(out + tail) == size;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? 1 : 0;
}

// UTF-8 size of one wide character (0 for one that does not encode).
unsigned int utf8Size(wchar_t ch)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, &ch, 1, nullptr, 0, nullptr, nullptr);
    return n > 0 ? static_cast<unsigned int>(n) : 0;
}

} // namespace

// The third parameter is ignored; it is there to match PFN_PROTECT_MEMORY.
BOOL AesProtectMemory(void* data, unsigned int size, unsigned int)
{
    return aesInPlace(data, size, true);
}

BOOL AesUnprotectMemory(void* data, unsigned int size, unsigned int)
{
    return aesInPlace(data, size, false);
}

bool PinHolder::Initialize()
{
    {
        std::lock_guard<std::mutex> guard(g_initLock);
        if (g_CryptProtectMemory == nullptr || g_CryptUnprotectMemory == nullptr)
        {
            g_CryptProtectMemory = AesProtectMemory;
            g_CryptUnprotectMemory = AesUnprotectMemory;
        }
        m_pfnProtect = g_CryptProtectMemory;
        m_pfnUnprotect = g_CryptUnprotectMemory;
    }
    // Called after the block above has released g_initLock: drawKey takes the same non-recursive
    // mutex and would deadlock inside it.
    return drawKey();
}

void PinHolder::setUp()
{
    m_pbBuffer = new unsigned char[kBufferSize]();
    m_dwLength = 0;
    m_pfnProtect = nullptr;
    m_pfnUnprotect = nullptr;
    m_bUsable = Initialize();
}

// Ends every change of the buffer. If encryption fails, the value is erased rather than left in
// clear, and the holder becomes empty.
void PinHolder::seal()
{
    if (Protect() != 0)
    {
        wipeBuffer();
        m_dwLength = 0;
    }
}

void PinHolder::wipeBuffer()
{
    if (m_pbBuffer != nullptr)
        CUtils::SecureZeroMemory(m_pbBuffer, kBufferSize);
}

PinHolder::PinHolder()
{
    setUp();
    // Even an empty buffer is encrypted, because AddChar decrypts before it appends.
    if (m_bUsable)
        seal();
}

PinHolder::PinHolder(const char* value)
{
    setUp();
    if (m_bUsable)
    {
        size_t length = value != nullptr ? strlen(value) : 0;
        // Clipped while still a size_t, since narrowing a huge length to unsigned int first could
        // wrap it to a small number.
        CopyClearValue(value, length > kBufferSize ? kBufferSize : static_cast<unsigned int>(length));
        seal();
    }
}

PinHolder::PinHolder(const char* value, unsigned int length)
{
    setUp();
    if (m_bUsable)
    {
        CopyClearValue(value, length);
        seal();
    }
}

PinHolder::PinHolder(unsigned char* value, unsigned int length)
{
    setUp();
    if (m_bUsable)
    {
        CopyClearValue(reinterpret_cast<const char*>(value), length);
        seal();
    }
}

PinHolder::PinHolder(const wchar_t* value)
{
    setUp();
    if (m_bUsable)
    {
        CopyClearValue(value, value != nullptr ? static_cast<unsigned int>(wcslen(value)) : 0);
        seal();
    }
}

PinHolder::PinHolder(const wchar_t* value, unsigned int count)
{
    setUp();
    if (m_bUsable)
    {
        CopyClearValue(value, count);
        seal();
    }
}

// Copies the encrypted bytes as they are; no decryption is needed because the key is shared. The
// new holder owns its own buffer.
PinHolder::PinHolder(const PinHolder& other)
    : m_pbBuffer(nullptr), m_dwLength(other.m_dwLength), m_bUsable(other.m_bUsable),
      m_pfnProtect(other.m_pfnProtect), m_pfnUnprotect(other.m_pfnUnprotect)
{
    if (other.m_pbBuffer != nullptr)
    {
        m_pbBuffer = new unsigned char[kBufferSize];
        memcpy(m_pbBuffer, other.m_pbBuffer, kBufferSize);
    }
}

PinHolder& PinHolder::operator=(const PinHolder& other)
{
    if (this == &other)
        return *this;
    if (other.m_pbBuffer != nullptr && m_pbBuffer == nullptr)
        m_pbBuffer = new unsigned char[kBufferSize];
    if (other.m_pbBuffer != nullptr)
    {
        memcpy(m_pbBuffer, other.m_pbBuffer, kBufferSize);
    }
    else if (m_pbBuffer != nullptr)
    {
        wipeBuffer();
        delete[] m_pbBuffer;
        m_pbBuffer = nullptr;
    }
    m_dwLength = other.m_dwLength;
    m_bUsable = other.m_bUsable;
    m_pfnProtect = other.m_pfnProtect;
    m_pfnUnprotect = other.m_pfnUnprotect;
    return *this;
}

PinHolder::~PinHolder()
{
    wipeBuffer();
    delete[] m_pbBuffer;
    m_pbBuffer = nullptr;
    m_dwLength = 0;
}

void PinHolder::CopyClearValue(const char* value, unsigned int length)
{
    if (m_pbBuffer == nullptr)
        return;
    wipeBuffer();
    m_dwLength = 0;
    if (value == nullptr || length == 0)
        return;
    if (length > kBufferSize)
        length = kBufferSize;
    memcpy(m_pbBuffer, value, length);
    m_dwLength = length;
}

void PinHolder::CopyClearValue(const wchar_t* value, unsigned int count)
{
    if (m_pbBuffer == nullptr)
        return;
    wipeBuffer();
    m_dwLength = 0;
    if (value == nullptr || count == 0)
        return;
    // Keep the longest prefix of whole characters whose UTF-8 form fits.
    unsigned int size = 0;
    // With 1022 bytes used, a 3-byte character would give 1025, so the loop stops before it and no
    // character is split. Characters that do not encode count as 0 bytes and do not end the loop.
    unsigned int kept = 0;
    while (kept < count)
    {
        unsigned int n = utf8Size(value[kept]);
        if (size + n > kBufferSize)
            break;
        size += n;
        ++kept;
    }
    if (kept == 0 || size == 0)
        return;
    int written =
        WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(kept), reinterpret_cast<char*>(m_pbBuffer),
                            static_cast<int>(kBufferSize), nullptr, nullptr);
    m_dwLength = written > 0 ? static_cast<unsigned int>(written) : 0;
}

void PinHolder::UpdatePin(const wchar_t* value)
{
    UpdatePin(value, value != nullptr ? static_cast<unsigned int>(wcslen(value)) : 0);
}

void PinHolder::UpdatePin(const wchar_t* value, unsigned int count)
{
    // A holder without a key ignores updates, so clear text is never written to its buffer.
    if (!m_bUsable)
        return;
    CopyClearValue(value, count);
    seal();
}

void PinHolder::UpdatePin(unsigned char* value, unsigned int length)
{
    if (!m_bUsable)
        return;
    CopyClearValue(reinterpret_cast<const char*>(value), length);
    seal();
}

void PinHolder::AddChar(wchar_t ch)
{
    if (!m_bUsable || m_pbBuffer == nullptr)
        return;
    unsigned int n = utf8Size(ch);
    // Checked before decrypting, so a character that does not encode or no longer fits leaves the
    // holder unchanged.
    if (n == 0 || m_dwLength + n > kBufferSize)
        return;
    if (Unprotect() != 0)
        return;
    // Eight bytes are enough: the encoder writes at most 6 per character.
    char encoded[8] = {};
    int written = WideCharToMultiByte(CP_UTF8, 0, &ch, 1, encoded, sizeof(encoded), nullptr, nullptr);
    if (written == static_cast<int>(n))
    {
        memcpy(m_pbBuffer + m_dwLength, encoded, n);
        m_dwLength += n;
    }
    CUtils::SecureZeroMemory(encoded, sizeof(encoded));
    // Needed even if nothing was appended, because the buffer has been in clear since Unprotect.
    seal();
}

void PinHolder::GetPin(CharArray& out) const
{
    // The old contents are overwritten first, as clearing a container need not erase its bytes.
    if (!out.empty())
        CUtils::SecureZeroMemory(out.data(), out.size());
    out.clear();
    if (m_dwLength == 0 || Unprotect() != 0)
        return;
    out.resize(m_dwLength);
    memcpy(out.data(), m_pbBuffer, m_dwLength);
    // The caller already has its copy; a buffer that cannot be encrypted again must not stay
    // readable.
    if (Protect() != 0)
        CUtils::SecureZeroMemory(m_pbBuffer, kBufferSize);
}

// Encrypts the whole buffer whatever the length. Calls must alternate with Unprotect, since a
// second Protect would encrypt the ciphertext again. It is const because only the pointed-to bytes
// change, yet it does rewrite them, so even readers of one holder must not overlap.
unsigned int PinHolder::Protect() const
{
    if (m_pfnProtect == nullptr || m_pbBuffer == nullptr)
        return kFailure;
    return m_pfnProtect(m_pbBuffer, kBufferSize, 0) ? 0 : kFailure;
}

unsigned int PinHolder::Unprotect() const
{
    if (m_pfnUnprotect == nullptr || m_pbBuffer == nullptr)
        return kFailure;
    return m_pfnUnprotect(m_pbBuffer, kBufferSize, 0) ? 0 : kFailure;
}

// Leaves plain zeros, not ciphertext. GetPin returns early at length 0, and an AddChar that
// decrypts the zeros gets meaningless bytes, of which only those below m_dwLength count.
void PinHolder::Clear()
{
    wipeBuffer();
    m_dwLength = 0;
}
