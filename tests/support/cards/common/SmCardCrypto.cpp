/*
 * Runs the block cipher and RSA steps that a virtual card needs to protect and check its messages.
 * The DES functions choose a cipher name by key length and hand the work to run, which uses a zero
 * IV and no padding, so callers apply pad first and unpad afterwards. retailMac is built on the
 * same helper. No state is kept between calls, and an OpenSSL failure surfaces as an exception.
 */
#include "cards/common/SmCardCrypto.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>

namespace smcard
{

namespace
{

struct CtxFree
{
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Padding is switched off, so the input must be whole 8-byte blocks; a partial block makes the
// final step fail and throws. No key length is passed to OpenSSL, so key must hold as many bytes
// as the named cipher reads.
Bytes run(const char* name, const Bytes& key, const Bytes& in, bool encrypt)
{
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr),
                                                                   &EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    const unsigned char iv[8] = {0};
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    if (!cipher || !ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1)
        throw std::runtime_error(std::string("cipher failed: ") + name);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

} // namespace

Bytes tdesCbc(const Bytes& key16, const Bytes& in, bool encrypt)
{
    return run("DES-EDE-CBC", key16, in, encrypt);
}

Bytes tdesEcb(const Bytes& key16, const Bytes& in, bool encrypt)
{
    return run("DES-EDE-ECB", key16, in, encrypt);
}

// With K used thrice, encrypt, decrypt, encrypt under K cancels down to one DES encryption.
Bytes desEcb(const Bytes& key, const Bytes& in)
{
    // Single DES as three-key triple DES with one key thrice: the default
    // provider has no single DES.
    if (key.size() == 8)
        return run("DES-EDE3-ECB", cat({key, key, key}), in, true);
    if (key.size() == 16)
        return run("DES-EDE-ECB", key, in, true);
    if (key.size() == 24)
        return run("DES-EDE3-ECB", key, in, true);
    return Bytes();
}

Bytes desCbc(const Bytes& key, const Bytes& in, bool encrypt)
{
    if (key.size() == 8)
        return run("DES-EDE3-CBC", cat({key, key, key}), in, encrypt);
    if (key.size() == 16)
        return run("DES-EDE-CBC", key, in, encrypt);
    if (key.size() == 24)
        return run("DES-EDE3-CBC", key, in, encrypt);
    return Bytes();
}

Bytes rsaRaw(const Bytes& modulus, const Bytes& exponent, const Bytes& in)
{
    BN_CTX* context = BN_CTX_new();
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* d = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    BIGNUM* c = BN_bin2bn(in.data(), static_cast<int>(in.size()), nullptr);
    BIGNUM* m = BN_new();
    Bytes out(modulus.size());
    // BN_bn2binpad fills with leading zeros, so a 256-byte modulus gives 256 bytes even when the
    // result is a smaller number.
    const bool done =
        context != nullptr && n != nullptr && d != nullptr && c != nullptr && m != nullptr &&
        BN_mod_exp(m, c, d, n, context) == 1 &&
        BN_bn2binpad(m, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
    // All numbers are released before the throw below; the exponent and the result are also wiped,
    // as the exponent may be a private one.
    BN_clear_free(m);
    BN_free(c);
    BN_clear_free(d);
    BN_free(n);
    BN_CTX_free(context);
    if (!done)
        throw std::runtime_error("raw RSA failed");
    return out;
}

// For 24 bytes, head is 16: two blocks are chained under K1, and the second cipher block is XORed
// into the last block before the triple DES step. For 8 bytes the chain stays zero and only that
// step runs.
Bytes retailMac(const Bytes& key16, const Bytes& data)
{
    const Bytes& padded = data;
    if (padded.empty() || padded.size() % 8 != 0)
        throw std::runtime_error("retail MAC of a partial block");
    const Bytes k1(key16.begin(), key16.begin() + 8);
    // Single DES as triple DES with K1 twice (single DES sits in OpenSSL's legacy provider).
    const Bytes k1k1 = cat({k1, k1});
    Bytes chain(8, 0);
    const std::size_t head = padded.size() - 8;
    if (head > 0)
    {
        const Bytes c = run("DES-EDE-CBC", k1k1, Bytes(padded.begin(), padded.begin() + head), true);
        chain.assign(c.end() - 8, c.end());
    }
    Bytes last(padded.end() - 8, padded.end());
    for (int i = 0; i < 8; ++i)
        last[i] ^= chain[i];
    return run("DES-EDE-ECB", key16, last, true);
}

// At least one byte is added: 5 bytes gain 80 00 00, and 8 bytes grow to 16, so unpad can tell
// padding from data.
Bytes pad(const Bytes& data)
{
    Bytes out(data);
    out.push_back(0x80);
    while (out.size() % 8 != 0)
        out.push_back(0x00);
    return out;
}

// Trailing zeros are dropped before the marker is checked, so data is already shortened when this
// returns false.
bool unpad(Bytes& data)
{
    while (!data.empty() && data.back() == 0x00)
        data.pop_back();
    if (data.empty() || data.back() != 0x80)
        return false;
    data.pop_back();
    return true;
}

// 127 gives 7F, 200 gives 81 C8 and 600 gives 82 02 58; n must not exceed 65535.
Bytes berLength(std::size_t n)
{
    if (n < 0x80)
        return {static_cast<std::uint8_t>(n)};
    if (n < 0x100)
        return {0x81, static_cast<std::uint8_t>(n)};
    return {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

Bytes randomBytes(std::size_t n)
{
    Bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Characters that are not hex digits are skipped, so spaces may separate bytes; a single digit
// left at the end is dropped.
Bytes fromHex(const char* hex)
{
    Bytes out;
    std::string digits;
    for (const char* p = hex; *p; ++p)
    {
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            continue;
        digits += *p;
        if (digits.size() == 2)
        {
            out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return out;
}

} // namespace smcard
