// The card side of IAS-ECC key SDOs: key-pair generation and the private
// operations, with OpenSSL only. Components are unsigned big-endian bytes
// as the SDOs hold them.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "VcardTypes.h"

namespace iascard
{

using pcsctest::Bytes;

// Component tags by key half, as in the SDO templates.
struct RsaComponents
{
    Bytes n, e, p, q, dp, dq, qinv;
};

RsaComponents generateRsa(unsigned bits, const Bytes& exponent);
// The raw private operation with the CRT components; nullopt when the input
// is not below the modulus or components are missing.
std::optional<Bytes> rsaPrivate(const RsaComponents& key, const Bytes& input);
// PKCS #1 v1.5 block type 1 over data, k bytes; empty when data does not fit.
Bytes pkcs1Type1(const Bytes& data, std::size_t k);
// The message of a PKCS #1 v1.5 block type 2; nullopt when the block is malformed.
std::optional<Bytes> pkcs1Type2Message(const Bytes& block);
// The DigestInfo of a SHA-1 (20 bytes) or SHA-256 (32 bytes) hash.
Bytes digestInfo(const Bytes& hash);

// Named curves by field size in bits: 256, 384, 521; empty name otherwise.
const char* curveForBits(unsigned bits);
struct EcKey
{
    std::string curve;
    Bytes d;
    Bytes point; // 04 X Y
};
EcKey generateEc(const char* curve);
// ECDSA over the hash as r || s, each the size of the order.
std::optional<Bytes> ecdsaSign(const EcKey& key, const Bytes& hash);
// The X coordinate of d times the peer's point; nullopt for a point off the curve.
std::optional<Bytes> ecdh(const EcKey& key, const Bytes& peerPoint);

} // namespace iascard
