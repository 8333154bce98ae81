// A virtual Sorvan 2.2 card. Invented semantics, as far as the module's
// tests need them:
//   - the applet is selected by its AID (00 A4 04 00); below it, DF 5011
//     holds EF 1000 (token information), EF 2000 (reset code) and the
//     internal EF 0009 (the administrator key, never read out); DF 5011
//     selected (00 A4 01 00) while it is current stays selected;
//   - GET DATA 80 CA DF 65 answers the version bytes of the description;
//   - VERIFY 00 20 00 81 / 84 takes a 64-byte block, the PIN padded with
//     FF; without data it reports 9000 when verified, else 63Cx (6983
//     blocked) without spending a try;
//   - CHANGE REFERENCE DATA 00 24 00 01 / 04 takes 128 bytes, the current
//     and the new PIN each padded with FF to 64; a wrong current PIN costs
//     a try;
//   - three tries, 6983 once blocked; power-up and reset clear every
//     verified state;
//   - GET CHALLENGE 00 84 00 00 Le, and EXTERNAL AUTHENTICATE 04 82 01 89
//     with 8 bytes: the DES (8-byte key) or 3DES encryption in ECB mode of
//     the first 8 bytes of the last challenge under the EF 0009 key; any
//     other answer, or none pending, gets 6985. A challenge serves once.
//   - everything else the engine may send while it identifies a card (the
//     card manager, CPLC) is refused like an ISO card refuses it.
// Cryptograms and PIN blocks stay out of traces.
#pragma once

#include "CIsoCard.h"
#include "cards/sorvan22/CSorvan22CardDescription.h"

namespace sorvan22card
{

class CSorvan22Card : public pcsctest::CIsoCard
{
public:
    explicit CSorvan22Card(const Sorvan22CardDescription& description = Sorvan22CardDescription());

    static constexpr std::uint8_t USER_PIN = 0x81;
    static constexpr std::uint8_t ADMIN_PIN = 0x84;

    // Side channel for tests (takes the card's mutex).
    bool isAdminAuthenticated() const;
    Bytes getAdminKey();
    std::string getPinValue(std::uint8_t reference);

    // The cryptogram EXTERNAL AUTHENTICATE expects for a challenge and key.
    static Bytes cryptogram(const Bytes& key, const Bytes& challenge);

protected:
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override;
    bool matchesPin(const pcsctest::CPinObject& pin, const Bytes& candidate) const override;
    bool isSecretCommand(const Bytes& command) const override;
    void clearVolatileState() override;

private:
    pcsctest::CCardResponse changePin(const pcsctest::CCommandApdu& command);
    pcsctest::CCardResponse externalAuthenticate(const pcsctest::CCommandApdu& command);

    Sorvan22CardDescription m_card;
    bool m_adminAuthenticated = false;
    Bytes m_pendingChallenge;
};

} // namespace sorvan22card
