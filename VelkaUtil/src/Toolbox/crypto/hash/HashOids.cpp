/*
 * Holds the one definition of each dotted digest identifier that the header declares extern, so
 * users of a name share the same literal.
 */
#include "Toolbox/crypto/hash/HashOids.h"

namespace Algos
{

const char* pkiMD2 = "1.2.840.113549.2.2";
const char* pkiMD4 = "1.2.840.113549.2.4";
const char* pkiMD5 = "1.2.840.113549.2.5";
const char* oiwsec_sha1 = "1.3.14.3.2.26";
const char* RIPEMD_160 = "1.3.36.3.2.1";
const char* RIPEMD_128 = "1.3.36.3.2.2";
const char* SHA_256 = "2.16.840.1.101.3.4.2.1";
const char* SHA_384 = "2.16.840.1.101.3.4.2.2";
const char* SHA_512 = "2.16.840.1.101.3.4.2.3";

} // namespace Algos
