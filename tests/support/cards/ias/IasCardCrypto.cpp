/*
 * Supplies the SHA-1 digest, the counter step and the TLV encoding from which secure messaging
 * builds its keys, MAC input and data objects.
 */
#include "cards/ias/IasCardCrypto.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace iascard
{

Bytes sha1(const Bytes& data)
{
    Bytes out(20);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("sha1 failed");
    return out;
}

// Adds one, big-endian: 00 FF becomes 01 00, and all FF wraps to zeros.
void increment(Bytes& counter)
{
    for (std::size_t i = counter.size(); i-- > 0;)
        if (++counter[i] != 0)
            break;
}

Bytes tlv(std::uint32_t tag, const Bytes& value)
{
    Bytes out;
    if (tag > 0xFF)
        out.push_back(static_cast<std::uint8_t>(tag >> 8));
    out.push_back(static_cast<std::uint8_t>(tag));
    return cat({out, berLength(value.size()), value});
}

} // namespace iascard
