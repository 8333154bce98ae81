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

void increment(Bytes& counter)
{
    for (std::size_t i = counter.size(); i-- > 0;)
        if (++counter[i] != 0)
            break;
}

Bytes berLength(std::size_t n)
{
    if (n < 0x80)
        return {static_cast<std::uint8_t>(n)};
    if (n < 0x100)
        return {0x81, static_cast<std::uint8_t>(n)};
    return {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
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
