// What a virtual PIV card holds, as one description that tests adjust: the
// ATR, the application property template, the applet version (3FF0), the
// PINs, the card management key, the key slots (made at construction) and
// the data objects as GET DATA answers them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VcardTypes.h"

namespace pivcard
{

using pcsctest::Bytes;

// Who may read or write an object, or use a key.
enum class Rule
{
    Always,
    Never,
    Pin,       // application or global PIN verified in this session
    PinAlways, // a PIN verification right before each use
    Admin,     // card management key authenticated in this session
};

// Key algorithm identifiers of SP 800-73-4.
namespace alg
{
constexpr std::uint8_t TDES = 0x03;
constexpr std::uint8_t RSA1024 = 0x06;
constexpr std::uint8_t RSA2048 = 0x07;
constexpr std::uint8_t AES128 = 0x08;
constexpr std::uint8_t AES192 = 0x0A;
constexpr std::uint8_t AES256 = 0x0C;
constexpr std::uint8_t ECC256 = 0x11;
constexpr std::uint8_t ECC384 = 0x14;
} // namespace alg

// The card management key's reference.
constexpr std::uint8_t MANAGEMENT_KEY = 0x9B;

struct PivKeySlot
{
    std::uint8_t reference;
    std::uint8_t algorithm; // 0: empty until GENERATE
    Rule use;
};

struct PivCardDescription
{
    static const Bytes PIV_AID;          // A0 00 00 03 08 00 00 10 00 01 00
    static const Bytes CARD_MANAGER_AID; // A0 00 00 00 03 00 00 00

    // T=1, 17 bytes; byte 15 is profileByte (bit 08 NPIVP, bit 04 SPE).
    static Bytes makeAtr(std::uint8_t profileByte);

    Bytes atr = makeAtr(0x08);
    bool t0 = false; // a T=0 ATR instead (atr is then ignored)
    // The cipher suite announced in the application property template
    // (AC 80 01 xx 06 01 00); 0 leaves AC out. The Opacity channel speaks
    // the same suite, 0x27 when it is left out.
    std::uint8_t aptSuite = 0x27;
    // The PIV application is the default one after power-up and reset.
    bool selectedAtReset = true;
    // 3FF0: major and minor as BCD; empty: no 3FF0 object.
    Bytes appletVersion{0x02, 0x35};
    Bytes cplc; // 42 bytes after 9F 7F 2A; empty: a fixed test CPLC

    // Reference 80 application PIN, 00 global PIN, 81 PUK; values unpadded,
    // the card pads with FF to 8 bytes.
    std::string pin = "123456";
    std::string globalPin = "87654321";
    std::string puk = "12345678";
    unsigned pinTries = 3;
    unsigned pukTries = 3;

    // The card answers on a contactless interface: PIN commands and the
    // private keys other than 9E need the virtual contact interface (a
    // secure-messaging session, paired with pairingCode when the discovery
    // object's PIN usage policy asks for it: bits 08 and 04 of its first byte).
    bool contactless = false;
    std::string pairingCode = "12345678";

    // Reference 9B.
    std::uint8_t managementAlgorithm = alg::AES128;
    Bytes managementKey{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                        0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

    // Who may generate key pairs: the card management key by SP 800-73-4;
    // the maker's applets may let a PIN login do it.
    Rule generateRule = Rule::Admin;
    // Who may write data objects and keys with PUT DATA: likewise.
    Rule writeRule = Rule::Admin;

    std::vector<PivKeySlot> keys{
        {0x9A, alg::RSA2048, Rule::Pin},
        {0x9C, alg::ECC256, Rule::PinAlways},
        {0x9D, alg::ECC384, Rule::Pin},
        {0x9E, alg::ECC256, Rule::Always},
    };

    // Data objects: tag -> the bytes GET DATA answers (53 L ... or 7E L ...).
    // The discovery object (7E: the PIV AID and PIN usage policy 40 00) and
    // the maker's 3FF0 to 3FF3 and 3FF7 are added from the fields above
    // unless set here; an empty answer leaves the object out.
    std::map<std::uint32_t, Bytes> objects;
    // Read rules by tag; absent tags follow SP 800-73-4 (biometrics and
    // printed information need the PIN, the rest is free). Writes need the
    // management key.
    std::map<std::uint32_t, Rule> readRules;
};

} // namespace pivcard
