// The virtual Parvis Classic card's object storage: EFs created by the
// module, key BSOs made by PUT DATA and removed by DELETE BSO.
#include "cards/parvis/CParvisClassicCard.h"

namespace parviscard
{

using pcsctest::CCardFile;
using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
namespace sw = pcsctest::sw;

namespace
{

const std::uint8_t kTransparentDescriptor = 0x01;
const std::uint8_t kDirectoryDescriptor = 0x38;
// A first attribute byte of this value makes putData read the key as DES; other values take the
// RSA path.
const std::uint8_t kDesAttributes = 0x83;

// The value of a one-byte-length TLV of a flat list, from pos on.
bool nextTlv(const Bytes& data, std::size_t& pos, std::uint8_t& tag, Bytes& value)
{
    // Both the two head bytes and the announced value must lie inside the data. On failure pos
    // stays where it was; on success it stands at the next element.
    if (pos + 2 > data.size() || pos + 2 + data[pos + 1] > data.size())
        return false;
    tag = data[pos];
    value.assign(data.begin() + static_cast<long>(pos) + 2,
                 data.begin() + static_cast<long>(pos) + 2 + data[pos + 1]);
    pos += 2 + data[pos + 1];
    return true;
}

} // namespace

void CParvisClassicCard::failPutDataWith6F00(unsigned count)
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    // A new call replaces what is left of an earlier count.
    m_putData6F00 = count;
}

Bytes CParvisClassicCard::getBsoValue(std::uint16_t reference) const
{
    std::lock_guard<std::recursive_mutex> lock(getMutex());
    const auto found = m_bsoValues.find(reference);
    return found != m_bsoValues.end() ? found->second : Bytes();
}

// Answers CREATE FILE and PUT DATA itself and returns false for the rest.
bool CParvisClassicCard::processObjectCommand(const CCommandApdu& command, CCardResponse& response)
{
    // Takes CREATE FILE whatever its descriptor, and createFile refuses the record descriptor 05.
    // A generation file must therefore be offered to processKeyGenerationCommand before it comes
    // here.
    if (command.cla == 0x00 && command.ins == 0xE0)
    {
        response = createFile(command);
        return true;
    }
    if (command.cla == 0x00 && command.ins == 0xDA)
    {
        response = putData(command);
        return true;
    }
    // DELETE BSO answers as before; a key BSO also leaves the key set.
    if (command.cla == 0x80 && command.ins == 0xE4 && command.data.size() == 2)
        forgetBso(static_cast<std::uint16_t>(command.data[0] << 8 | command.data[1]));
    // False also after a deletion: forgetBso has only dropped the key material, and the answer is
    // still to be given by the caller's further processing.
    return false;
}

CCardResponse CParvisClassicCard::createFile(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x00)
        return CCardResponse(sw::WRONG_P1P2);
    const Bytes& data = command.data;
    if (data.size() < 2 || data[0] != 0x62 || data[1] != data.size() - 2)
        return CCardResponse(sw::WRONG_DATA);
    const Bytes body(data.begin() + 2, data.end());
    Bytes size, descriptor, fid;
    std::size_t pos = 0;
    std::uint8_t tag = 0;
    Bytes value;
    while (pos < body.size())
    {
        // A stray byte or a value running past the end refuses the whole command before a file is
        // made.
        if (!nextTlv(body, pos, tag, value))
            return CCardResponse(sw::WRONG_DATA);
        if (tag == 0x80)
            size = value;
        else if (tag == 0x82)
            descriptor = value;
        else if (tag == 0x83)
            fid = value;
    }
    // A DF needs only its descriptor and identifier. An EF also needs a two-byte size: 01 00 makes
    // a file of 256 zero bytes.
    const bool directory = !descriptor.empty() && descriptor[0] == kDirectoryDescriptor;
    if ((!directory && (size.size() != 2 || descriptor.empty() || descriptor[0] != kTransparentDescriptor)) ||
        fid.size() != 2)
        return CCardResponse(sw::WRONG_DATA);
    const std::uint16_t id = static_cast<std::uint16_t>(fid[0] << 8 | fid[1]);
    CCardFile* df = getCurrentDf();
    if (df->findChild(id) != nullptr)
        return CCardResponse(sw::FILE_EXISTS);
    // The created file is current: a new DF takes its eflist next.
    if (directory)
        setCurrent(df->addChild(CCardFile::makeDf(id)));
    else
        setCurrent(df->addChild(
            CCardFile::makeTransparent(id, Bytes(static_cast<std::size_t>(size[0] << 8 | size[1]), 0x00))));
    return CCardResponse(sw::OK);
}

CCardResponse CParvisClassicCard::putData(const CCommandApdu& command)
{
    if (command.p1 != 0x01 || command.p2 != 0x6E)
        return CCardResponse(sw::WRONG_P1P2);
    // Comes after the P1 P2 check, so a command with wrong parameters does not use up one of the
    // requested failures.
    if (m_putData6F00 > 0)
    {
        --m_putData6F00;
        return CCardResponse(0x6F00);
    }
    const Bytes& data = command.data;
    std::size_t pos = 0;
    std::uint8_t tag = 0;
    Bytes value, id, attributes;
    // 83, 85, 86 and the optional CB, then 8F whose length may describe the
    // first link of a chain only.
    while (pos < data.size() && data[pos] != 0x8F)
    {
        // Other tags are read past without being kept.
        if (!nextTlv(data, pos, tag, value))
            return CCardResponse(sw::WRONG_DATA);
        if (tag == 0x83)
            id = value;
        else if (tag == 0x85)
            attributes = value;
    }
    // When no 8F was found pos is at the end of the data, so the last test refuses that case too.
    if (id.size() != 2 || attributes.empty() || pos + 2 > data.size())
        return CCardResponse(sw::WRONG_DATA);
    const std::uint16_t reference = static_cast<std::uint16_t>(id[0] << 8 | id[1]);
    const std::uint8_t key = id[1];
    Bytes stored;
    if (attributes[0] == kDesAttributes)
    {
        // A DES key comes in one piece: its length byte must cover exactly the rest of the data
        // and be 8, 16 or 24.
        const std::size_t n = data[pos + 1];
        if (pos + 2 + n != data.size() || (n != 8 && n != 16 && n != 24))
            return CCardResponse(sw::WRONG_DATA);
        stored.assign(data.begin() + static_cast<long>(pos) + 2, data.end());
    }
    else
    {
        // An RSA component starts four bytes after the 8F tag position and needs at least one
        // byte. The byte just before it must be 00, while the length byte is not compared with the
        // data present.
        if (pos + 4 >= data.size() || data[pos + 3] != 0x00)
            return CCardResponse(sw::WRONG_DATA);
        stored.assign(data.begin() + static_cast<long>(pos) + 4, data.end());
    }
    // An existing BSO is not overwritten; it has to be deleted first.
    if (m_bsos.count(reference) != 0)
        return CCardResponse(sw::FILE_EXISTS);
    // The high byte tells the RSA components apart, and the low byte selects the key. Modulus and
    // private exponent arrive in separate commands, in either order, and meet in the same rsaKeys
    // entry.
    const std::uint16_t kind = reference & 0xFF00;
    if (attributes[0] == kDesAttributes)
        m_card.desKeys[key] = stored;
    else if (kind == 0x2000)
        m_card.rsaKeys[key].modulus = stored;
    else if (kind == 0x2100)
        m_card.rsaKeys[key].privateExponent = stored;
    else
        return CCardResponse(sw::WRONG_DATA);
    // Registered only after the key is stored, so a refused command leaves no BSO behind.
    m_bsos.insert(reference);
    m_bsoValues[reference] = stored;
    return CCardResponse(sw::OK);
}

void CParvisClassicCard::forgetBso(std::uint16_t reference)
{
    if (m_bsos.count(reference) == 0)
        return;
    // Only the value goes here. The reference stays in m_bsos, where the processing that follows
    // can still find it.
    m_bsoValues.erase(reference);
    const std::uint8_t key = static_cast<std::uint8_t>(reference & 0xFF);
    // Removing 20xx drops the whole RSA entry and a DES key of that number. Removing 21xx clears
    // just the private exponent, so the modulus remains.
    if ((reference & 0xFF00) == 0x2000)
    {
        m_card.desKeys.erase(key);
        m_card.rsaKeys.erase(key);
    }
    else if ((reference & 0xFF00) == 0x2100)
    {
        const auto found = m_card.rsaKeys.find(key);
        if (found != m_card.rsaKeys.end())
            found->second.privateExponent.clear();
    }
}

} // namespace parviscard
