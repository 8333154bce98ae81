// What a virtual Parvis Classic card holds, as one description that tests
// adjust: the ATR, the token information of EF 8000 (label and flags, whose
// bits 0x1000000 and 0x4000000 switch the module's secure messaging and
// SSCD state on), the PIN BSOs, the secure-messaging keys and the
// key-encryption key their file 8008 is written under.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "VcardTypes.h"

namespace parviscard
{

using pcsctest::Bytes;

struct ParvisClassicCardDescription
{
    static const Bytes AID; // A0 00 00 00 77 01 03 00 06 10 00 00 00 00 00 02
    // T=1, historical bytes "VELKA-PVC1".
    static const Bytes DEFAULT_ATR;
    static constexpr std::uint32_t FLAG_SECURE_MESSAGING = 0x1000000;
    static constexpr std::uint32_t FLAG_SSCD = 0x4000000;

    Bytes atr = DEFAULT_ATR;
    // EF 8000: 32 label bytes, then the flags big-endian. Without it the
    // card has no EF 8000.
    bool hasTokenInfo = true;
    std::string label = "Parvis Test Token";
    std::uint32_t flags = 0x40D;
    // BSO 10 (user PIN) and BSO 11 (PUK); values unpadded, the card strips
    // the FF padding of the 64-byte blocks.
    std::string userPin = "1234";
    std::string pukPin = "12345678";
    unsigned tries = 3;
    // BSO 05, the administrator key of EXTERNAL AUTHENTICATE: 8, 16 or 24
    // bytes, three tries.
    Bytes adminKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                   0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    // Key BSOs of the security environment, by key reference: RSA keys as
    // modulus and private exponent (big-endian), DES keys of 8, 16 or 24
    // bytes. Tests make them.
    struct RsaKey
    {
        Bytes modulus;
        Bytes privateExponent;
    };
    std::map<std::uint8_t, RsaKey> rsaKeys;
    std::map<std::uint8_t, Bytes> desKeys;
    // Other BSOs DELETE BSO may remove.
    std::set<std::uint16_t> bsos{0x2000, 0x2001};

    // The card's secure-messaging keys, and EF 8008 as the module reads it:
    // 3DES-ECB(KEK, MAC key) || 3DES-ECB(KEK, ENC key). keyFile, when not
    // empty, replaces that content (a short or foreign file).
    Bytes macKey =
        Bytes{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x10};
    Bytes encKey =
        Bytes{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x20};
    // A test value; real cards are written under the issuer's key.
    static const char* const TEST_KEK_HEX;
    bool hasKeyFile = true;
    Bytes keyFile;
    // EF 9999, the cache identifier; without it the card has no EF 9999.
    bool hasCacheId = true;
    Bytes cacheId = Bytes(8, 0xC5);
    // The layout files, as CParvisClassicCardImage writes them: EF 8001
    // (10 free container records), EF 8002 / 8003, EF 8006 and EF 8007,
    // and the eflist EF 8007 of each directory (a DF below 5011) by DF
    // identifier. hasContainerList false leaves EF 8001 out.
    bool hasContainerList = true;
    Bytes containerList = Bytes(1010, 0);
    Bytes publicList = Bytes(256, 0);
    Bytes privateList = Bytes(256, 0);
    Bytes dfList = Bytes(224, 0);
    Bytes efList = Bytes(200, 0);
    std::map<std::uint16_t, Bytes> directories;
    // Further EFs of DF 5011 by identifier: the attribute and value EFs of
    // the objects CParvisClassicCardImage puts on the card.
    std::map<std::uint16_t, Bytes> objectFiles;
    // GIVE RANDOM answers 6883 (a card that keeps no host random).
    bool giveRandom6883 = false;

    // Secure messaging and SSCD on.
    static ParvisClassicCardDescription secureMessaging();

    Bytes tokenInfoRecord() const;
    Bytes keyFileContent() const;
};

} // namespace parviscard
