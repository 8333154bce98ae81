#ifndef VELKA_PIVPROFILECHOICE_H
#define VELKA_PIVPROFILECHOICE_H

#include <cstddef>
#include <cstdint>

// How the PIV module reads a card: the applet profile for the applet's
// version, the card's kind, and the Opacity cipher suite its PIV
// application announces.
namespace PIVProfileChoice
{

enum ProfileId
{
    PIVProfile232,
    PIVProfile234,
    PIVProfile235,
    PIVProfile240
};

// profileKind values.
const int PROFILE_NPIVP = 1;
const int PROFILE_CIV = 2;
const int PROFILE_SPE = 3;

// P-256 with AES-128, the suite of a card that announces none.
const uint8_t DEFAULT_CIPHER_SUITE = 0x27;

// Version as major * 100 + minor; unknown versions read like 2.32.
ProfileId profileForVersion(int appletVersion);
// From 2.35 on the ATR's byte 15 tells the kind (08 NPIVP wins over 04
// SPE, else CIV); older applets are NPIVP.
int profileKindFor(int appletVersion, const unsigned char* atr, size_t atrLength);
// The suite in AC (80 01 xx) of the SELECT answer's template 61, or in a 61
// nested in it; DEFAULT_CIPHER_SUITE when there is none.
uint8_t cipherSuiteFromSelect(const unsigned char* data, uint32_t length);
// The applet version from the answer to GET DATA of 3FF0: bytes 2 and 3 as
// BCD; false (and 0) with fewer than 4 bytes.
bool appletVersionFromData(const unsigned char* data, size_t length, uint8_t& major, uint8_t& minor);

} // namespace PIVProfileChoice

#endif
