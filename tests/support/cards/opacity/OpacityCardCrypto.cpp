/*
 * Wraps the OpenSSL calls the card needs as functions on byte vectors, along with the TLV and
 * concatenation helpers that build its messages. Suite::of fixes the curve, digest and lengths,
 * while the AES and CMAC functions pick the cipher from the key length alone. OpenSSL failures end
 * in a std::runtime_error through require(), except in keyFromPoint, which returns null because
 * its input comes from the host. Contexts are freed before require() is called, so a throw does
 * not leak them.
 */
#include "cards/opacity/OpacityCardCrypto.h"

#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <stdexcept>
#include <string>

namespace opacitycard
{

namespace
{
void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("opacity card crypto: ") + what);
}
} // namespace

// Any id other than 0x2E selects the P-256 suite, and the returned id is then 0x27 whatever was
// passed in.
Suite Suite::of(std::uint8_t id)
{
    if (id == 0x2E)
        return Suite{0x2E, "P-384", 32, 24, &EVP_sha384, 0x0D};
    return Suite{0x27, "P-256", 16, 16, &EVP_sha256, 0x09};
}

Pkey generateKey(const char* curve)
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    require(key != nullptr, "keygen");
    return key;
}

Bytes publicPoint(EVP_PKEY* key)
{
    // 200 bytes is ample: the larger point, P-384, takes 97. The vector is then cut to the length
    // OpenSSL reports.
    Bytes out(200);
    std::size_t n = 0;
    require(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &n) == 1,
            "point");
    out.resize(n);
    return out;
}

// Turns the bytes of a public point into a key, or returns null if they do not form a valid point
// on the curve.
Pkey keyFromPoint(const char* curve, const Bytes& point)
{
    // OSSL_PARAM wants a writable char pointer and keeps only the pointer, so this copy must live
    // until EVP_PKEY_fromdata returns.
    std::string group(curve);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group.data(), 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                             const_cast<std::uint8_t*>(point.data()),
                                                             point.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    bool ok = ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
              EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return nullptr;
    // Ownership is taken before the check, so a key that fails it is still freed.
    Pkey result(key);
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ok = check && EVP_PKEY_public_check(check) == 1;
    EVP_PKEY_CTX_free(check);
    return ok ? std::move(result) : nullptr;
}

// Both keys must be on the same curve, otherwise set_peer fails and this throws. The result is the
// shared x coordinate: 32 bytes for P-256, 48 for P-384.
Bytes ecdh(EVP_PKEY* own, EVP_PKEY* peer)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
    Bytes out(66);
    // Holds the buffer size going in and the secret's real length coming out.
    std::size_t n = out.size();
    bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
              EVP_PKEY_derive(ctx, out.data(), &n) == 1;
    EVP_PKEY_CTX_free(ctx);
    require(ok, "ecdh");
    out.resize(n);
    return out;
}

Bytes digest(const EVP_MD* md, const Bytes& data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    require(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) == 1, "digest");
    out.resize(n);
    return out;
}

Bytes sign(EVP_PKEY* key, const EVP_MD* md, const Bytes& data)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t n = 0;
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
              EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size()) == 1;
    Bytes out(n);
    ok = ok && EVP_DigestSign(ctx, out.data(), &n, data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    require(ok, "sign");
    out.resize(n);
    return out;
}

// Returns the full 16-byte MAC; callers cut it to 8 bytes where the protocol sends less. A key
// that is not 32 bytes long is taken as AES-128.
Bytes cmac(const Bytes& key, const Bytes& data)
{
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    std::string cipher = key.size() == 32 ? "AES-256-CBC" : "AES-128-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher.data(), 0),
                           OSSL_PARAM_construct_end()};
    Bytes out(16);
    std::size_t n = 0;
    bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
              EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
              EVP_MAC_final(ctx, out.data(), &n, 16) == 1;
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    require(ok && n == 16, "cmac");
    return out;
}

// Padding is switched off, so data must be a multiple of 16 bytes; anything else fails in the
// final step and throws. The callers add and strip the 80 00 padding themselves.
static Bytes runAes(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const Bytes* iv,
                    const Bytes& data)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 16);
    int n = 0, tail = 0;
    bool ok = ctx &&
              EVP_CipherInit_ex2(ctx, cipher, key.data(), iv ? iv->data() : nullptr, encrypt, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    require(ok, "aes");
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

// Encrypts without chaining or IV. The session uses it on one 16-byte counter block to make the IV
// for aesCbc.
Bytes aesBlock(const Bytes& key, const Bytes& block)
{
    return runAes(key.size() == 32 ? EVP_aes_256_ecb() : EVP_aes_128_ecb(), true, key, nullptr, block);
}

// The iv must hold 16 bytes, because OpenSSL reads a full block from the pointer without knowing
// the vector's size.
Bytes aesCbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    return runAes(key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc(), encrypt, key, &iv, data);
}

Bytes random(std::size_t n)
{
    Bytes out(n);
    // A failed generator throws, so the zero-filled buffer is never handed out as a nonce.
    require(RAND_bytes(out.data(), static_cast<int>(n)) == 1, "random");
    return out;
}

// The tag is written high byte first without leading zeros: 0x30 takes one byte, 0x5F37 two. A
// 74-byte value gets length 4A, 200 bytes get 81 C8 and 300 bytes get 82 01 2C. Values must stay
// within 65535 bytes, the most two length bytes can express.
Bytes tlv(std::uint32_t tag, const Bytes& value)
{
    Bytes out;
    if (tag > 0xFFFF)
        out.push_back(static_cast<std::uint8_t>(tag >> 16));
    if (tag > 0xFF)
        out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
    const std::size_t n = value.size();
    if (n < 0x80)
    {
        out.push_back(static_cast<std::uint8_t>(n));
    }
    else if (n <= 0xFF)
    {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(n));
    }
    else
    {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// Empty parts add nothing, so a caller can pass an optional element without a test.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace opacitycard
