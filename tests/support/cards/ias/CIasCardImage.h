// The content of a virtual IAS-ECC card: the ISO file system and PINs of
// the generic card, plus which DF a local PIN belongs to and the security
// data objects (SDOs) the card holds besides its PINs.
//
// makeDefault() gives a personalised card:
//   MF 3F00
//     EF.DIR 2F00 (SFI 30): "WQ Velka" and "SSCD Application" records
//     EF.ATR 2F01 (SFI 1)
//     ADF "WQ Velka" (DEFAULT_AID): EF.SN.ICC D003 (SFI 28): 5A 0A and the
//       10-byte serial number, read where the module reads it, after
//       selecting its application; EF.OD 5031, EF.CIAInfo 5032, AODF 4401
//       with the global user PIN (01) and the administrator PIN (02)
//     ADF "SSCD Application" (QUALIFIED_AID): the same files, its AODF with
//       the local signature PIN (81), unblocked by the administrator PIN
// PIN values are the PIN blocks as the card compares them: the ASCII digits
// padded with FF to 8 bytes.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "CIsoCardDescription.h"
#include "cards/ias/CIasSecureMessaging.h"

namespace pcsctest
{

class CIasCardImage
{
public:
    static const Bytes DEFAULT_AID;
    static const Bytes QUALIFIED_AID;
    static constexpr std::uint8_t USER_PIN = 0x01;
    static constexpr std::uint8_t ADMIN_PIN = 0x02;
    static constexpr std::uint8_t SIGNATURE_PIN = 0x81;
    static constexpr std::size_t PIN_BLOCK_LENGTH = 8;

    CIsoCardDescription description;
    // The card's own serial (EF.SN.ICC and EF.CIAInfo), drawn for each image
    // so that two cards are two tokens.
    Bytes serialNumber;
    // Local PIN reference (bit 8 set) -> the AID of the DF that holds it.
    std::map<std::uint8_t, Bytes> localPins;
    // SDO tag (BF cc rr, as three bytes) -> its component templates by tag.
    std::map<std::uint32_t, std::map<std::uint32_t, Bytes>> sdos;

    // Device authentication and secure messaging, when the card has them.
    struct SecureMessaging
    {
        Bytes authKeys; // encryption key, then MAC key
        iascard::CIasSecureMessaging::Group group;
    };
    std::optional<SecureMessaging> secureMessaging;

    // The personalised card above with the given PIN values (text).
    static CIasCardImage makeDefault(const std::string& userPin = "1234",
                                     const std::string& adminPin = "12345678",
                                     const std::string& signaturePin = "123456");
    // Puts the secure-messaging files into the default application: key
    // file 8008 (the authentication keys under the transport key) and, for
    // Diffie-Hellman, EF.DH D004 (SFI 27).
    void addSecureMessaging(
        const Bytes& transportKey, const Bytes& authKeys, bool withDhFile = true,
        const iascard::CIasSecureMessaging::Group& group = iascard::CIasSecureMessaging::defaultGroup());
    // A PIN text as the card's PIN block.
    static Bytes pinBlock(const std::string& pin);
};

} // namespace pcsctest
