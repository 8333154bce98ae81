// The card side's own crypto (OpenSSL EVP), kept apart from the host code
// so that a misreading of the standard on one side shows on the other.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "VcardTypes.h"

namespace opacitycard
{

using pcsctest::Bytes;

struct PkeyDeleter
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// 0x27 (P-256, AES-128, SHA-256) or 0x2E (P-384, AES-256, SHA-384).
struct Suite
{
    std::uint8_t id;
    const char* curve;
    std::size_t keyLength;
    std::size_t nonceLength;
    const EVP_MD* (*digest)();
    std::uint8_t algorithmId;
    static Suite of(std::uint8_t id);
};

Pkey generateKey(const char* curve);
Bytes publicPoint(EVP_PKEY* key);
Pkey keyFromPoint(const char* curve, const Bytes& point);
Bytes ecdh(EVP_PKEY* own, EVP_PKEY* peer);
Bytes digest(const EVP_MD* md, const Bytes& data);
Bytes sign(EVP_PKEY* key, const EVP_MD* md, const Bytes& data); // DER ECDSA or PKCS#1 v1.5
Bytes cmac(const Bytes& key, const Bytes& data);                // AES-128 or AES-256 by key length
Bytes aesBlock(const Bytes& key, const Bytes& block);
Bytes aesCbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data);
Bytes random(std::size_t n);

// BER: tag bytes, minimal length, value.
Bytes tlv(std::uint32_t tag, const Bytes& value);
Bytes cat(std::initializer_list<Bytes> parts);

} // namespace opacitycard
