// Elementary files by short identifier behind the scripted reader: READ
// BINARY (P1 80 | SFI, offset P2), UPDATE BINARY (short or extended Lc,
// within the file) and CREATE FILE 80 E0; everything else answers 6A82.
// Every UPDATE BINARY is recorded; one of them can be refused.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "TestHex.h"

namespace msfttest
{

struct MsftFileCard
{
    using Bytes = velkatest::Bytes;

    struct Update
    {
        std::uint8_t file;
        std::uint8_t offset;
        Bytes data;
    };

    std::map<std::uint8_t, Bytes> files;
    std::vector<Update> updates;
    // The position (from 0) of the UPDATE BINARY answered 6982; -1 for none.
    int refuseUpdate = -1;
    unsigned updatesSeen = 0;

    Bytes operator()(const Bytes& apdu)
    {
        if (apdu.size() < 4)
            return {0x67, 0x00};
        const std::uint8_t sfi = apdu[2] & 0x1F;
        if (apdu[0] == 0x80 && apdu[1] == 0xE0 && apdu.size() == 12)
        {
            const std::uint8_t created = apdu[5] >> 3;
            if (files.count(created) != 0)
                return {0x6A, 0x89};
            files[created] = Bytes((static_cast<std::size_t>(apdu[6]) << 8) | apdu[7], 0);
            return {0x90, 0x00};
        }
        if ((apdu[2] & 0x80) == 0 || files.count(sfi) == 0)
            return {0x6A, 0x82};
        Bytes& file = files[sfi];
        if (apdu[1] == 0xB0)
        {
            if (apdu[3] > file.size())
                return {0x6B, 0x00};
            Bytes out(file.begin() + apdu[3], file.end());
            out.push_back(0x90);
            out.push_back(0x00);
            return out;
        }
        if (apdu[1] != 0xD6 || apdu.size() < 6)
            return {0x6A, 0x82};
        const bool extended = apdu[4] == 0 && apdu.size() > 7;
        const std::size_t start = extended ? 7 : 5;
        const Bytes data(apdu.begin() + static_cast<long>(start), apdu.end());
        if (static_cast<int>(updatesSeen++) == refuseUpdate)
            return {0x69, 0x82};
        if (apdu[3] + data.size() > file.size())
            return {0x6B, 0x00};
        std::copy(data.begin(), data.end(), file.begin() + apdu[3]);
        updates.push_back(Update{apdu[2], apdu[3], data});
        return {0x90, 0x00};
    }
};

} // namespace msfttest
