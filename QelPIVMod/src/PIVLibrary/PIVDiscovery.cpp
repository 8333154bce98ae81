/*
 * Turns the raw bytes of a card's self-description objects into lists and counters. objectBody
 * strips the tag and length first; the three readers then work only on the body it reports. Two of
 * them cut the body into fixed-size records, after checking that it divides evenly, and the third
 * walks it element by element. No state is kept between calls, so results live in the caller's
 * arguments.
 */
#include "PIVLibrary/PIVDiscovery.h"

#include "CardModule/BerTlv.h"

namespace PIVDiscovery
{

// The first byte is taken as a one-byte tag and is not compared with anything. Both outputs are
// zeroed first, so a false return leaves offset and bodyLength at 0.
bool objectBody(const unsigned char* data, size_t length, size_t& offset, size_t& bodyLength)
{
    offset = 0;
    bodyLength = 0;
    if (data == nullptr || length < 2)
        return false;
    size_t stated = data[1];
    size_t header = 2;
    // For 81 90 the header is 3 bytes and the body 144; for 82 01 08 it is 4 bytes and 264.
    if (data[1] == 0x81 || data[1] == 0x82)
    {
        header = data[1] == 0x81 ? 3 : 4;
        if (length < header)
            return false;
        stated = data[1] == 0x81 ? data[2] : (static_cast<size_t>(data[2]) << 8) | data[3];
    }
    else if (data[1] > 0x7F)
    {
        return false;
    }
    // Subtracting cannot wrap, because length is at least header here.
    if (stated > length - header)
        return false;
    offset = header;
    bodyLength = stated;
    return true;
}

unsigned int parseKeyContainers(const unsigned char* data, size_t length, std::vector<KeyContainerInfo>& out)
{
    size_t at = 0;
    size_t body = 0;
    // An empty body passes the check: the loop does not run and the result is 0.
    if (!objectBody(data, length, at, body) || body % KEY_RECORD_SIZE != 0)
        return FORMAT_ERROR;
    for (const unsigned char* r = data + at; r < data + at + body; r += KEY_RECORD_SIZE)
    {
        KeyContainerInfo info;
        info.keyReference = r[0];
        // The low half of byte 7 decides what byte 1 means, and the high half goes to flags. With
        // 0x13 the record is a key and flags is 0x10.
        info.isKey = (r[7] & 0x0F) != 0;
        if (info.isKey)
            info.algorithm = r[1];
        else
            info.otherType = r[1];
        info.attribute = r[2];
        info.firstValue = static_cast<unsigned short>((r[3] << 8) | r[4]);
        info.secondValue = static_cast<unsigned short>((r[5] << 8) | r[6]);
        info.flags = static_cast<unsigned char>(r[7] & 0xF0);
        info.useContact = r[8];
        info.writeContact = r[9];
        info.useContactless = r[10];
        info.writeContactless = r[11];
        out.push_back(info);
    }
    return 0;
}

unsigned int parseDataContainers(const unsigned char* data, size_t length,
                                 std::vector<DataContainerInfo>& out)
{
    size_t at = 0;
    size_t body = 0;
    if (!objectBody(data, length, at, body) || body % DATA_RECORD_SIZE != 0)
        return FORMAT_ERROR;
    for (const unsigned char* r = data + at; r < data + at + body; r += DATA_RECORD_SIZE)
    {
        DataContainerInfo info;
        // Three bytes, high first: 5F C1 0C gives 0x5FC10C.
        info.tag = (static_cast<unsigned int>(r[0]) << 16) | (r[1] << 8) | r[2];
        info.size = static_cast<unsigned short>((r[3] << 8) | r[4]);
        info.readContact = r[5];
        info.writeContact = r[6];
        info.readContactless = r[7];
        info.writeContactless = r[8];
        out.push_back(info);
    }
    return 0;
}

void parseKeyHistory(const unsigned char* data, size_t length, int& onCard, int& offCard, std::string& url)
{
    size_t at = 0;
    size_t body = 0;
    if (!objectBody(data, length, at, body))
        return;
    const size_t end = at + body;
    while (at < end)
    {
        uint32_t tagBytes = 0;
        uint32_t valueLength = 0;
        uint32_t lengthBytes = 0;
        const uint32_t tag =
            getTagLength(data + at, static_cast<uint32_t>(end - at), tagBytes, valueLength, lengthBytes);
        const size_t total = static_cast<size_t>(tagBytes) + lengthBytes + valueLength;
        // Tag 0 ends the walk, and a zero total would keep the loop at the same place.
        if (tag == 0 || total == 0)
            break;
        const unsigned char* value = data + at + tagBytes + lengthBytes;
        if (tag == 0xC1)
            onCard = static_cast<int>(tlvIntegerValue(value, valueLength));
        else if (tag == 0xC2)
            offCard = static_cast<int>(tlvIntegerValue(value, valueLength));
        else if (tag == 0xF3)
            url.assign(reinterpret_cast<const char*>(value), valueLength);
        // Elements with other tags are skipped by their length. C1 01 05 moves on by 3, and a
        // repeated tag overwrites the earlier value.
        at += total;
    }
}

} // namespace PIVDiscovery
