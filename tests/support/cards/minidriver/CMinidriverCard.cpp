/*
 * Lays a minidriver's files, data containers and administrator check over the PIV card. The
 * constructor first completes the PIV description with the discovery objects; after that
 * processSpecific picks out the commands handled here and passes the rest to CPivCard. Reads,
 * updates, file creation and key use record what they addressed in m_current and m_currentId, and
 * the two delete commands act on that, so they depend on the command before them. The key and data
 * container lists are built anew for each request from the slots and containers held at that
 * moment.
 */
#include "cards/minidriver/CMinidriverCard.h"

#include <algorithm>

#include "cards/opacity/OpacityCardCrypto.h"

namespace minidrivercard
{

using opacitycard::cat;
using opacitycard::tlv;
using pcsctest::CCardResponse;
using pcsctest::CCommandApdu;
using pivcard::PivKeySlot;
using pivcard::Rule;
namespace sw = pcsctest::sw;

namespace
{

// Gives the condition byte used in the key container records. Rules without a case of their own,
// Rule::Pin among them, become 01.
std::uint8_t useCondition(Rule rule)
{
    switch (rule)
    {
    case Rule::Always:
        return 0xFF;
    case Rule::Never:
        return 0x00;
    case Rule::PinAlways:
        return 0x04;
    case Rule::Admin:
        return 0x06;
    default:
        return 0x01;
    }
}

// The tag a GET DATA or PUT DATA names (5C L tag), 0 when malformed.
std::uint32_t listedTag(const Bytes& data)
{
    // 5C 02 3F F7 gives 3FF7. The length must be 1 to 3 and the bytes must be there; whatever
    // follows the tag is ignored.
    if (data.size() < 3 || data[0] != 0x5C || data[1] < 1 || data[1] > 3 || data.size() < 2u + data[1])
        return 0;
    std::uint32_t tag = 0;
    for (std::size_t i = 0; i < data[1]; ++i)
        tag = (tag << 8) | data[2 + i];
    return tag;
}

} // namespace

MinidriverCardDescription::MinidriverCardDescription() : chvManagement(21, 0x00)
{
    piv.appletVersion = {0x01, 0x23};
    piv.keys = {{0x01, pivcard::alg::RSA2048, Rule::Pin},
                {0x02, pivcard::alg::RSA1024, Rule::Pin},
                {0x03, pivcard::alg::ECC256, Rule::Pin}};
    // Writes of the layout's objects and files follow the user PIN.
    piv.writeRule = Rule::Pin;
    piv.generateRule = Rule::Pin;
    // The low four bits hold the length and the two above them the coding: 14 is coding 01 with 4,
    // 28 is coding 10 with 8.
    chvManagement[0] = 0x14; // user PIN: 4 or more, coding bits 01
    chvManagement[2] = 0x28; // security officer: 8, coding bits 10
    files[0x15] = Bytes(256, 0x00);
}

// Starts from the default description, then replaces the ATR, drops the keys and installs the
// directory with the files it names.
MinidriverCardDescription MinidriverCardDescription::emptyToken()
{
    MinidriverCardDescription description;
    Bytes atr{0x3B, 0x8C, 0x80, 0x01, 'V', 'E', 'L', 'K', 'A', '-', 'M', 'S', 'F', 'T', 0x00, 0x00};
    std::uint8_t tck = 0;
    // The check byte is the XOR of all bytes after the first one, here 79, so XORing it in as well
    // gives zero. It has to be computed again whenever a byte of the ATR changes.
    for (std::size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    atr.push_back(tck);
    description.piv.atr = atr;
    description.piv.keys.clear();
    Bytes directory(256, 0x00);
    // Three entries of four bytes, each led by the SFI of a file installed below: 03, 05 and 06.
    // They are copied in from offset 4.
    const Bytes entries{0x03, 0x00, 0xFE, 0x00, 0x05, 0x00, 0xFB, 0x00, 0x06, 0x00, 0x01, 0x00};
    directory[1] = 3;
    directory[2] = 1;
    std::copy(entries.begin(), entries.end(), directory.begin() + 4);
    const char name[] = "mkci";
    // Fills the first four of the directory's last eight bytes, leaving out the string's
    // terminating zero.
    std::copy(name, name + 4, directory.end() - 8);
    description.files[0x15] = directory;
    // The first two bytes give the content length, 6, and the six content bytes follow, 8 in all.
    description.files[0x03] = Bytes{0x00, 0x06, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Two length bytes and room for 20 x 168 = 3360 bytes of content. The room must be there from
    // the start, because UPDATE BINARY cannot enlarge a file.
    description.files[0x05] = Bytes(2 + 20 * 168, 0x00);
    description.files[0x06] = Bytes(44, 0x00);
    return description;
}

// Static, as it runs before the base class is constructed and can use no member of the card.
pivcard::PivCardDescription CMinidriverCard::withObjects(const MinidriverCardDescription& description)
{
    pivcard::PivCardDescription piv = description.piv;
    // An object the description already holds wins over the one derived here, so a test can put in
    // its own answer.
    auto fill = [&piv](std::uint32_t tag, const Bytes& answer)
    {
        if (piv.objects.count(tag) == 0)
            piv.objects[tag] = answer;
    };
    fill(0x7E, tlv(0x7E, cat({tlv(0x4F, pivcard::PivCardDescription::PIV_AID),
                              tlv(0x5F2F, description.pinUsagePolicy)})));
    fill(0x3FF3, tlv(0x53, description.chvManagement));
    fill(0x3FF2, tlv(0x53, Bytes{description.biometricStatus}));
    // The tag base fills the last three of 13 bytes: FE0100 becomes FE 01 00 at offsets 10 to 12.
    // Unlike its neighbours this object gets no 53 header.
    Bytes base(13, 0x00);
    base[10] = static_cast<std::uint8_t>(description.tagBase >> 16);
    base[11] = static_cast<std::uint8_t>(description.tagBase >> 8);
    base[12] = static_cast<std::uint8_t>(description.tagBase);
    fill(0xFE0000, base);
    if (!description.pinPolicy.empty())
        fill(0xFD0000, tlv(0x53, description.pinPolicy));
    return piv;
}

CMinidriverCard::CMinidriverCard(const MinidriverCardDescription& description)
    : CPivCard(withObjects(description)), m_files(description.files),
      m_dataContainers(description.dataContainers), m_administratorValue(description.administratorValue),
      m_administratorTries(description.administratorTries),
      m_administratorTriesLeft(description.administratorTries)
{
}

// A missing file and a file of size zero both give empty bytes; hasFile tells them apart.
Bytes CMinidriverCard::getFile(std::uint8_t sfi) const
{
    auto it = m_files.find(sfi);
    return it != m_files.end() ? it->second : Bytes();
}

// Writes 12 bytes per slot. Byte 7 tells whether the slot has a key, which is read from a nonzero
// algorithm; a slot fresh from createKeyContainer has algorithm 0 and shows 00 there. The use
// condition appears twice, at bytes 8 and 10.
Bytes CMinidriverCard::keyContainerObject(const std::vector<PivKeySlot>& slots)
{
    Bytes records;
    for (const PivKeySlot& slot : slots)
    {
        const std::uint8_t use = useCondition(slot.use);
        const Bytes record{slot.reference,
                           slot.algorithm,
                           0x00,
                           0x00,
                           0x00,
                           0x00,
                           0x00,
                           static_cast<std::uint8_t>(slot.algorithm != 0 ? 0x01 : 0x00),
                           use,
                           0x06,
                           use,
                           0x06};
        records.insert(records.end(), record.begin(), record.end());
    }
    return tlv(0x53, records);
}

// Writes 9 bytes per container: three of tag, two of size, four of conditions. Tag 3FF3 with size
// 21 begins 00 3F F3 00 15.
Bytes CMinidriverCard::dataContainerObject(const std::vector<DataContainer>& containers)
{
    Bytes records;
    for (const DataContainer& c : containers)
    {
        const Bytes record{static_cast<std::uint8_t>(c.tag >> 16), static_cast<std::uint8_t>(c.tag >> 8),
                           static_cast<std::uint8_t>(c.tag), static_cast<std::uint8_t>(c.size >> 8),
                           static_cast<std::uint8_t>(c.size)};
        records.insert(records.end(), record.begin(), record.end());
        Bytes conditions = c.conditions;
        // Keeps the records at their fixed length: missing conditions are filled with FF, surplus
        // ones cut off.
        conditions.resize(4, 0xFF);
        records.insert(records.end(), conditions.begin(), conditions.end());
    }
    return tlv(0x53, records);
}

// After a reset nothing is addressed, so a delete needs a new read or key use first. Files,
// containers and the remaining administrator tries are kept.
void CMinidriverCard::clearVolatileState()
{
    CPivCard::clearVolatileState();
    m_current = Current::None;
    m_currentId = 0;
}

bool CMinidriverCard::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    // Comes before all dispatch, so the limit also holds for commands the PIV card would answer.
    // Exactly 4096 bytes still pass.
    if (command.data.size() > MAX_DATA)
    {
        response = CCardResponse(sw::WRONG_LENGTH);
        return true;
    }
    if (command.cla == 0x80)
    {
        switch (command.ins)
        {
        case 0xE0:
            response = createFile(command);
            return true;
        case 0xF2:
            response = createKeyContainer(command);
            return true;
        case 0xF0:
            response = createContainer(command);
            return true;
        default:
            break;
        }
    }
    if (command.cla != 0x00)
        return CPivCard::processSpecific(command, response);
    // The high bit of P1 marks a short file identifier; without it the command goes to the PIV
    // card.
    if (command.ins == 0xB0 && (command.p1 & 0x80) != 0)
    {
        response = readBinary(command);
        return true;
    }
    // P1 82 is the one short identifier passed on to the PIV card instead.
    if (command.ins == 0xD6 && (command.p1 & 0x80) != 0 && command.p1 != 0x82)
    {
        response = updateBinary(command);
        return true;
    }
    if (command.ins == 0xE4)
    {
        response = deleteFile();
        return true;
    }
    if (command.ins == 0xEE)
    {
        response = deleteData();
        return true;
    }
    if (command.ins == 0xCB)
    {
        const std::uint32_t tag = listedTag(command.data);
        // Set before the answer is known, so even an absent object counts as addressed. A
        // malformed request leaves tag 0, which deleteData refuses.
        m_current = Current::Object;
        m_currentId = tag;
        // Both discovery lists follow what the card holds now.
        if (tag == 0x3FF7)
        {
            response = CCardResponse(keyContainerObject(getKeySlots()), sw::OK);
            return true;
        }
        if (tag == 0x3FF6)
        {
            response = CCardResponse(dataContainerObject(m_dataContainers), sw::OK);
            return true;
        }
    }
    // Caught before the general key case, so the administrator check leaves the addressed item
    // alone and DELETE DATA can follow it.
    if (command.ins == 0x87 && command.p2 == pivcard::MANAGEMENT_KEY)
    {
        response = administrator(command);
        return true;
    }
    if (command.ins == 0x87)
    {
        // The key counts as addressed even if the PIV card then refuses the operation.
        m_current = Current::Key;
        m_currentId = command.p2;
    }
    return CPivCard::processSpecific(command, response);
}

CCardResponse CMinidriverCard::readBinary(const CCommandApdu& command)
{
    // P1 95 gives SFI 15.
    const std::uint8_t sfi = command.p1 & 0x1F;
    auto it = m_files.find(sfi);
    if (it == m_files.end())
    {
        m_current = Current::None;
        return CCardResponse(sw::FILE_NOT_FOUND);
    }
    m_current = Current::File;
    m_currentId = sfi;
    const Bytes& file = it->second;
    // An offset equal to the file size is allowed and reads nothing. Beyond it the command fails,
    // but the file stays addressed.
    if (command.p2 > file.size())
        return CCardResponse(sw::OFFSET_OUTSIDE);
    Bytes out(file.begin() + command.p2, file.end());
    // The maximum Le means the rest of the file. A smaller one only shortens the answer: 16 bytes
    // from offset 2 are bytes 2 to 17, or fewer if the file ends earlier.
    if (command.hasLe && !command.neIsMax && out.size() > command.ne)
        out.resize(command.ne);
    return CCardResponse(out, sw::OK);
}

CCardResponse CMinidriverCard::updateBinary(const CCommandApdu& command)
{
    const std::uint8_t sfi = command.p1 & 0x1F;
    auto it = m_files.find(sfi);
    if (it == m_files.end())
        return CCardResponse(sw::FILE_NOT_FOUND);
    Bytes& file = it->second;
    // Either all data fits or nothing is written. In an 8-byte file at offset 2, six bytes fit and
    // seven are refused.
    if (command.p2 + command.data.size() > file.size())
        return CCardResponse(sw::OFFSET_OUTSIDE);
    std::copy(command.data.begin(), command.data.end(), file.begin() + command.p2);
    m_current = Current::File;
    m_currentId = sfi;
    return CCardResponse(sw::OK);
}

CCardResponse CMinidriverCard::createFile(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x00 || command.data.size() != 7)
        return CCardResponse(sw::WRONG_DATA);
    // The identifier sits in the upper five bits, so A8 gives 15; the size 01 00 gives 256. The
    // four condition bytes count for the length check but are not stored.
    const std::uint8_t sfi = command.data[0] >> 3;
    const std::size_t size = (static_cast<std::size_t>(command.data[1]) << 8) | command.data[2];
    if (sfi == 0 || sfi > 30)
        return CCardResponse(sw::WRONG_DATA);
    if (m_files.count(sfi) != 0)
        return CCardResponse(sw::FILE_EXISTS);
    m_files[sfi] = Bytes(size, 0x00);
    m_current = Current::File;
    m_currentId = sfi;
    return CCardResponse(sw::OK);
}

CCardResponse CMinidriverCard::createKeyContainer(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x01 || command.data.size() != 7)
        return CCardResponse(sw::WRONG_DATA);
    // Only the key reference is taken from the data. Algorithm 0 marks the slot as empty until a
    // key arrives.
    if (!addKeySlot(PivKeySlot{command.data[0], 0, Rule::Pin}))
        return CCardResponse(sw::FILE_EXISTS);
    return CCardResponse(sw::OK);
}

CCardResponse CMinidriverCard::createContainer(const CCommandApdu& command)
{
    if (command.p1 != 0x00 || command.p2 != 0x01 || command.data.size() != 9)
        return CCardResponse(sw::WRONG_DATA);
    const std::uint32_t tag =
        (static_cast<std::uint32_t>(command.data[0]) << 16) | (command.data[1] << 8) | command.data[2];
    // Tags must stay unique, since deleteData removes only the first record that matches.
    for (const DataContainer& c : m_dataContainers)
        if (c.tag == tag)
            return CCardResponse(sw::FILE_EXISTS);
    // Adds a list record only; the object's content is stored apart from it.
    m_dataContainers.push_back(
        DataContainer{tag, static_cast<std::uint16_t>((command.data[3] << 8) | command.data[4]),
                      Bytes(command.data.begin() + 5, command.data.end())});
    return CCardResponse(sw::OK);
}

CCardResponse CMinidriverCard::deleteFile()
{
    // The erase runs only when a file is addressed, and its count of 0 covers a file that is
    // already gone.
    if (m_current != Current::File || m_files.erase(static_cast<std::uint8_t>(m_currentId)) == 0)
        return CCardResponse(sw::NO_CURRENT_EF);
    m_current = Current::None;
    return CCardResponse(sw::OK);
}

CCardResponse CMinidriverCard::deleteData()
{
    // A refusal here keeps the addressed item, so the delete can be repeated once the PIN is
    // verified.
    if (!userOrAdministrator())
        return CCardResponse(sw::SECURITY_NOT_SATISFIED);
    if (m_current == Current::Key)
    {
        // Cleared before the removal is tried, so repeating the command does not hit the same key
        // again.
        m_current = Current::None;
        return removeKey(static_cast<std::uint8_t>(m_currentId)) ? CCardResponse(sw::OK)
                                                                 : CCardResponse(sw::REF_NOT_FOUND);
    }
    if (m_current != Current::Object || m_currentId == 0)
        return CCardResponse(sw::NO_CURRENT_EF);
    const std::uint32_t tag = m_currentId;
    m_current = Current::None;
    // An object can have content, a list record or both. A container just created has only the
    // record, and either one is enough for the delete to succeed.
    const bool held = !getObject(tag).empty();
    bool listed = false;
    for (auto it = m_dataContainers.begin(); it != m_dataContainers.end(); ++it)
        if (it->tag == tag)
        {
            m_dataContainers.erase(it);
            listed = true;
            break;
        }
    if (!held && !listed)
        return CCardResponse(sw::FILE_NOT_FOUND);
    eraseObject(tag);
    return CCardResponse(sw::OK);
}

// Both steps use the same command and differ by their data. The challenge is not remembered, so
// the answer does not depend on it and needs no challenge before it.
CCardResponse CMinidriverCard::administrator(const CCommandApdu& command)
{
    const Bytes& data = command.data;
    if (command.p1 != 0x03)
        return CCardResponse(sw::WRONG_P1P2);
    if (data == Bytes{0x7C, 0x02, 0x81, 0x00})
    {
        Bytes challenge(8);
        // The generator has a fixed seed, so each new card gives the same series of challenges and
        // tests can be repeated.
        for (std::uint8_t& b : challenge)
            b = static_cast<std::uint8_t>(m_random());
        return CCardResponse(cat({Bytes{0x7C, 0x0A, 0x81, 0x08}, challenge}), sw::OK);
    }
    if (data.size() != 12 || data[0] != 0x7C || data[1] != 0x0A || data[2] != 0x82 || data[3] != 0x08)
        return CCardResponse(sw::WRONG_DATA);
    // Checked before the comparison, so with no tries left even the right value is refused.
    if (m_administratorTriesLeft == 0)
        return CCardResponse(sw::BLOCKED);
    if (Bytes(data.begin() + 4, data.end()) != m_administratorValue)
    {
        // A wrong value also takes back an earlier successful check.
        setAdministrator(false);
        --m_administratorTriesLeft;
        // With three tries, the first two wrong values report 2 and 1 left; the third answers as
        // blocked instead of reporting 0.
        if (m_administratorTriesLeft == 0)
            return CCardResponse(sw::BLOCKED);
        return CCardResponse(static_cast<std::uint16_t>(sw::COUNTER | m_administratorTriesLeft));
    }
    m_administratorTriesLeft = m_administratorTries;
    setAdministrator(true);
    return CCardResponse(sw::OK);
}

} // namespace minidrivercard
