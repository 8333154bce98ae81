// A response APDU as a card builds it: data and status word.
#pragma once

#include "VcardTypes.h"

namespace pcsctest
{

class CCardResponse
{
public:
    Bytes data;
    std::uint16_t status = sw::OK;

    CCardResponse() = default;
    explicit CCardResponse(std::uint16_t sw) : status(sw) {}
    CCardResponse(Bytes d, std::uint16_t sw) : data(std::move(d)), status(sw) {}

    bool isSuccess() const { return status == sw::OK; }
    // Data followed by SW1 SW2, as sent on the wire.
    Bytes toBytes() const
    {
        Bytes out(data);
        out.push_back(static_cast<std::uint8_t>(status >> 8));
        out.push_back(static_cast<std::uint8_t>(status & 0xFF));
        return out;
    }
};

} // namespace pcsctest
