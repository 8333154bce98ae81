#ifndef ALGOS_MGF1_H
#define ALGOS_MGF1_H

#include "Toolbox/crypto/OpenSslTypes.h"

namespace Algos
{

// MGF1 of PKCS#1 v2: fills mask with len bytes derived from seed under md.
// Returns false when hashing fails. (Written here because libcrypto 3 only
// keeps its own copy behind a deprecated name.)
bool mgf1(unsigned char* mask, long len, const unsigned char* seed, long seedLen, const EVP_MD* md);

} // namespace Algos

#endif
