/*
 * Supplies what the ciphers have in common above the raw-pointer calls: creation by name, the
 * chaining settings, and byte-array versions of encrypt and decrypt. Those check the length, make
 * room in the output and pass on to the virtual pointer overload, where the cipher does its work.
 * getInstance hands out an object without a key, so the caller must run init on it before
 * processing data, and must delete it.
 */
#include "Toolbox/crypto/cipher/SecretKey.h"

#include "Toolbox/crypto/CMemoryWipe.h"
#include "Toolbox/crypto/cipher/AES.h"
#include "Toolbox/crypto/cipher/DES.h"
#include "Toolbox/crypto/cipher/DES3.h"
#include "Toolbox/crypto/cipher/RC2.h"
#include "Toolbox/crypto/cipher/RC4.h"
#include "Toolbox/crypto/cipher/RC5.h"
#include "Toolbox/crypto/cipher/RC6.h"
#include "Toolbox/crypto/exceptions/CAllocationFailure.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace Algos
{

// The chaining value is all zero bytes until setICV replaces it.
SecretKey::SecretKey(long sizeBits) : Key(sizeBits), m_mode(ECB)
{
    std::memset(m_register, 0, sizeof(m_register));
}

SecretKey::~SecretKey()
{
    CMemoryWipe::wipe(m_register, sizeof(m_register));
}

SecretKey* SecretKey::getInstance(const char* name, long bits)
{
    if (name == nullptr)
        return nullptr;
    if (strcasecmp(name, "aes") == 0)
    {
        if (bits == 128 || bits == 192 || bits == 256)
            return new AES(bits);
        return nullptr;
    }
    if (strcasecmp(name, "des") == 0)
    {
        if (bits == 64)
            return new DES();
        // Both sizes give the same object; the size asked for is not passed on.
        if (bits == 128 || bits == 192)
            return new DES3();
        return nullptr;
    }
    // Here bits is the effective key length, not the length of the key given to init.
    if (strcasecmp(name, "rc2") == 0)
        return new RC2(bits);
    if (strcasecmp(name, "rc4") == 0)
        return new RC4();
    // RC5 and RC6 ignore bits and get the lowest round count their classes allow.
    if (strcasecmp(name, "rc5") == 0)
        return new RC5(12);
    if (strcasecmp(name, "rc6") == 0)
        return new RC6(20);
    return nullptr;
}

bool SecretKey::setMode(ChainingMode mode)
{
    // As unsigned, a negative value becomes large, so one comparison covers both ends.
    if (static_cast<unsigned int>(mode) > 3)
        return false;
    m_mode = mode;
    return true;
}

bool SecretKey::setICV(const ByteArray& icv)
{
    // Bits to bytes: 64 gives 8. Extra bytes in icv are ignored, and a stream cipher, with 0,
    // accepts an array of whatever length.
    long blockBytes = getBlockSize() / 8;
    if (icv.getLength() < blockBytes)
        return false;
    if (blockBytes > 0)
        std::memcpy(m_register, icv.getData(), static_cast<size_t>(blockBytes));
    return true;
}

void SecretKey::setICV(const unsigned char* icv)
{
    long blockBytes = getBlockSize() / 8;
    if (icv != nullptr && blockBytes > 0)
        std::memcpy(m_register, icv, static_cast<size_t>(blockBytes));
}

void SecretKey::checkArrayInput(const ByteArray& in) const
{
    // With 16-byte blocks, 32 bytes pass and 20 are refused; a block size of 0 skips the remainder
    // test and its division by zero.
    long blockBytes = getBlockSize() / 8;
    if (in.getLength() <= 0 || (blockBytes > 0 && in.getLength() % blockBytes != 0))
        throw Key::CInvalidDataSize();
}

long SecretKey::encrypt(const ByteArray& in, ByteArray& out) const
{
    checkArrayInput(in);
    try
    {
        out.setSize(in.getLength());
    }
    catch (const std::bad_alloc&)
    {
        throw CAllocationFailure();
    }
    long n = encrypt(in.getData(), in.getLength(), out.getData());
    // The length follows the count that the cipher reports.
    out.setLength(n);
    return n;
}

long SecretKey::decrypt(const ByteArray& in, ByteArray& out) const
{
    checkArrayInput(in);
    try
    {
        out.setSize(in.getLength());
    }
    catch (const std::bad_alloc&)
    {
        throw CAllocationFailure();
    }
    long n = decrypt(in.getData(), in.getLength(), out.getData());
    out.setLength(n);
    return n;
}

namespace
{

ByteArray outputFor(const ByteArray& in)
{
    try
    {
        return ByteArray(in.getLength(), 32);
    }
    catch (const std::bad_alloc&)
    {
        throw CAllocationFailure();
    }
}

} // namespace

ByteArray SecretKey::encrypt(const ByteArray& in) const
{
    // Checked before the result is allocated, so a bad length is reported as such; the overload
    // called below checks again.
    checkArrayInput(in);
    ByteArray out = outputFor(in);
    encrypt(in, out);
    return out;
}

ByteArray SecretKey::decrypt(const ByteArray& in) const
{
    checkArrayInput(in);
    ByteArray out = outputFor(in);
    decrypt(in, out);
    return out;
}

} // namespace Algos
