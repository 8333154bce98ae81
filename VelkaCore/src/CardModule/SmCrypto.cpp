/*
 * Encrypts, decrypts and authenticates secure-messaging data with DES, building fresh cipher
 * objects in each call so that no chaining state passes from one call to the next. The triple-DES
 * functions and the MAC get their ciphers from makeKey, and the MAC expects data that has already
 * been filled up to whole blocks, which is what pad does.
 */
#include "CardModule/SmCrypto.h"

#include "Toolbox/crypto/cipher/SecretKey.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace SmCrypto
{

namespace
{

const unsigned char kZeroIv[8] = {0, 0, 0, 0, 0, 0, 0, 0};

std::unique_ptr<Algos::SecretKey> makeKey(const unsigned char* key, long bits,
                                          Algos::SecretKey::ChainingMode mode)
{
    std::unique_ptr<Algos::SecretKey> cipher(Algos::SecretKey::getInstance("DES", bits));
    // Key sizes count eight bits per byte, parity included: 128 takes 16 key bytes, 64 takes 8.
    cipher->init(key, bits / 8);
    cipher->setMode(mode);
    cipher->setICV(kZeroIv);
    return cipher;
}

} // namespace

void tdesCbc(const unsigned char* key, const unsigned char* in, size_t n, unsigned char* out, bool encrypt)
{
    if (n == 0)
    {
        return;
    }
    std::unique_ptr<Algos::SecretKey> cipher = makeKey(key, 128, Algos::SecretKey::CBC);
    if (encrypt)
    {
        cipher->encrypt(in, static_cast<long>(n), out);
    }
    else
    {
        cipher->decrypt(in, static_cast<long>(n), out);
    }
}

void tdesEcb(const unsigned char* key, const unsigned char* in, size_t n, unsigned char* out, bool encrypt)
{
    if (n == 0)
    {
        return;
    }
    std::unique_ptr<Algos::SecretKey> cipher = makeKey(key, 128, Algos::SecretKey::ECB);
    if (encrypt)
    {
        cipher->encrypt(in, static_cast<long>(n), out);
    }
    else
    {
        cipher->decrypt(in, static_cast<long>(n), out);
    }
}

// Each pass of the loop overwrites block, which ends as the last ciphertext block. Only that block
// goes through the decryption under B and the encryption under A. Input that is not a multiple of
// 8 would be read past its end.
void retailMac(const unsigned char* key, const unsigned char* data, size_t n, unsigned char* mac)
{
    unsigned char block[8];
    std::memset(block, 0, sizeof(block));
    {
        std::unique_ptr<Algos::SecretKey> a = makeKey(key, 64, Algos::SecretKey::CBC);
        // Single DES under A over the whole input, eight bytes at a time: the
        // chaining value carries over from one call to the next.
        for (size_t i = 0; i < n; i += 8)
        {
            a->encrypt(data + i, 8, block);
        }
    }
    std::unique_ptr<Algos::SecretKey> b = makeKey(key + 8, 64, Algos::SecretKey::ECB);
    b->decrypt(block, 8, block);
    std::unique_ptr<Algos::SecretKey> a = makeKey(key, 64, Algos::SecretKey::ECB);
    a->encrypt(block, 8, mac);
    wipe(block, sizeof(block));
}

size_t padLength(size_t n)
{
    // n = 5 gives 8, but n = 8 gives 16: a full block gains another one, so that the 80 marker has
    // a place.
    return (n / 8 + 1) * 8;
}

// The buffer must have room for padLength(n) bytes, up to 8 more than n.
void pad(unsigned char* data, size_t n)
{
    const size_t total = padLength(n);
    data[n] = 0x80;
    std::memset(data + n + 1, 0, total - n - 1);
}

void increment(unsigned char* counter)
{
    for (int i = 7; i >= 0; --i)
    {
        // A byte that does not wrap ends the carry: 01 FF becomes 02 00, and eight FF bytes become
        // eight zeros.
        if (++counter[i] != 0)
        {
            break;
        }
    }
}

void wipe(void* p, size_t n)
{
    if (p != nullptr && n != 0)
    {
        OPENSSL_cleanse(p, n);
    }
}

} // namespace SmCrypto
