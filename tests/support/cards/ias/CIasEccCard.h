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
//   - keys as SDOs: RSA private BF 90 rr (7F48: 92 p, 93 q, 94 q^-1 mod p,
//     95 dp, 96 dq) with its public half BF A0 rr (7F49: 81 n, 82 e); EC
//     private BF 92 rr (7F48: 90 d) with BF A2 rr (7F49: 86 point, 81-85
//     and 87 the curve). Components written with PUT DATA go one by one;
//     private components are never read back (GET DATA leaves them out);
//     a public half answers 7F49 with its components. An empty SDO body
//     (70 04 BF cc rr 00) deletes the SDO;
//   - GENERATE ASYMMETRIC KEY PAIR (47 00 00, 70 03 BF cc rr) of the size
//     in the private SDO's A0 header (80: bytes for RSA, bits for EC);
//   - MSE SET 41 A4 / B6 / B8 (80 algorithm, 84 key reference: SDO rr in
//     its low five bits), then INTERNAL AUTHENTICATE (PKCS #1 type 1 of the
//     data, or ECDSA of it), PSO COMPUTE DIGITAL SIGNATURE (DigestInfo of
//     the hash for 12 and 42, ECDSA as r || s for FFxx0800) and PSO
//     DECIPHER (81 || RSA cryptogram, or 00 || peer point for ECDH),
//     chained or not; key operations need a verified PIN (else 6982).
//
// With the image's secure-messaging
// files (a protected answer longer than a short Le allows comes in parts
// fetched with GET RESPONSE), the device authentication and secure-messaging piece
// (CIasSecureMessaging) sits around the card's processing: protected
// commands are unwrapped, run and wrapped; a plain command other than the
// set-up ones ends the session, as does a reset.
#pragma once

#include <optional>

#include "CIsoCard.h"
#include "cards/common/CWrappedAnswerParts.h"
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
    // The serial of the image the card was made from.
    const Bytes& getSerialNumber() const { return m_serialNumber; }

protected:
    Bytes processApdu(const Bytes& raw) override;
    bool processSpecific(const CCommandApdu& command, CCardResponse& response) override;
    CCardResponse select(const CCommandApdu& command) override;
    void clearVolatileState() override;
    bool isSecretCommand(const Bytes& command) const override;
    // Deciphered and agreed secrets.
    bool isSecretResponse(const Bytes& command) const override;

private:
    CCardResponse createFile(const CCommandApdu& command);
    CCardResponse deleteFile(const CCommandApdu& command);
    CCardResponse resizeFile(const CCommandApdu& command);
    CCardResponse getDataSdo(const CCommandApdu& command);
    CCardResponse putDataSdo(const CCommandApdu& command);
    CCardResponse manageSecurityEnvironment(const CCommandApdu& command);
    CCardResponse generateKeyPair(const CCommandApdu& command);
    CCardResponse internalAuthenticate(const CCommandApdu& command);
    CCardResponse performSecurityOperation(const CCommandApdu& command);
    // 0 when the environment names a private key of the card that may be used now.
    std::uint16_t usableKey(std::uint8_t templateP2, std::uint32_t& privateTag) const;
    // 6A88 for a local PIN outside its DF, 0 otherwise.
    std::uint16_t checkPinScope(std::uint8_t reference) const;
    // The PIN an SDO BF 81 rr of the current DF stands for, or nullptr.
    CPinObject* findPinSdo(std::uint8_t reference);

    Bytes m_serialNumber;
    std::map<std::uint8_t, Bytes> m_localPins;
    std::map<std::uint32_t, std::map<std::uint32_t, Bytes>> m_sdos;
    std::unique_ptr<iascard::CIasSecureMessaging> m_sm;
    // The security environment of the next key operation (volatile).
    struct Environment
    {
        std::uint8_t p2 = 0;
        std::uint32_t algorithm = 0;
        std::uint8_t keyReference = 0;
    };
    std::optional<Environment> m_environment;
    bool m_insideProtected = false;
    // The part of a protected answer not yet fetched, its status word last.
    CWrappedAnswerParts m_wrappedRest;
};

} // namespace pcsctest
