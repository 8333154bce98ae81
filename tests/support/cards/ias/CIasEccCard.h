// A virtual IAS-ECC card on the generic ISO card.
//
// Beyond the ISO commands of CIsoCard:
//   - CREATE FILE (E0 00 00) from an FCP template 62: 80 size, 82 file
//     descriptor (01 transparent EF, 38 DF), 83 FID, 84 DF name, 88 SFI,
//     A1 security attributes (kept, not enforced); the new file is selected;
//   - DELETE FILE (E4 00 00, no data) of the current EF, else of the
//     current DF (never the MF); its parent DF becomes current;
//   - the resize command (00 01 00 00, two bytes of new size) of the current
//     transparent EF: cut, or padded with zeros;
//   - GET DATA (CB 3F FF) of an SDO with an extended header list,
//     4D L [70 L] BF cc rr L {tag length ...}: answered 70 L BF cc rr L with
//     the components asked for; a PIN SDO (cc 81) gives its A0 template from
//     the live PIN: 9A try limit, 9B tries left;
//   - PUT DATA (DB 3F FF, chained or not) of an SDO, [70 L] BF cc rr L
//     {components}: each component replaces the stored one of its tag;
//   - SELECT with P1 01 and a FID reaches the EFs of the current DF and of
//     its parent too, as IAS-ECC modules select them;
//   - PINs in the IAS-ECC way: a local PIN (reference with bit 8) exists
//     only in its DF (elsewhere 6A88); VERIFY with more data than a PIN
//     block can hold is refused with 6700 and clears the PIN's verified
//     state without spending a try (the way a module logs out).
//
// Keys are not part of this card yet. With the image's secure-messaging
// files, the device authentication and secure-messaging piece
// (CIasSecureMessaging) sits around the card's processing: protected
// commands are unwrapped, run and wrapped; a plain command other than the
// set-up ones ends the session, as does a reset.
#pragma once

#include "CIsoCard.h"
#include "cards/ias/CIasCardImage.h"
#include "cards/ias/CIasSecureMessaging.h"

namespace pcsctest
{

class CIasEccCard : public CIsoCard
{
public:
    explicit CIasEccCard(const CIasCardImage& image);

    // The secure-messaging piece, or null without it (take getMutex()).
    iascard::CIasSecureMessaging* getSecureMessaging() { return m_sm.get(); }

    // Side channel for tests (takes the card's mutex): the stored
    // components of an SDO, empty when it has none.
    std::map<std::uint32_t, Bytes> getSdo(std::uint32_t tag) const;

protected:
    Bytes processApdu(const Bytes& raw) override;
    bool processSpecific(const CCommandApdu& command, CCardResponse& response) override;
    CCardResponse select(const CCommandApdu& command) override;
    void clearVolatileState() override;
    bool isSecretCommand(const Bytes& command) const override;

private:
    CCardResponse createFile(const CCommandApdu& command);
    CCardResponse deleteFile(const CCommandApdu& command);
    CCardResponse resizeFile(const CCommandApdu& command);
    CCardResponse getDataSdo(const CCommandApdu& command);
    CCardResponse putDataSdo(const CCommandApdu& command);
    // 6A88 for a local PIN outside its DF, 0 otherwise.
    std::uint16_t checkPinScope(std::uint8_t reference) const;
    // The PIN an SDO BF 81 rr of the current DF stands for, or nullptr.
    CPinObject* findPinSdo(std::uint8_t reference);

    std::map<std::uint8_t, Bytes> m_localPins;
    std::map<std::uint32_t, std::map<std::uint32_t, Bytes>> m_sdos;
    std::unique_ptr<iascard::CIasSecureMessaging> m_sm;
    bool m_insideProtected = false;
};

} // namespace pcsctest
