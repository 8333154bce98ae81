// The card side of one Opacity secure-messaging session (SP 800-73-4 part 2,
// key derivation of SP 800-56A), written from the standards alone.
#pragma once

#include "CCardResponse.h"
#include "CCommandApdu.h"
#include "cards/opacity/OpacityCardCrypto.h"

namespace opacitycard
{

class COpacityCardSession
{
public:
    // SK_CFRM, SK_MAC, SK_ENC, SK_RMAC from Z and the OtherInfo of the exchange.
    void derive(const Suite& suite, const Bytes& z, const Bytes& hostId, const Bytes& hostPoint,
                const Bytes& cardId, const Bytes& nonce);
    // The key-confirmation MAC over "KC_1_V" || ID_sICC || ID_sH || Q_eH (x, y).
    Bytes authCryptogram(const Bytes& cardId, const Bytes& hostId, const Bytes& hostPoint) const;
    void start(); // counters and MAC chaining value from zero; drops SK_CFRM
    void end() { m_open = false; }
    bool isOpen() const { return m_open; }

    // False (the card then answers 6988) when the MAC or the cryptogram is wrong.
    bool unwrapCommand(const pcsctest::CCommandApdu& in, pcsctest::CCommandApdu& out);
    pcsctest::CCardResponse wrapResponse(const pcsctest::CCardResponse& plain);

    std::size_t getOtherInfoLength() const { return m_otherInfoLength; }
    const Bytes& getFirstCommandCounter() const { return m_firstCommandCounter; }
    const Bytes& getFirstResponseCounter() const { return m_firstResponseCounter; }
    const Bytes& getMacKey() const { return m_skMac; }
    const Bytes& getEncKey() const { return m_skEnc; }
    const Bytes& getRmacKey() const { return m_skRmac; }
    Bytes& getMacChaining() { return m_mcv; }
    Bytes& getCounter() { return m_counter; }

private:
    bool m_open = false;
    Bytes m_skCfrm, m_skMac, m_skEnc, m_skRmac;
    Bytes m_counter = Bytes(16, 0);
    Bytes m_mcv = Bytes(16, 0);
    std::size_t m_otherInfoLength = 0;
    Bytes m_firstCommandCounter, m_firstResponseCounter;
};

} // namespace opacitycard
