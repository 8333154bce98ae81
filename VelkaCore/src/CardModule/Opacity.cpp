/*
 * Fills command objects and writes or reads BER elements. The map helpers check no bounds, so the
 * caller must provide the room; each returns the next write position, which lets calls chain.
 * Those that encode a length return null above 65535, and that must be tested before writing on.
 * Decoding, in contrast, is given the end of its input and stays within it. Commands set Ne to 256
 * where answer data is expected and to 0 where only the status is.
 */
#include "CardModule/Opacity.h"

#include "CardModule/CCommandApduBuffer.h"

#include <openssl/crypto.h>

#include <cstring>
#include <vector>

namespace Opacity
{

namespace
{
const unsigned char kSigner[] = {0x5C, 0x03, 0x5F, 0xC1, 0x22};
const unsigned char kDiscovery[] = {0x5C, 0x01, 0x7E};
} // namespace

void buildGeneralAuthenticate(CCommandApduBuffer& command, unsigned char suite, const unsigned char* hostId,
                              const unsigned char* publicKey, uint32_t n)
{
    // Room for n plus 15: three two-byte tag and length pairs, one zero byte and the 8-byte host
    // identifier. With a 65-byte key that is 80 bytes.
    std::vector<unsigned char> data(n + 15);
    unsigned char* p = data.data();
    // The outer length covers everything after it, 2 + 2 + 1 + 8 + n, and the 81 element holds 1 +
    // 8 + n. For n = 65 they are 4E and 4A. Both are single-byte lengths, which holds while n is
    // at most 114.
    p = mapBytes(p, 0x7C, static_cast<unsigned char>(n + 13));
    // The empty element asks the card to supply its response.
    p = mapBytes(p, 0x82, 0x00);
    p = mapBytes(p, 0x81, static_cast<unsigned char>(n + 9));
    p = mapByte(p, 0x00);
    p = mapBytes(p, hostId, 8);
    p = mapBytes(p, publicKey, n);
    command.setCla(0x00);
    command.setIns(0x87);
    command.setP1(suite);
    command.setP2(0x04);
    command.setCData(data.data(), static_cast<uint32_t>(p - data.data()));
    command.setNe(256);
}

void buildSelect(CCommandApduBuffer& command, const unsigned char* aid, uint32_t n)
{
    command.setCla(0x00);
    command.setIns(0xA4);
    command.setP1(0x04);
    command.setP2(0x0C);
    command.setCData(aid, n);
    command.setNe(0);
}

void getCertificateSigner(CCommandApduBuffer& command)
{
    command.setCla(0x00);
    command.setIns(0xCB);
    command.setP1(0x3F);
    command.setP2(0xFF);
    command.setCData(kSigner, sizeof(kSigner));
    command.setNe(256);
}

void getDiscoveryObject(CCommandApduBuffer& command)
{
    command.setCla(0x00);
    command.setIns(0xCB);
    command.setP1(0x3F);
    command.setP2(0xFF);
    command.setCData(kDiscovery, sizeof(kDiscovery));
    command.setNe(256);
}

void verifyPairingCode(CCommandApduBuffer& command, const unsigned char* code, uint32_t n)
{
    command.setCla(0x00);
    command.setIns(0x20);
    command.setP1(0x00);
    command.setP2(0x98);
    command.setCData(code, n);
    command.setNe(0);
}

unsigned char* mapByte(unsigned char* p, unsigned char b)
{
    *p++ = b;
    return p;
}

unsigned char* mapBytes(unsigned char* p, unsigned char b0, unsigned char b1)
{
    *p++ = b0;
    *p++ = b1;
    return p;
}

unsigned char* mapBytes(unsigned char* p, unsigned char b0, unsigned char b1, unsigned char b2)
{
    *p++ = b0;
    *p++ = b1;
    *p++ = b2;
    return p;
}

unsigned char* mapBytes(unsigned char* p, const unsigned char* bytes, uint32_t n)
{
    // memcpy requires valid pointers even for a count of 0, so this test lets an empty field come
    // with a null pointer.
    if (n != 0)
    {
        std::memcpy(p, bytes, n);
    }
    return p + n;
}

unsigned char* mapFid(unsigned char* p, uint16_t fid)
{
    return mapBytes(p, static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid));
}

// Takes the shortest form that fits: 100 gives 64, 200 gives 81 C8 and 300 gives 82 01 2C.
unsigned char* mapBerLength(unsigned char* p, uint32_t length)
{
    if (length < 128)
    {
        return mapByte(p, static_cast<unsigned char>(length));
    }
    if (length <= 255)
    {
        return mapBytes(p, 0x81, static_cast<unsigned char>(length));
    }
    if (length <= 65535)
    {
        return mapBytes(p, 0x82, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length));
    }
    return nullptr;
}

unsigned char* mapImplicitByteElement(unsigned char* p, unsigned char tag, unsigned char value)
{
    return mapBytes(p, tag, 0x01, value);
}

unsigned char* mapImplicitOctetStringElement(unsigned char* p, unsigned char tag, const unsigned char* bytes,
                                             uint32_t n)
{
    p = mapByte(p, tag);
    p = mapBerLength(p, n);
    // The tag is already in the buffer at this point, so after a null return the output must be
    // discarded.
    if (p == nullptr)
    {
        return nullptr;
    }
    return mapBytes(p, bytes, n);
}

uint32_t berLengthLength(uint32_t n)
{
    // Must stay in step with mapBerLength, whose output it sizes. Above 65535 it still answers 3,
    // although mapBerLength refuses such a length.
    return n < 128 ? 1 : (n < 256 ? 2 : 3);
}

const unsigned char* decodeBerLength(const unsigned char* p, const unsigned char* end, uint32_t& length)
{
    // Cleared before the checks, so a failed read leaves 0.
    length = 0;
    if (p == nullptr || p >= end)
    {
        return nullptr;
    }
    if (p[0] < 0x80)
    {
        length = p[0];
        return p + 1;
    }
    // Longer forms than needed are accepted: 81 05 reads as 5. Only the length field is checked
    // against end, so the caller has to compare the decoded length with the bytes that remain.
    if (p[0] == 0x81 && end - p >= 2)
    {
        length = p[1];
        return p + 2;
    }
    if (p[0] == 0x82 && end - p >= 3)
    {
        length = (static_cast<uint32_t>(p[1]) << 8) | p[2];
        return p + 3;
    }
    return nullptr;
}

} // namespace Opacity
