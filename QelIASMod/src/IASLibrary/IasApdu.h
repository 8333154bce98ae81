#ifndef VELKA_IAS_IASAPDU_H
#define VELKA_IAS_IASAPDU_H

#include <cstdint>

class CCommandApduBuffer;

// The commands of the IAS-ECC secure-messaging set-up and device
// authentication; each fills the given command (class 00, short length).
void buildReadBinarySnIcc(CCommandApduBuffer& command);
void buildReadBinaryDh(CCommandApduBuffer& command);
void buildReadBinary(CCommandApduBuffer& command, uint16_t offset, uint32_t ne);
void buildSelectFileByFid(CCommandApduBuffer& command, uint16_t fid);
void buildMseKatForDH(CCommandApduBuffer& command, const unsigned char* publicValue, uint32_t length);
void buildGetDataKiccForDH(CCommandApduBuffer& command);
void buildMseKatForMutualAuth(CCommandApduBuffer& command);
void buildGetChallenge(CCommandApduBuffer& command, uint32_t ne);
void buildMutualAuth(CCommandApduBuffer& command, const unsigned char* token, uint32_t length);

#endif
