#ifndef VELKA_PIV_PIVKEYIMPORT_H
#define VELKA_PIV_PIVKEYIMPORT_H

#include <cstddef>
#include <vector>

#include "PIVLibrary/PIVAlgorithm.h"
#include "PIVLibrary/PIVTlv.h"
#include "Toolbox/CBuffer.h"

class CRSAPrivateKey;
class ICardModule;

// Key import in the maker's PUT DATA format (5C 02 KR AI, then 53 around
// one inner element), shared by the modules of PIV-based cards. Import data
// are keys: every copy is wiped.
namespace PIVKeyImport
{

// The key component without leading zero bytes, with zeros in front up to
// size bytes; false when nothing is left of it or it is longer.
bool padded(const CBuffer& value, size_t size, PIVTlv::Bytes& out);

// The identifier an RSA key without a stored one goes by: 06 for 1024 bits,
// else 07; a key without a size takes it from its modulus first.
AlgoId rsaIdentifier(CRSAPrivateKey& key);

// 5C 02 KR AI 53 L { tag L value }.
PIVTlv::Bytes importField(unsigned char keyReference, unsigned char algorithm, unsigned int innerTag,
                          const unsigned char* value, size_t length);

// One import PUT DATA (P1 P2 3F FF) through the reader's secure transmission;
// fields of chainFrom bytes or more go as two chained commands, the first 30
// bytes under class 10 (that answer is not examined). The field is wiped. 0,
// the transmission error, or, when checkStatus, the module's code of the
// answer's status.
unsigned int sendImport(ICardModule& module, PIVTlv::Bytes& field, bool checkStatus, size_t chainFrom = 0);

// Every piece in order through sendImport, the start marker's answer not
// examined; stops at the first failure. Pieces of chainFrom bytes or more
// (only the one at chainedPiece, when given) go chained. All are wiped.
const size_t kEveryPiece = static_cast<size_t>(-1);
unsigned int sendAll(ICardModule& module, std::vector<PIVTlv::Bytes>& pieces, size_t chainFrom = 0,
                     size_t chainedPiece = kEveryPiece);

// The RSA import pieces 39 00, 40 e, 41 n (to size / 8), 42 p ... 46 qInv (to
// size / 16), 47 00, every component checked before anything is sent:
// SCARD_E_INVALID_PARAMETER for an empty exponent, an empty modulus or a
// component too long, absentPart for an empty or all-zero CRT part.
unsigned int rsaPieces(CRSAPrivateKey& key, unsigned char keyReference, unsigned char algorithm,
                       unsigned int absentPart, std::vector<PIVTlv::Bytes>& pieces);

// The EC import pieces 50 00, 51 point, 52 private value, 53 00.
std::vector<PIVTlv::Bytes> ecPieces(unsigned char keyReference, unsigned char algorithm, const CBuffer& point,
                                    const CBuffer& value);

} // namespace PIVKeyImport

#endif
