// A GlobalPlatform-style card as the engine's card identification meets
// it: the card manager answers SELECT, GET DATA 9F7F (CPLC) and GET DATA
// DF64 (free memory); everything else is the ISO card of the description.
// Every command header is recorded, for tests of what was sent and in
// which order.
#pragma once

#include <mutex>
#include <vector>

#include "CIsoCard.h"

namespace pcsctest
{

class CIdentificationCard : public CIsoCard
{
public:
    static const Bytes& getCardManagerAid();

    // cplcData: the 42 bytes of the CPLC record (without tag and length).
    CIdentificationCard(const CIsoCardDescription& description, Bytes cplcData, Bytes freeMemoryAnswer);

    // CLA INS P1 P2 and the data of every command so far.
    std::vector<Bytes> getCommands() const;

protected:
    bool processSpecific(const CCommandApdu& command, CCardResponse& response) override;

private:
    Bytes m_cplc;
    Bytes m_freeMemory;
    mutable std::mutex m_lock;
    std::vector<Bytes> m_commands;
};

// The 42-byte CPLC record with the five model identifiers (hex words as
// they appear in the card model table) and the 4-byte IC serial number.
Bytes makeCplc(std::uint16_t fabricator, std::uint16_t type, std::uint16_t os, std::uint16_t releaseDate,
               std::uint16_t releaseLevel, std::uint32_t serial);

} // namespace pcsctest
