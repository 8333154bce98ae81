/*
 * Puts a card manager in front of the ISO card: CIsoCard::processCommand() calls processSpecific()
 * before its own dispatch, and a false return passes the command on. Each command that gets this
 * far is logged before it is answered, under a lock shared with getCommands(). GET RESPONSE
 * outside a chain is served earlier, in processApdu(), and so is not in the log.
 */
#include "CIdentificationCard.h"

#include "CCommandApdu.h"

namespace pcsctest
{

namespace
{

const std::uint8_t kGetData = 0xCA;
const std::uint8_t kSelect = 0xA4;
const std::size_t kCplcLength = 42;

void putWord(Bytes& out, std::uint16_t word)
{
    out.push_back(static_cast<std::uint8_t>(word >> 8));
    out.push_back(static_cast<std::uint8_t>(word & 0xFF));
}

} // namespace

const Bytes& CIdentificationCard::getCardManagerAid()
{
    static const Bytes aid = {0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};
    return aid;
}

// Eight words make the first 16 bytes and zeros fill the other 26. The serial number goes in high
// word first, so 0x0A0B0C0D becomes 0A 0B 0C 0D at offset 12.
Bytes makeCplc(std::uint16_t fabricator, std::uint16_t type, std::uint16_t os, std::uint16_t releaseDate,
               std::uint16_t releaseLevel, std::uint32_t serial)
{
    Bytes cplc;
    putWord(cplc, fabricator);
    putWord(cplc, type);
    putWord(cplc, os);
    putWord(cplc, releaseDate);
    putWord(cplc, releaseLevel);
    putWord(cplc, 0x1234); // IC fabrication date
    putWord(cplc, static_cast<std::uint16_t>(serial >> 16));
    putWord(cplc, static_cast<std::uint16_t>(serial & 0xFFFF));
    cplc.resize(kCplcLength, 0x00);
    return cplc;
}

CIdentificationCard::CIdentificationCard(const CIsoCardDescription& description, Bytes cplcData,
                                         Bytes freeMemoryAnswer)
    : CIsoCard(description), m_cplc(std::move(cplcData)), m_freeMemory(std::move(freeMemoryAnswer))
{
}

std::vector<Bytes> CIdentificationCard::getCommands() const
{
    // Returns a copy made under the lock, so the caller can read it while further commands are
    // logged.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
}

bool CIdentificationCard::processSpecific(const CCommandApdu& command, CCardResponse& response)
{
    {
        Bytes header = {command.cla, command.ins, command.p1, command.p2};
        // Only identification's commands carry no secret; PIN bodies stay out.
        if (command.ins == kSelect || command.ins == kGetData)
            header.insert(header.end(), command.data.begin(), command.data.end());
        std::lock_guard<std::mutex> guard(m_lock);
        m_commands.push_back(header);
    }
    // Needs the complete AID. The current file of the ISO card is left as it was, since only the
    // status is answered.
    if (command.ins == kSelect && command.p1 == 0x04 && command.data == getCardManagerAid())
    {
        response = CCardResponse(sw::OK);
        return true;
    }
    if (command.cla == 0x80 && command.ins == kGetData && command.p1 == 0x9F && command.p2 == 0x7F)
    {
        // The length is a single byte, 2A for the 42-byte record, which makes an answer of 45
        // bytes.
        Bytes answer = {0x9F, 0x7F, static_cast<std::uint8_t>(m_cplc.size())};
        answer.insert(answer.end(), m_cplc.begin(), m_cplc.end());
        response = CCardResponse(answer, sw::OK);
        return true;
    }
    if (command.cla == 0x80 && command.ins == kGetData && command.p1 == 0xDF && command.p2 == 0x64)
    {
        // An empty free-memory answer stands for a card without this data object.
        response =
            m_freeMemory.empty() ? CCardResponse(sw::REF_NOT_FOUND) : CCardResponse(m_freeMemory, sw::OK);
        return true;
    }
    return false;
}

} // namespace pcsctest
