// A minimal IAS-ECC card for secure-messaging tests: an application with
// EF.SN.ICC (SFI 1C), key file 8008 (the authentication keys enciphered
// under the transport key), an EF of 600 bytes (SFI 05) to write and,
// unless left out, EF.DH (SFI 1B),
// and CIasSecureMessaging around the ISO commands. The full IAS-ECC card
// puts the same piece around its own processing.
#pragma once

#include "CIsoCard.h"
#include "cards/ias/CIasSecureMessaging.h"

namespace iascard
{

class CIasCard : public pcsctest::CIsoCard
{
public:
    struct Options
    {
        bool withKeyFile = true;
        bool withDhFile = true;
        CIasSecureMessaging::Group group = CIasSecureMessaging::defaultGroup();
        Bytes transportKey = fromHex("0123456789ABCDEFFEDCBA9876543210");
        Bytes authKeys = fromHex("00112233445566778899AABBCCDDEEFF0F1E2D3C4B5A69788796A5B4C3D2E1F0");
        Bytes serial = fromHex("01020304050607080910");
    };

    static const Bytes AID;
    // A record of what reached the card.
    struct Received
    {
        std::uint8_t cla, ins;
    };

    explicit CIasCard(const Options& options);

    // Test side channel (take getMutex()).
    CIasSecureMessaging& getSm() { return m_sm; }
    std::vector<Received> getReceived() const { return m_received; }
    void clearReceived() { m_received.clear(); }

    // EF.DH content for a group: 7F49 { 7F49 { 81 p, 82 q, 83 g } }.
    static Bytes dhFile(const CIasSecureMessaging::Group& group);

protected:
    Bytes processApdu(const Bytes& raw) override;
    bool processSpecific(const pcsctest::CCommandApdu& command, pcsctest::CCardResponse& response) override;
    void clearVolatileState() override;
    bool isSecretCommand(const Bytes& command) const override;
    bool isSecretResponse(const Bytes& command) const override;

private:
    CIasSecureMessaging m_sm;
    std::vector<Received> m_received;
    bool m_insideProtected = false;
};

} // namespace iascard
