// The PKCS#15 personalisation of the virtual Sorvan V3 card, DER-encoded
// from the schema types by the shared PKCS#15 test encoders:
//   MF 3F00
//     EF.DIR 2F00: "WQ Velka" (PKCS15_AID) at 3F005015, its DDO naming
//       3F005015 for the ODF and the CIAInfo
//     EF 8008 (SCP01 keys), EF 1001
//     DF 5015: ODF 5031, CIAInfo 5032 (label, serial, RSA PKCS#1, PSS and EC
//       mechanisms), AODF 4401 (user 01, signature 02 local, admin 03 SO),
//       PrKDF 4402, PuKDF 4403, CDF 4404, DODF 4405, SKDF 4406 (empty,
//       FF-filled), FF00 naming CARDID 2001, CARDAPPS 2003 and CARDCF 2002
//       (the three files present), EF 9999 (cache identifier)
// Every EF carries an FCP 62 {80 size, 82 01 01, 83 fid, 86 access}: the
// four access pairs read, update, delete, other (see CSorvanV3Card).
#pragma once

#include "CIsoCardDescription.h"
#include "cards/sorvan/CSorvanV3Card.h"

namespace sorvancard
{

class CSorvanV3CardImage
{
public:
    static const char* const LABEL; // the CIAInfo label
    static constexpr std::uint16_t ODF = 0x5031;
    static constexpr std::uint16_t CIA_INFO = 0x5032;
    static constexpr std::uint16_t AODF = 0x4401;
    static constexpr std::uint16_t PRKDF = 0x4402;
    static constexpr std::uint16_t PUKDF = 0x4403;
    static constexpr std::uint16_t CDF = 0x4404;
    static constexpr std::uint16_t DODF = 0x4405;
    static constexpr std::uint16_t SKDF = 0x4406;
    static constexpr std::uint16_t FILE_SYSTEM = 0xFF00;
    static constexpr std::uint16_t CACHE_ID = 0x9999;
    static constexpr std::size_t DIRECTORY_SIZE = 0x100;

    // Access pairs: readable, everything else under the user PIN.
    static const Bytes ACCESS_OPEN;       // 00 x8
    static const Bytes ACCESS_USER_WRITE; // 00 00 00 81 00 81 00 81
    static const Bytes ACCESS_KEY_FILE;   // 00 00 FF FF 00 06 FF FF
    static const Bytes ACCESS_FILE_1001;  // 00 00 00 06 00 06 00 06

    // The FCP the card answers for a transparent EF.
    static Bytes efFcp(std::uint16_t fid, std::size_t size, const Bytes& access);
    // A transparent EF with its FCP and the access it names.
    static std::unique_ptr<pcsctest::CCardFile> ef(std::uint16_t fid, Bytes content, const Bytes& access);
    // Adds the files above (without 8008 and 1001) to the description.
    static void personalise(pcsctest::CIsoCardDescription& description,
                            const CSorvanV3Card::Options& options);
};

} // namespace sorvancard
