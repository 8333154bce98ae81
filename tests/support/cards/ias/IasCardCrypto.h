// OpenSSL primitives of the card side of IAS-ECC secure messaging, written
// from EN 14890 and ISO/IEC 9797-1 apart from the host code.
#pragma once

#include "VcardTypes.h"

namespace iascard
{

using pcsctest::Bytes;

// Two-key triple DES, CBC, zero IV, no padding.
Bytes tdesCbc(const Bytes& key16, const Bytes& in, bool encrypt);
// ISO/IEC 9797-1 MAC algorithm 3: DES-CBC under K1 up to the last block,
// the last block under triple DES (K1, K2). The input must already be a
// multiple of 8 bytes.
Bytes retailMac(const Bytes& key16, const Bytes& data);
Bytes pad(const Bytes& data);
// Strips ISO/IEC 9797-1 method 2 padding; false when there is none.
bool unpad(Bytes& data);
Bytes sha1(const Bytes& data);
void increment(Bytes& counter);
Bytes randomBytes(std::size_t n);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes berLength(std::size_t n);
Bytes tlv(std::uint32_t tag, const Bytes& value);
Bytes fromHex(const char* hex);

} // namespace iascard
