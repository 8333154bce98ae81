#ifndef VELKA_OPACITY_H
#define VELKA_OPACITY_H

#include <cstdint>

class CCommandApduBuffer;

// Commands and BER encoding helpers of Opacity secure messaging. The map
// helpers write at a pointer and return the position past what they wrote.
namespace Opacity
{

void buildGeneralAuthenticate(CCommandApduBuffer& command, unsigned char suite, const unsigned char* hostId,
                              const unsigned char* publicKey, uint32_t n);
void buildSelect(CCommandApduBuffer& command, const unsigned char* aid, uint32_t n);
void getCertificateSigner(CCommandApduBuffer& command);
void getDiscoveryObject(CCommandApduBuffer& command);
void verifyPairingCode(CCommandApduBuffer& command, const unsigned char* code, uint32_t n);

unsigned char* mapByte(unsigned char* p, unsigned char b);
unsigned char* mapBytes(unsigned char* p, unsigned char b0, unsigned char b1);
unsigned char* mapBytes(unsigned char* p, unsigned char b0, unsigned char b1, unsigned char b2);
unsigned char* mapBytes(unsigned char* p, const unsigned char* bytes, uint32_t n);
unsigned char* mapFid(unsigned char* p, uint16_t fid);
// Null for lengths over 65535.
unsigned char* mapBerLength(unsigned char* p, uint32_t length);
unsigned char* mapImplicitByteElement(unsigned char* p, unsigned char tag, unsigned char value);
unsigned char* mapImplicitOctetStringElement(unsigned char* p, unsigned char tag, const unsigned char* bytes,
                                             uint32_t n);
uint32_t berLengthLength(uint32_t n);
// Reads 1, 81 xx or 82 xx xx within [p, end); null when it does not fit or is
// another form (length then 0).
const unsigned char* decodeBerLength(const unsigned char* p, const unsigned char* end, uint32_t& length);

} // namespace Opacity

#endif
