// OpenSSL primitives of the card side of IAS-ECC secure messaging, written
// from EN 14890 and ISO/IEC 9797-1 apart from the host code.
#pragma once

#include "cards/common/SmCardCrypto.h"

namespace iascard
{

using pcsctest::Bytes;

// The DES secure-messaging primitives every such virtual card shares.
using smcard::berLength;
using smcard::cat;
using smcard::fromHex;
using smcard::pad;
using smcard::randomBytes;
using smcard::retailMac;
using smcard::tdesCbc;
using smcard::unpad;

Bytes sha1(const Bytes& data);
void increment(Bytes& counter);
Bytes tlv(std::uint32_t tag, const Bytes& value);

} // namespace iascard
