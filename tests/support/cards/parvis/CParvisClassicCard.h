// A virtual Parvis Classic card. Invented semantics, as far as the module's
// tests need them:
//   - the applet is the default application, current after power-up and
//     reset, and selected by its AID (00 A4 04 00); below it DF 5011
//     holds EF 8000 (token information), the empty index files EF 8006 and
//     EF 8007, EF 8008 (the secure-messaging key file) and EF 9999 (the
//     cache identifier);
//   - SELECT 00 A4 00 00 takes a file identifier (the current DF, its
//     children, its parent) or a path (from the MF when it starts with
//     3F00, else from the current DF); with Le 00 it answers an FCI 6F with
//     80 (EF size) or 81 (DF size 0070), 82, 83 and 86 (nine security
//     attribute bytes); 00 A4 03 00 selects the parent;
//   - DELETE FILE 00 E4 00 00 with an identifier removes a child of the
//     current DF; DELETE BSO 80 E4 01 6E removes a BSO of the description
//     (6A88 for an unknown one);
//   - PIN BSOs 10 (user) and 11 (PUK): VERIFY 00 20 00 10 / 11 with a
//     64-byte FF-padded block; without data it reports 9000 when verified,
//     else 63Cx (6983 blocked) without spending a try; three tries;
//   - GET CHALLENGE 00 84 00 00 Le below 256; GIVE RANDOM 80 86 00 00 08
//     takes the host's 8 bytes (9000, or 6883 in a variant);
//   - commands of class 0C / 1C go through CParvisSecureMessaging under the
//     card's keys and the last challenge;
//   - power-up and reset clear every verified state and the challenge.
// PIN blocks stay out of traces.
#pragma once

#include "CIsoCard.h"
#include "cards/parvis/CParvisClassicCardDescription.h"
#include "cards/parvis/CParvisSecureMessaging.h"

namespace parviscard
{

class CParvisClassicCard : public pcsctest::CIsoCard
{
public:
    explicit CParvisClassicCard(
        const ParvisClassicCardDescription& description = ParvisClassicCardDescription());

    static constexpr std::uint8_t USER_PIN = 0x10;
    static constexpr std::uint8_t PUK_PIN = 0x11;

    // Side channel for tests (takes the card's mutex).
    CParvisSecureMessaging::Faults& getSmFaults();
    unsigned getProtectedCommands() const;
    Bytes getLastProtectedCommand() const;
    Bytes getLastGivenRandom() const;
    bool hasBso(std::uint16_t reference) const;
    bool hasFile(std::uint16_t df, std::uint16_t fid);

protected:
    Bytes processApdu(const Bytes& raw) override;
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override;
    Bytes buildFci(const pcsctest::CCardFile& file) const override;
    bool matchesPin(const pcsctest::CPinObject& pin, const Bytes& candidate) const override;
    void clearVolatileState() override;

private:
    pcsctest::CCardResponse selectByIdOrPath(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse deleteFile(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse deleteBso(const pcsctest::CCommandApdu& command);

    ParvisClassicCardDescription m_card;
    CParvisSecureMessaging m_sm;
    std::set<std::uint16_t> m_bsos;
    Bytes m_givenRandom;
};

} // namespace parviscard
