/*
 * Builds the card commands for file reads, key agreement, challenges and mutual authentication.
 * Each builder first calls fill, which sets the whole header and empties the data field, and only
 * then adds its own data, so the reverse order would lose that data. Nothing is transmitted here.
 */
#include "IASLibrary/IasApdu.h"

#include "CardModule/CCommandApduBuffer.h"
#include "CardModule/Opacity.h"

#include <vector>

namespace
{

void fill(CCommandApduBuffer& command, unsigned char ins, unsigned char p1, unsigned char p2, uint32_t ne)
{
    command.setCla(0x00);
    command.setIns(ins);
    command.setP1(p1);
    command.setP2(p2);
    command.setCData(nullptr, 0);
    command.setNe(ne);
}

} // namespace

void buildReadBinarySnIcc(CCommandApduBuffer& command)
{
    // Short file identifier 1C.
    fill(command, 0xB0, 0x9C, 0x00, 256);
}

void buildReadBinaryDh(CCommandApduBuffer& command)
{
    // Short file identifier 1B.
    fill(command, 0xB0, 0x9B, 0x00, 256);
}

void buildReadBinary(CCommandApduBuffer& command, uint16_t offset, uint32_t ne)
{
    // The offset is split over P1 and P2: 0x0123 gives 01 and 23. It must stay below 0x8000,
    // because READ BINARY takes a P1 with its top bit set as a short file identifier, as in the
    // two builders above.
    fill(command, 0xB0, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset), ne);
}

void buildSelectFileByFid(CCommandApduBuffer& command, uint16_t fid)
{
    fill(command, 0xA4, 0x02, 0x0C, 0);
    const unsigned char data[2] = {static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid)};
    command.setCData(data, 2);
}

void buildMseKatForDH(CCommandApduBuffer& command, const unsigned char* publicValue, uint32_t length)
{
    fill(command, 0x22, 0x41, 0xA6, 0);
    // Six bytes hold the two three-byte objects; four hold tag 91 and a length field of up to
    // three bytes, such as 82 01 00 for 256.
    std::vector<unsigned char> data(6 + 4 + length);
    unsigned char* p = data.data();
    p = Opacity::mapBytes(p, 0x80, 0x01, 0x1B);
    p = Opacity::mapBytes(p, 0x83, 0x01, 0x01);
    p = Opacity::mapByte(p, 0x91);
    p = Opacity::mapBerLength(p, length);
    // On this path the command keeps its header and an empty data field.
    if (p == nullptr)
    {
        return;
    }
    p = Opacity::mapBytes(p, publicValue, length);
    command.setCData(data.data(), static_cast<uint32_t>(p - data.data()));
}

void buildGetDataKiccForDH(CCommandApduBuffer& command)
{
    fill(command, 0xCB, 0x3F, 0xFF, 256);
    // The lengths nest: 91 00 is two bytes, so A6 has length 02, and those four bytes give 4D
    // length 04.
    const unsigned char data[6] = {0x4D, 0x04, 0xA6, 0x02, 0x91, 0x00};
    command.setCData(data, sizeof(data));
}

void buildMseKatForMutualAuth(CCommandApduBuffer& command)
{
    fill(command, 0x22, 0xC1, 0xA4, 0);
    const unsigned char data[6] = {0x80, 0x01, 0x0C, 0x83, 0x01, 0x02};
    command.setCData(data, sizeof(data));
}

void buildGetChallenge(CCommandApduBuffer& command, uint32_t ne)
{
    fill(command, 0x84, 0x00, 0x00, ne);
}

void buildMutualAuth(CCommandApduBuffer& command, const unsigned char* token, uint32_t length)
{
    fill(command, 0x82, 0x00, 0x00, length);
    command.setCData(token, length);
}
