#ifndef VELKA_PIV_PIVKEYIMPORT_H
#define VELKA_PIV_PIVKEYIMPORT_H

#include <cstddef>

#include "PIVLibrary/PIVTlv.h"
#include "Toolbox/CBuffer.h"

class ICardModule;

// Key import in the maker's PUT DATA format (5C 02 KR AI, then 53 around
// one inner element), shared by the modules of PIV-based cards. Import data
// are keys: every copy is wiped.
namespace PIVKeyImport
{

// The key component without leading zero bytes, with zeros in front up to
// size bytes; false when nothing is left of it or it is longer.
bool padded(const CBuffer& value, size_t size, PIVTlv::Bytes& out);

// 5C 02 KR AI 53 L { tag L value }.
PIVTlv::Bytes importField(unsigned char keyReference, unsigned char algorithm, unsigned int innerTag,
                          const unsigned char* value, size_t length);

// One import PUT DATA (P1 P2 3F FF) through the reader's secure transmission;
// fields of chainFrom bytes or more go as two chained commands, the first 30
// bytes under class 10 (that answer is not examined). The field is wiped. 0,
// the transmission error, or, when checkStatus, the module's code of the
// answer's status.
unsigned int sendImport(ICardModule& module, PIVTlv::Bytes& field, bool checkStatus, size_t chainFrom = 0);

} // namespace PIVKeyImport

#endif
