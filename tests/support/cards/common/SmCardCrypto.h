// OpenSSL primitives of the card side of DES secure messaging (ISO 7816-4,
// ISO/IEC 9797-1), written apart from the host code; shared by the virtual
// cards that protect their commands so.
#pragma once

#include <initializer_list>

#include "VcardTypes.h"

namespace smcard
{

using pcsctest::Bytes;

// Two-key triple DES, CBC, zero IV, no padding.
Bytes tdesCbc(const Bytes& key16, const Bytes& in, bool encrypt);
// Two-key triple DES, ECB, no padding.
Bytes tdesEcb(const Bytes& key16, const Bytes& in, bool encrypt);
// Single DES (8-byte key), two- or three-key triple DES (16 or 24), ECB,
// no padding; empty for another key length.
Bytes desEcb(const Bytes& key, const Bytes& in);
// DES (8-byte key) or triple DES (16, 24) in CBC mode, zero IV, no padding.
Bytes desCbc(const Bytes& key, const Bytes& in, bool encrypt);
// in ^ exponent mod modulus, as many bytes as the modulus.
Bytes rsaRaw(const Bytes& modulus, const Bytes& exponent, const Bytes& in);
// ISO/IEC 9797-1 MAC algorithm 3: DES-CBC under K1 up to the last block,
// the last block under triple DES (K1, K2). The input must already be a
// multiple of 8 bytes.
Bytes retailMac(const Bytes& key16, const Bytes& data);
// ISO/IEC 9797-1 padding method 2.
Bytes pad(const Bytes& data);
// Strips ISO/IEC 9797-1 method 2 padding; false when there is none.
bool unpad(Bytes& data);
// BER length octets: short form below 128, else 81 / 82 and the length.
Bytes berLength(std::size_t n);
Bytes randomBytes(std::size_t n);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes fromHex(const char* hex);

} // namespace smcard
